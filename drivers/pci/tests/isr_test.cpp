// Register primitives, interrupt routine and deferred routine of a PCI board
// against the simulated board of the default world.
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

#include "klcore/kl_cmd.h"
#include "kldsp/kldsp_events.h"
#include "sim_board.h"

namespace zrpci_testing {
namespace {

using kl::sim::world::Fault;

// Memory accesses as the bus saw them, passed on to the simulated bus.
struct Access {
  char op;  // 'r' read, 'w' write, 'R' block read, 'W' block write
  uint64_t addr;
  unsigned width;
  unsigned count;
  bool operator==(const Access&) const = default;
};

class RecordingBus final : public kl::hal::BusBackend {
 public:
  explicit RecordingBus(kl::hal::BusBackend& inner) : inner_(inner) {}
  bool busExists(unsigned bus) override { return inner_.busExists(bus); }
  bool pciConfigRead(unsigned bus, unsigned slot, unsigned offset, void* buf, unsigned len) override {
    return inner_.pciConfigRead(bus, slot, offset, buf, len);
  }
  bool pciConfigWrite(unsigned bus, unsigned slot, unsigned offset, const void* buf, unsigned len) override {
    return inner_.pciConfigWrite(bus, slot, offset, buf, len);
  }
  uint32_t memRead(uint64_t addr, unsigned width) override {
    Note({'r', addr, width, 1});
    return inner_.memRead(addr, width);
  }
  void memWrite(uint64_t addr, unsigned width, uint32_t value) override {
    Note({'w', addr, width, 1});
    inner_.memWrite(addr, width, value);
  }
  void memReadBlock(uint64_t addr, unsigned width, void* buf, unsigned count) override {
    Note({'R', addr, width, count});
    inner_.memReadBlock(addr, width, buf, count);
  }
  void memWriteBlock(uint64_t addr, unsigned width, const void* buf, unsigned count) override {
    Note({'W', addr, width, count});
    inner_.memWriteBlock(addr, width, buf, count);
  }
  uint32_t portRead(uint32_t port, unsigned width) override { return inner_.portRead(port, width); }
  void portWrite(uint32_t port, unsigned width, uint32_t value) override { inner_.portWrite(port, width, value); }
  void setLineSink(LineSink sink) override { inner_.setLineSink(std::move(sink)); }
  bool lineAsserted(unsigned line) override { return inner_.lineAsserted(line); }

  std::vector<Access> Take() {
    std::lock_guard lk(m_);
    return std::exchange(accesses_, {});
  }

