// Register windows through the HAL: widths and alignments of DSP memory,
// control registers, PLX registers, stray addresses and no backend.
#include <cstring>
#include <thread>
#if defined(KL_SANITIZER)
#include <sanitizer/common_interface_defs.h>
#endif
#include <vector>

#include "nt/io_manager.h"
#include "sim_fixture.h"

namespace kl::sim::board::testing {
namespace {

class HalRegisters : public SimFixture {};

TEST_F(HalRegisters, DspWindowWidthsAndAlignment) {
  install("[pci-board b]\nslot = 1\n");
  BoardDriver& d = driver();
  PUCHAR mem = d.window(1);
  d.setWord(1, 131, 0x1111);
  d.setWord(1, 132, 0x2222);
  d.setWord(1, 133, 0x3344);
  // Message data at word 131 is a dword read at a 2 mod 4 address.
  EXPECT_EQ(READ_REGISTER_ULONG(reinterpret_cast<PULONG>(mem + 262)), 0x22221111u);
  EXPECT_EQ(READ_REGISTER_ULONG(reinterpret_cast<PULONG>(mem + 263)), 0x44222211u);
  EXPECT_EQ(READ_REGISTER_USHORT(reinterpret_cast<PUSHORT>(mem + 265)), 0x4422u);
  WRITE_REGISTER_ULONG(reinterpret_cast<PULONG>(mem + 263), 0xAABBCCDDu);
  EXPECT_EQ(d.word(1, 131), 0xDD11);
  EXPECT_EQ(d.word(1, 132), 0xBBCC);
  EXPECT_EQ(d.word(1, 133), 0x33AA);
  WRITE_REGISTER_UCHAR(mem + ptrdiff_t(2) * 8192 + 1, 0x7F);  // DSP 2, word 0, high byte
  EXPECT_EQ(d.word(2, 0), 0x7F00);
  EXPECT_EQ(board().dsp(2).readWord(0), 0x7F00);
  EXPECT_EQ(board().dsp(1).readWord(132), 0xBBCC);
  // The last dword of the window.
  WRITE_REGISTER_ULONG(reinterpret_cast<PULONG>(mem + 0x7FFC), 0x12345678u);
  EXPECT_EQ(d.word(2, 8191), 0x1234);
  // Buffer forms at consecutive addresses.
  USHORT in[3] = {1, 2, 3}, out[3] = {};
  WRITE_REGISTER_BUFFER_USHORT(reinterpret_cast<PUSHORT>(mem + 200), in, 3);
  READ_REGISTER_BUFFER_USHORT(reinterpret_cast<PUSHORT>(mem + 200), out, 3);
  EXPECT_EQ(out[2], 3);
}

// Block transfers move what single accesses of their items would: within a
// DSP, across the two DSPs, at odd offsets and past the window's end.
TEST_F(HalRegisters, BlockTransfersMatchSingleAccesses) {
  install("[pci-board b]\nslot = 1\n");
  kl::hal::BusBackend* bus = kl::hal::busBackend();
  const uint64_t base = board().windowBase(1);
  const uint32_t size = PciBoard::kWindowSize[1];
  struct Case {
    uint32_t offset;
    unsigned width, count;
  } cases[] = {{200, 2, 800}, {2 * 8192 - 6, 2, 8}, {262, 4, 5},      {2 * 8192 - 4, 4, 3},
               {301, 2, 4},   {size - 4, 2, 4},     {size - 6, 4, 2}, {100, 1, 7}};
  for (const Case& c : cases) {
    SCOPED_TRACE("offset " + std::to_string(c.offset) + ", width " + std::to_string(c.width));
    const uint64_t at = base + c.offset;
    for (unsigned w = 0; w < 2 * 8192; ++w) board().dsp(1 + w / 8192).writeWord(w % 8192, uint16_t(w * 7 + 1));
    std::vector<uint8_t> block(size_t(c.width) * c.count), single(block.size());
    bus->memReadBlock(at, c.width, block.data(), c.count);
    for (unsigned i = 0; i < c.count; ++i) {
      uint32_t v = bus->memRead(at + uint64_t(i) * c.width, c.width);
      std::memcpy(single.data() + size_t(i) * c.width, &v, c.width);
    }
    EXPECT_EQ(block, single);

    std::vector<uint8_t> data(block.size());
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 13 + 5);
    auto memory = [&] {
      std::vector<uint16_t> m(size_t(2) * 8192);
      for (unsigned w = 0; w < m.size(); ++w) m[w] = board().dsp(1 + w / 8192).readWord(w % 8192);
      return m;
    };
    bus->memWriteBlock(at, c.width, data.data(), c.count);
    auto afterBlock = memory();
    for (unsigned w = 0; w < 2 * 8192; ++w) board().dsp(1 + w / 8192).writeWord(w % 8192, uint16_t(w * 7 + 1));
    for (unsigned i = 0; i < c.count; ++i) {
      uint32_t v = 0;
      std::memcpy(&v, data.data() + size_t(i) * c.width, c.width);
      bus->memWrite(at + uint64_t(i) * c.width, c.width, v);
    }
    EXPECT_EQ(afterBlock, memory());
  }
}

TEST_F(HalRegisters, ControlAndPlxRegisters) {
  install("[pci-board b]\nslot = 1\n");
  BoardDriver& d = driver();
  d.plxWrite(hapi::PLX_INTCSR, 0x43);
  EXPECT_EQ(d.plxRead(hapi::PLX_INTCSR), 0x43u);
  WRITE_REGISTER_USHORT(reinterpret_cast<PUSHORT>(d.window(0) + hapi::PLX_CNTRL), 0x0190);
  EXPECT_EQ(board().plxRegister(hapi::PLX_CNTRL), 0x0190u);
  auto writes = board().plxWrites();
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[1].width, 2u);
  // A long-running host's writes: the most recent are kept.
  const size_t limit = kl::sim::board::CommandLog::kDefaultLimit;
  for (size_t i = 0; i < limit + 10; ++i)
    WRITE_REGISTER_USHORT(reinterpret_cast<PUSHORT>(d.window(0) + hapi::PLX_CNTRL), USHORT(i));
  writes = board().plxWrites();
  ASSERT_EQ(writes.size(), limit);
  EXPECT_EQ(writes.back().value, uint32_t(USHORT(limit + 9)));
  // Unused control offsets read 0; a command flag can be set and withdrawn
  // while the DSP is held.
  EXPECT_EQ(d.ctrlRead(10), 0);
  d.ctrlWrite(hapi::CTRL_CMD_DSP1, 1);
  EXPECT_TRUE(d.commandFlag(1));
  d.ctrlWrite(hapi::CTRL_CMD_DSP1, 0);
  EXPECT_FALSE(d.commandFlag(1));
  d.ctrlWrite(hapi::CTRL_CMD_DSP2, 1);
  d.ctrlWrite(hapi::CTRL_RESET_RUN, 0);
  EXPECT_FALSE(d.commandFlag(2)) << "holding clears the flags";
  // Moving a window moves its decode.
  EXPECT_EQ(board().windowBase(2), SimBus::kWindowArea + size_t(0x10000) * 1 + 0x8100);
  ULONG moved = 0xD0000000;
  ASSERT_EQ(HalSetBusDataByOffset(PCIConfiguration, 0, 1, &moved, 0x18, 4), 4u);
  EXPECT_EQ(board().windowBase(2), 0xD0000000u);
  kl::hal::BusBackend* bus = kl::hal::busBackend();
  EXPECT_EQ(bus->memRead(0xD0000000 + hapi::CTRL_CMD_DSP2, 2), 0u);
  EXPECT_EQ(bus->memRead(SimBus::kWindowArea + 0x18100, 2), 0xFFFFu) << "the old address no longer decodes";
  // Memory decoding off: no window answers.
  USHORT command = 0;
  ASSERT_EQ(HalSetBusDataByOffset(PCIConfiguration, 0, 1, &command, 0x04, 2), 2u);
  EXPECT_EQ(bus->memRead(board().windowBase(1), 2), 0xFFFFu);
}