 private:
  void Note(Access a) {
    std::lock_guard lk(m_);
    accesses_.push_back(a);
  }
  kl::hal::BusBackend& inner_;
  std::mutex m_;
  std::vector<Access> accesses_;
};

class PciLayer : public SimBoard {
 protected:
  void SetUp() override { SetUpBoard(); }
  uint64_t Bar(unsigned w) { return found_.config.u.type0.BaseAddresses[w] & ~0xFull; }
  // INTCSR writes since the last call.
  std::vector<uint32_t> IntcsrWrites() {
    std::vector<uint32_t> out;
    auto all = board().plxWrites();
    for (size_t i = plxSeen_; i < all.size(); ++i)
      if (all[i].offset == hapi::PLX_INTCSR) out.push_back(all[i].value);
    plxSeen_ = all.size();
    return out;
  }
  size_t plxSeen_ = 0;
};

TEST_F(PciLayer, BurstWriterPacesEachBurstWithAPlxRead) {
  RecordingBus rec(*bus_);
  kl::hal::setBusBackend(&rec);
  USHORT data[40];
  for (USHORT i = 0; i < 40; ++i) data[i] = USHORT(0x100 + i);
  ZrpciWriteWords(ctx(), ctx()->windows[ZRPCI_WINDOW_DSP], 17, 1000, data);
  EXPECT_EQ(rec.Take(),
            (std::vector<Access>{{'W', Bar(1) + 2000, 4, 8}, {'r', Bar(0) + 0, 4, 1}, {'W', Bar(1) + 2032, 2, 1}}));
  // The pacing register goes on in turn and wraps after offset 80.
  for (int i = 0; i < 20; ++i) ZrpciWriteWords(ctx(), ctx()->windows[ZRPCI_WINDOW_DSP], 16, 1000, data);
  std::vector<uint64_t> paced;
  for (const Access& a : rec.Take())
    if (a.op == 'r') paced.push_back(a.addr - Bar(0));
  ASSERT_EQ(paced.size(), 20u);
  EXPECT_EQ(paced[0], 4u);
  EXPECT_EQ(paced[19], 80u);
  ZrpciWriteWords(ctx(), ctx()->windows[ZRPCI_WINDOW_DSP], 16, 1000, data);
  EXPECT_EQ(rec.Take()[1].addr, Bar(0));
  kl::hal::setBusBackend(bus_);
  EXPECT_EQ(hal().word(1, 1000), 0x100);
  EXPECT_EQ(hal().word(1, 1015), 0x10F);
}

TEST_F(PciLayer, ReaderReadsDwordsThenTheLastWordAgain) {
  for (USHORT i = 0; i < 5; ++i) hal().setWord(2, 131 + i, USHORT(0xA0 + i));
  RecordingBus rec(*bus_);
  kl::hal::setBusBackend(&rec);
  USHORT one = 0, five[5] = {};
  ZrpciReadWords(ctx()->windows[ZRPCI_WINDOW_DSP], 1, hapi::kDsp2Base + 131, &one);
  EXPECT_EQ(rec.Take(), (std::vector<Access>{{'r', Bar(1) + 0x4000 + 262, 2, 1}}));
  ZrpciReadWords(ctx()->windows[ZRPCI_WINDOW_DSP], 5, hapi::kDsp2Base + 131, five);
  EXPECT_EQ(rec.Take(), (std::vector<Access>{{'R', Bar(1) + 0x4000 + 262, 4, 2}, {'r', Bar(1) + 0x4000 + 270, 2, 1}}));
  kl::hal::setBusBackend(bus_);
  EXPECT_EQ(one, 0xA0);
  EXPECT_EQ(std::vector<USHORT>(five, five + 5), (std::vector<USHORT>{0xA0, 0xA1, 0xA2, 0xA3, 0xA4}));
}

TEST_F(PciLayer, InterruptWithoutAMessageIsNotClaimed) {
  hal().plxWrite(hapi::PLX_INTCSR, hapi::INTCSR_ENABLED);
  IntcsrWrites();
  EXPECT_FALSE(ZrpciIsr(nullptr, extension_));
  EXPECT_TRUE(IntcsrWrites().empty());

  // A board whose line is asserted with no message: the connected routine
  // declines it every time and leaves the mask alone.
  static std::atomic<int> declined;
  declined = 0;
  ConnectInterrupt([](PKINTERRUPT interrupt, PVOID context) -> BOOLEAN {
    const BOOLEAN claimed = ZrpciIsr(interrupt, context);
    if (!claimed) ++declined;
    return claimed;
  });
  IntcsrWrites();
  board().setFaults(kl::sim::world::FaultSet(Fault::SpuriousInterrupt));
  ASSERT_TRUE(WaitFor([&] { return declined >= 5; })) << declined;
  board().setFaults(0);
  EXPECT_TRUE(IntcsrWrites().empty());
  EXPECT_EQ(board().plxRegister(hapi::PLX_INTCSR), hapi::INTCSR_ENABLED);
  // Messages still get through afterwards.
  ASSERT_TRUE(KlCmd_HAPICMDSent(ctx(), 1, TEST_BURST, 1, 0x7000));
  ASSERT_TRUE(WaitFor([&] { return !Events(1).empty(); }));
}

// A board whose interrupt is masked, its deferred routine still to run,
// does not drive the line: its message waiting does not make the interrupt
// its own, so another board on a shared line gets served.
TEST_F(PciLayer, AMaskedBoardDoesNotClaimTheInterrupt) {
  ASSERT_TRUE(KlCmd_HAPICMDSent(ctx(), 1, TEST_BURST, 1, 0x7400));
  ASSERT_TRUE(WaitFor([&] { return hal().messageFlag(1); }));
  hal().plxWrite(hapi::PLX_INTCSR, hapi::INTCSR_DISABLED);
  IntcsrWrites();
  EXPECT_FALSE(ZrpciIsr(nullptr, extension_));
  EXPECT_TRUE(IntcsrWrites().empty());
  hal().plxWrite(hapi::PLX_INTCSR, hapi::INTCSR_ENABLED);
  IntcsrWrites();
  EXPECT_TRUE(ZrpciIsr(nullptr, extension_));
  EXPECT_EQ(IntcsrWrites(), (std::vector<uint32_t>{hapi::INTCSR_DISABLED}));
  EXPECT_FALSE(ZrpciIsr(nullptr, extension_)) << "masked by its own claim until the deferred routine runs";
  KeFlushQueuedDpcs();
  ASSERT_TRUE(WaitFor([&] { return !Events(1).empty(); }));
}

TEST_F(PciLayer, OnePassDispatchesDsp1ThenDsp2AndAcknowledgesBoth) {
  ctx()->globalMode = 1;  // every event of the board on channel 0's queue, in order
  ASSERT_TRUE(KlCmd_HAPICMDSent(ctx(), 6, TEST_BURST, 1, 0x7200));  // DSP 2 first
  ASSERT_TRUE(KlCmd_HAPICMDSent(ctx(), 2, TEST_BURST, 1, 0x7100));
  ASSERT_TRUE(WaitFor([&] { return hal().messageFlag(1) && hal().messageFlag(2); }));
  ZrpciDpcForIsr(nullptr, device_, nullptr, extension_);
  EXPECT_FALSE(hal().messageFlag(1));
  EXPECT_FALSE(hal().messageFlag(2));
  auto events = Events(0);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].value, 0x7100);
  EXPECT_EQ(events[0].channel, 3);
  EXPECT_EQ(events[1].value, 0x7200);
  EXPECT_EQ(events[1].channel, 7);
}

TEST_F(PciLayer, DeferredRoutineAfterADisableLeavesTheInterruptMasked) {
  ASSERT_TRUE(KlCmd_HAPICMDSent(ctx(), 0, TEST_BURST, 2, 0x7300));
  ASSERT_TRUE(WaitFor([&] { return hal().messageFlag(1); }));
  ASSERT_EQ(KlHw_Enable_KLDSP_Interrupts(ctx()), STATUS_SUCCESS);  // acknowledges the pending message
  ASSERT_TRUE(WaitFor([&] { return hal().messageFlag(1); }));      // the second one
  KlHw_Disable_KLDSP_Interrupts(ctx());
  IntcsrWrites();
  ZrpciDpcForIsr(nullptr, device_, nullptr, extension_);  // a pass that was in flight
  EXPECT_TRUE(IntcsrWrites().empty());
  EXPECT_EQ(board().plxRegister(hapi::PLX_INTCSR), hapi::INTCSR_DISABLED);
  auto events = Events(0);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].value, 0x7301);
}

TEST_F(PciLayer, BurstsFromBothDspsArriveCompleteAndInOrder) {
  ConnectInterrupt();
  constexpr USHORT kBurst = 25;  // within one event queue
  std::vector<std::thread> senders;
  for (ULONG ch = 0; ch < 8; ++ch)
    senders.emplace_back(
        [&, ch] { EXPECT_TRUE(KlCmd_HAPICMDSent(ctx(), ch, TEST_BURST, kBurst, USHORT(0x7000 + 0x100 * ch))); });
  for (auto& t : senders) t.join();
  std::vector<std::vector<KLDSP_QUEUE_EVENT>> got(8);
  ASSERT_TRUE(WaitFor([&] {
    bool all = true;
    for (ULONG ch = 0; ch < 8; ++ch) {
      for (auto& e : Events(ch)) got[ch].push_back(e);
      all = all && got[ch].size() >= kBurst;
    }
    return all;
  }));
  for (ULONG ch = 0; ch < 8; ++ch) {
    ASSERT_EQ(got[ch].size(), size_t(kBurst)) << ch;
    for (USHORT i = 0; i < kBurst; ++i) {
      EXPECT_EQ(got[ch][i].code, EVT_UNKNOWN_MSG);
      EXPECT_EQ(got[ch][i].value, 0x7000 + 0x100 * ch + i) << ch << " " << i;
    }
  }
  // The deferred routine queues a pass's events before it unmasks the
  // interrupt again: the last event can be seen while it is still masked.
  EXPECT_TRUE(WaitFor([&] { return board().plxRegister(hapi::PLX_INTCSR) == hapi::INTCSR_ENABLED; }))
      << board().plxRegister(hapi::PLX_INTCSR);
}