// Every register and port call the HAL passes to the backend is counted
// once, a buffer or string form as one, and a thread's accesses stay counted after it
// has ended.
TEST_F(HalRegisters, AccessesAreCounted) {
  install("[pci-board b]\nslot = 1\n");
  BoardDriver& d = driver();
  PUSHORT word = reinterpret_cast<PUSHORT>(d.window(1) + 200);
  const uint64_t start = kl::hal::registerAccesses();
  WRITE_REGISTER_USHORT(word, 1);
  EXPECT_EQ(READ_REGISTER_USHORT(word), 1);
  EXPECT_EQ(kl::hal::registerAccesses(), start + 2);
  USHORT block[40] = {};
  READ_REGISTER_BUFFER_USHORT(word, block, 40);
  WRITE_REGISTER_BUFFER_USHORT(word, block, 40);
  READ_REGISTER_BUFFER_USHORT(word, block, 0);
  EXPECT_EQ(kl::hal::registerAccesses(), start + 4);
  // A port string transfer is one access too; a port nobody decodes reads as ones.
  PUSHORT port = reinterpret_cast<PUSHORT>(ULONG_PTR(0x3F0));
  READ_PORT_BUFFER_USHORT(port, block, 8);
  EXPECT_EQ(block[7], 0xFFFF);
  WRITE_PORT_BUFFER_USHORT(port, block, 8);
  EXPECT_EQ(kl::hal::registerAccesses(), start + 6);
  std::thread other([word] {
    for (int i = 0; i < 10; ++i) WRITE_REGISTER_USHORT(word, USHORT(i));
  });
  other.join();
  EXPECT_EQ(kl::hal::registerAccesses(), start + 16);
}