// A board whose deferred pass took a message is left to its scheduler: its
// interrupt stays masked and its next messages wait for the scheduler's
// pass, which takes each DSP's queue in one go. It goes back to its
// interrupt when it has been quiet, when no scheduler serves it any more and
// while a register read waits for its reply.
TEST_F(PciLayer, ABusyBoardsMessagesWaitForItsSchedulersPass) {
  ConnectInterrupt();
  auto Intcsr = [&] { return board().plxRegister(hapi::PLX_INTCSR) & ~hapi::INTCSR_LINT1_STATUS; };
  KlHw_SetMessagePoller(ctx(), TRUE);
  USHORT code = 0x7000;
  // A message through the interrupt, whose pass hands the board over.
  auto handOver = [&] {
    EXPECT_TRUE(KlCmd_HAPICMDSent(ctx(), 1, TEST_BURST, 1, code++));
    EXPECT_TRUE(WaitFor([&] { return __atomic_load_n(&ctx()->mailbox.polled, __ATOMIC_ACQUIRE) != 0; }));
    EXPECT_EQ(Events(1).size(), 1u);
    EXPECT_EQ(Intcsr(), hapi::INTCSR_DISABLED);
  };

  handOver();
  ASSERT_TRUE(KlCmd_HAPICMDSent(ctx(), 1, TEST_BURST, 3, 0x7100));
  ASSERT_TRUE(WaitFor([&] { return hal().messageFlag(1); }));
  EXPECT_TRUE(Events(1).empty()) << "nothing takes a message of a masked board";
  const ULONGLONG pass = KlHw_TickCount();
  KlHw_PollMessages(ctx(), pass);
  auto events = Events(1);
  ASSERT_EQ(events.size(), 3u);
  for (USHORT i = 0; i < 3; ++i) EXPECT_EQ(events[i].value, 0x7100 + i);
  EXPECT_FALSE(hal().messageFlag(1));
  EXPECT_EQ(Intcsr(), hapi::INTCSR_DISABLED);
  KlHw_PollMessages(ctx(), pass + KL_HW_POLL_QUIET_MS - 1);
  EXPECT_EQ(Intcsr(), hapi::INTCSR_DISABLED) << "not quiet for long enough yet";

  // A read's reply comes through the interrupt: no pass takes it here.
  USHORT regs[19] = {};
  EXPECT_EQ(KlCmd_ReadHAPIregs(ctx(), 1, hapi::HAPI_LINE_REGS_GET, 0, ctx()->pstnRegs, regs, 19), STATUS_SUCCESS);

  const std::pair<const char*, std::function<void()>> ways[] = {
      {"quiet", [&] { KlHw_PollMessages(ctx(), KlHw_TickCount() + KL_HW_POLL_QUIET_MS); }},
      {"its scheduler stops", [&] { KlHw_SetMessagePoller(ctx(), FALSE); }},
  };
  for (const auto& [how, act] : ways) {
    SCOPED_TRACE(how);
    if (!__atomic_load_n(&ctx()->mailbox.polled, __ATOMIC_ACQUIRE)) handOver();
    act();
    EXPECT_EQ(__atomic_load_n(&ctx()->mailbox.polled, __ATOMIC_ACQUIRE), 0);
    EXPECT_EQ(Intcsr(), hapi::INTCSR_ENABLED);
    ASSERT_TRUE(KlCmd_HAPICMDSent(ctx(), 1, TEST_BURST, 1, 0x7200));
    ASSERT_TRUE(WaitFor([&] { return !Events(1).empty(); })) << "taken through the interrupt";
  }
  // With no scheduler the interrupt serves every message.
  EXPECT_EQ(__atomic_load_n(&ctx()->mailbox.polled, __ATOMIC_ACQUIRE), 0);
}

}  // namespace
}  // namespace zrpci_testing