// A thread's sleep is a poll's when its next board access reads (it looks
// again), a fixed wait when that access writes (it acts) or when it sleeps
// again first; a port is a board access too.
TEST_F(HalRegisters, ASleepFollowedByAReadIsAPolls) {
  install("[pci-board b]\nslot = 1\n");
  BoardDriver& d = driver();
  PUSHORT word = reinterpret_cast<PUSHORT>(d.window(1) + 200);
  PUCHAR port = reinterpret_cast<PUCHAR>(ULONG_PTR(0x3F0));
  auto sleepMs = [](LONGLONG ms) {
    LARGE_INTEGER interval;
    interval.QuadPart = -ms * 10000;
    KeDelayExecutionThread(KernelMode, FALSE, &interval);
  };
  const kl::nt::DelayAccount before = kl::nt::threadDelays();
  sleepMs(1);
  (void)READ_REGISTER_USHORT(word);  // a poll's
  sleepMs(2);
  WRITE_REGISTER_USHORT(word, 1);  // a fixed wait
  sleepMs(4);
  sleepMs(8);  // the first a fixed wait, this one a poll's
  (void)READ_PORT_UCHAR(port);
  (void)READ_REGISTER_USHORT(word);  // no sleep before it
  sleepMs(16);                       // followed by nothing yet: not a poll's
  const kl::nt::DelayAccount after = kl::nt::threadDelays();
  EXPECT_EQ(after.sleeps - before.sleeps, 5u);
  EXPECT_EQ(after.pollSleeps - before.pollSleeps, 2u);
  // What a sleep asked is counted from its start (a few microseconds off).
  EXPECT_NEAR(double(after.pollAsked100ns - before.pollAsked100ns), 9 * 10000, 100);
  EXPECT_NEAR(double(after.sleepAsked100ns - before.sleepAsked100ns), 31 * 10000, 250);
  EXPECT_GE(after.pollTaken100ns - before.pollTaken100ns, after.pollAsked100ns - before.pollAsked100ns);
}

// A death test's child faults on purpose: a sanitizer's report of it goes to
// the child's output, not among the run's findings.
void ReportToStderr() {
#if defined(KL_SANITIZER)
  __sanitizer_set_report_path("stderr");
#endif
}

TEST(HalRegistersDeath, StrayAddressesFault) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  PHYSICAL_ADDRESS pa;
  pa.QuadPart = 0xE0000000;
  auto* p = static_cast<volatile UCHAR*>(MmMapIoSpace(pa, 0x100, MmNonCached));
  ASSERT_NE(p, nullptr);
  EXPECT_DEATH(
      {
        ReportToStderr();
        (void)*p;
      },
      "");
  EXPECT_DEATH((void)READ_REGISTER_UCHAR(const_cast<PUCHAR>(p) + 0x100), "outside every mapped register window");
  EXPECT_EQ(READ_REGISTER_ULONG(reinterpret_cast<PULONG>(const_cast<PUCHAR>(p))), 0xFFFFFFFFu) << "no backend";
  MmUnmapIoSpace(const_cast<PUCHAR>(p), 0x100);
  EXPECT_EQ(MmMapIoSpace(pa, 0, MmNonCached), nullptr);

  // A thread that has just reached a window may not reach the rest of its
  // page through it: neither past its end nor before a start within the page.
  pa.QuadPart = 0xE0001010;
  auto* q = static_cast<PUCHAR>(MmMapIoSpace(pa, 0x100, MmNonCached));
  ASSERT_NE(q, nullptr);
  EXPECT_DEATH(
      {
        (void)READ_REGISTER_ULONG(reinterpret_cast<PULONG>(q));
        (void)READ_REGISTER_UCHAR(q + 0x100);
      },
      "outside every mapped register window");
  EXPECT_DEATH(
      {
        (void)READ_REGISTER_ULONG(reinterpret_cast<PULONG>(q));
        (void)READ_REGISTER_ULONG(reinterpret_cast<PULONG>(q - 2));
      },
      "outside every mapped register window");
  MmUnmapIoSpace(q, 0x100);
  PCI_COMMON_CONFIG cfg;
  EXPECT_EQ(HalGetBusData(PCIConfiguration, 0, 0, &cfg, sizeof cfg), 0u);
}

}  // namespace
}  // namespace kl::sim::board::testing
