// The ISA board through its ports, as the ISA driver drives it.
#include "sim/board/isa_board.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>

#include "hapi/boot_block.h"
#include "kl/clock.h"
#include "kl/test_wait.h"

namespace kl::sim::board {
namespace {

// These tests drive an IsaBoard mostly through port reads and writes, with Config giving the board
// and Ports the access sequences. The usual path is to hold a unit with 0x30 at offset 6, write
// the boot programs, release it with 0x13, wait for the ready word, then load and start each DSP
// with bringUp. After that, commands go out with post and answers come back with message or a flag
// poll. The interrupt fixture runs the same sequence and counts the edges that the board reports
// to its callback.
constexpr unsigned kReplyWaitMs = 3000;  // generous: not the driver's limits

// Each EEPROM word except the channel word holds 0xE000 plus its own index, so a word fetched from
// the wrong place shows up: word 63 must read 0xE03F.
world::IsaBoardConfig Config(unsigned channels, uint16_t port = 0x300) {
  world::IsaBoardConfig c;
  c.name = "isa0";
  c.port = port;
  c.channels = channels;
  c.type = 41;
  c.serial = 0x123456789ABCull;
  c.firmwareVersion = 0x0502;
  c.eeprom.assign(hapi::kIsaEepromWords, 0);
  c.eeprom[hapi::kEepromIsaChannelWord] = c.channelCode();
  for (unsigned i = 0; i < hapi::kIsaEepromWords; ++i)
    if (i != hapi::kEepromIsaChannelWord) c.eeprom[i] = uint16_t(0xE000 + i);
  return c;
}

// What the driver does at the ports of one board.
struct Ports {
  IsaBoard& b;
  // Each unit takes 16 ports, so with the base at 0x340 offset 6 of unit 1 is 0x340 + 16 + 6 =
  // 0x356.
  uint32_t at(unsigned unit, unsigned offset) const { return b.config().port + 16 * unit + offset; }
  void out8(unsigned unit, unsigned offset, uint8_t v) { b.portWrite(at(unit, offset), 1, v); }
  uint8_t in8(unsigned unit, unsigned offset) { return uint8_t(b.portRead(at(unit, offset), 1)); }
  // Both DSPs of a unit share one address register. DSP 2 is reached by adding 0x2000, so its word
  // 0x1FFE is addressed as 0x3FFE.
  void address(unsigned unit, unsigned dsp, unsigned addr) {
    b.portWrite(at(unit, 4), 2, (dsp == 2 ? 0x2000 : 0) + addr);
  }
  // The address is set once and each access at the data port advances it, so the register is left
  // just past the run.
  void write(unsigned unit, unsigned dsp, unsigned addr, const std::vector<uint16_t>& words) {
    address(unit, dsp, addr);
    for (uint16_t w : words) b.portWrite(at(unit, 0), 2, w);
  }
  std::vector<uint16_t> read(unsigned unit, unsigned dsp, unsigned addr, unsigned count) {
    address(unit, dsp, addr);
    std::vector<uint16_t> out(count);
    for (auto& w : out) w = uint16_t(b.portRead(at(unit, 0), 2));
    return out;
  }
  // DSP 1 has its flags at offsets 3 and 2 in the bit of value 1, DSP 2 at offsets 9 and 8 in the
  // bit of value 2.
  unsigned cmdPort(unsigned dsp) const { return dsp == 1 ? 3 : 9; }
  unsigned msgPort(unsigned dsp) const { return dsp == 1 ? 2 : 8; }
  uint8_t bit(unsigned dsp) const { return dsp == 1 ? 1 : 2; }

  // The flag is raised last, so the mailbox and the checksum copy are complete before the DSP is
  // told of them. The words are taken by value, so filling in the checksum leaves the caller's
  // words alone.
  void post(unsigned unit, unsigned dsp, hapi::Words w, bool checksum = false) {
    if (checksum) {
      w[hapi::kChecksum] = hapi::checksum(w);
      write(unit, dsp, hapi::kChecksumCopy, {w[hapi::kChecksum]});
    }
    write(unit, dsp, hapi::kCommandMailbox, {w.begin(), w.end()});
    out8(unit, cmdPort(dsp), bit(dsp));
  }
  // Returns nothing if the flag does not rise in time. The five words are read before the bit is
  // written back, because that write acknowledges the message.
  std::optional<hapi::Words> message(unsigned unit, unsigned dsp, unsigned ms = kReplyWaitMs) {
    if (!kl::testing::waitUntil([&] { return (in8(unit, msgPort(dsp)) & bit(dsp)) != 0; },
                                std::chrono::milliseconds(ms)))
      return std::nullopt;
    auto v = read(unit, dsp, hapi::kMessageMailbox, 5);
    out8(unit, msgPort(dsp), bit(dsp));
    return hapi::Words{v[0], v[1], v[2], v[3], v[4]};
  }
  bool ready(unsigned unit, unsigned dsp) {
    // Each poll goes through read, which sets the address again; without that the advancing
    // register would move off the mailbox word.
    return kl::testing::waitUntil([&] { return read(unit, dsp, hapi::kCommandMailbox, 1)[0] == hapi::kBootReady; },
                                  std::chrono::milliseconds(kReplyWaitMs));
  }
  // Callers hold the unit first. The control word is written last, once the program and its load
  // words are in place.
  void writeBoot(unsigned unit, unsigned dsp) {
    const auto& p = hapi::kIsaBootProgram;
    write(unit, dsp, hapi::kBootProgramOffset, {p.begin(), p.end()});
    write(unit, dsp, 0, {hapi::kBootLoadAddress, hapi::kBootLengthWord});
    write(unit, dsp, hapi::kBootControlAddress, {hapi::kBootControlWord});
  }
  // Boot program, a one-section load at 0x100 and the start, on one DSP.
  void bringUp(unsigned unit, unsigned dsp) {
    // The section's 16 words must be in the data area before the load command that counts them is
    // posted.
    write(unit, dsp, hapi::kCommandData, std::vector<uint16_t>(16, 0x7777));
    post(unit, dsp, {hapi::BOOT_SECTION_LOAD, 0, 0x100, 16, 0});
    auto loaded = message(unit, dsp);
    // A failed ASSERT returns from this helper only, which is why it returns void; it also keeps
    // an empty optional from being dereferenced.
    ASSERT_TRUE(loaded);
    EXPECT_EQ((*loaded)[0], hapi::BOOT_MSG_LOADED);
    post(unit, dsp, {hapi::BOOT_START, 0, 0x100, 0, 1});
    auto started = message(unit, dsp);
    ASSERT_TRUE(started);
    EXPECT_EQ((*started)[0], hapi::BOOT_MSG_STARTED);
    EXPECT_EQ((*started)[3], 1);
  }
};

TEST(IsaBoardPorts, DecodeSignatureAndAddressWindow) {
  world::IsaBoardConfig c = Config(16, 0x340);
  c.signature = 'n';
  IsaBoard b(c, nullptr);
  Ports p{b};
  // Two units of 16 ports cover 0x340 to 0x35F; both ends are tried from inside and outside.
  EXPECT_TRUE(b.decodes(0x340));
  EXPECT_TRUE(b.decodes(0x35F));
  EXPECT_FALSE(b.decodes(0x360));
  EXPECT_FALSE(b.decodes(0x33F));
  EXPECT_EQ(p.in8(0, 6), 'n');
  EXPECT_EQ(p.in8(1, 6), 0);

  // The data window advances the address; bit 13 selects DSP 2; the address
  // register keeps 14 bits.
  p.write(1, 2, 0x1FFE, {0x1111, 0x2222});
  // The board numbers its DSPs across units, two to each, so DSP 2 of unit 1 is dsp(4).
  EXPECT_EQ(b.dsp(4).readWord(0x1FFE), 0x1111);
  EXPECT_EQ(b.dsp(4).readWord(0x1FFF), 0x2222);
  EXPECT_EQ(b.portRead(p.at(1, 4), 2), 0x0000u);  // wrapped past 0x3FFF
  b.portWrite(p.at(0, 4), 2, 0xFFFF);
  EXPECT_EQ(b.portRead(p.at(0, 4), 2), 0x3FFFu);
  p.write(0, 1, 0x40, {0xAAAA});
  EXPECT_EQ(b.dsp(1).readWord(0x40), 0xAAAA);
  EXPECT_EQ(b.dsp(2).readWord(0x40), 0);
  EXPECT_EQ(b.dsp(3).readWord(0x40), 0);
}

// A string transfer at the data port moves what its single accesses would:
// across from DSP 1 to DSP 2 of a unit, wrapping past the address
// register's 14 bits, and leaving the register past the run; at another
// port it is the single accesses in turn.
TEST(IsaBoardPorts, StringTransfersMatchSingleAccesses) {
  IsaBoard b(Config(16, 0x340), nullptr);
  Ports p{b};
  const uint16_t out[4] = {0x1111, 0x2222, 0x3333, 0x4444};
  // Four words from 0x1FFE fill the last two of DSP 1 and the first two of DSP 2, and the register
  // ends at 0x1FFE + 4 = 0x2002.
  p.address(0, 1, 0x1FFE);
  b.portWriteBlock(p.at(0, 0), 2, out, 4);
  EXPECT_EQ(b.dsp(1).readWord(0x1FFE), 0x1111);
  EXPECT_EQ(b.dsp(1).readWord(0x1FFF), 0x2222);
  EXPECT_EQ(b.dsp(2).readWord(0x0000), 0x3333);
  EXPECT_EQ(b.dsp(2).readWord(0x0001), 0x4444);
  EXPECT_EQ(b.portRead(p.at(0, 4), 2), 0x2002u);
  EXPECT_EQ(p.read(0, 1, 0x1FFE, 4), std::vector<uint16_t>(out, out + 4));
  uint16_t in[4] = {};
  b.dsp(2).writeWord(0x1FFF, 0x5555);
  b.dsp(1).writeWord(0, 0x6666);
  b.dsp(1).writeWord(1, 0x7777);
  p.address(0, 2, 0x1FFF);
  b.portReadBlock(p.at(0, 0), 2, in, 3);
  EXPECT_EQ(in[0], 0x5555);
  EXPECT_EQ(in[1], 0x6666) << "past 0x3FFF the address starts again at DSP 1's word 0";
  EXPECT_EQ(in[2], 0x7777);
  EXPECT_EQ(b.portRead(p.at(0, 4), 2), 0x0002u);
  // Starting from 0xFF shows that the zeros below come from the port and not from the initial
  // values.
  uint8_t flags[2] = {0xFF, 0xFF};
  b.portReadBlock(p.at(0, 2), 1, flags, 2);
  EXPECT_EQ(flags[0], 0) << "no message waits";
  EXPECT_EQ(flags[1], 0);
}

// Expected results for one channel count. For 16 channels the EEPROM code is 22, or 0x16, and the
// report word is 0x2916: the high byte 0x29 is the type 41 from Config, the low byte the channel
// code.
struct BringUpCase {
  unsigned channels;
  unsigned code;
  unsigned dsps;
  uint16_t word13;
};

class IsaBoardBringUp : public ::testing::TestWithParam<BringUpCase> {};

TEST_P(IsaBoardBringUp, BootEepromLoadStartAndReport) {
  const BringUpCase& tc = GetParam();
  IsaBoard b(Config(tc.channels), nullptr);
  Ports p{b};
  // Both boot programs are written in every unit, even where DSP 2 is not fitted; the checks below
  // expect such a DSP to stay held after the release.
  for (unsigned unit = 0; unit < b.units(); ++unit) {
    p.out8(unit, 6, 0x30);
    p.writeBoot(unit, 1);
    p.writeBoot(unit, 2);
    p.out8(unit, 6, 0x13);
  }
  // DSP number n maps to a unit and a DSP within it: n = 3 gives unit 1, DSP 1.
  for (unsigned n = 1; n <= tc.dsps; ++n) ASSERT_TRUE(p.ready((n - 1) / 2, (n - 1) % 2 + 1)) << n;
  // The boot program reads the EEPROM on DSP 1 of unit 0.
  p.post(0, 1, {hapi::BOOT_EEPROM_READ, 64, 0, 0, 68});
  auto m = p.message(0, 1);
  ASSERT_TRUE(m);
  EXPECT_EQ((*m)[0], hapi::BOOT_MSG_EEPROM);
  auto eeprom = p.read(0, 1, hapi::kCommandData, 64);
  EXPECT_EQ(eeprom[hapi::kEepromIsaChannelWord], tc.code);
  EXPECT_EQ(eeprom[63], 0xE000 + 63);

  for (unsigned n = 1; n <= 4; ++n) {
    const unsigned unit = (n - 1) / 2, dsp = (n - 1) % 2 + 1;
    EXPECT_EQ(b.fitted(n), n <= tc.dsps) << n;
    if (n > tc.dsps) {
      // A small board may have no second unit, so the state is asked for only where the unit
      // exists.
      if (unit < b.units()) {
        EXPECT_EQ(b.dsp(n).state(), DspState::Held) << n;
      }
      continue;
    }
    p.bringUp(unit, dsp);
    EXPECT_EQ(b.dsp(n).state(), DspState::Firmware) << n;
  }
  // The reset handshake on DSP 1 of unit 0: the report at 0x83.
  p.post(0, 1, {hapi::HAPI_RESET, 0, 0, 0, 0}, true);
  m = p.message(0, 1);
  ASSERT_TRUE(m);
  EXPECT_EQ((*m)[0], hapi::HAPI_RESET);
  auto report = p.read(0, 1, hapi::kReportAt, hapi::kReportWords);
  EXPECT_EQ(report[hapi::kReportTypeAndMode], tc.word13);
  // The serial 0x123456789ABC is reported from its low end: 0x9ABC first, and 0x5678 two words
  // further on.
  EXPECT_EQ(report[hapi::kReportSerial], 0x9ABC);
  EXPECT_EQ(report[hapi::kReportSerial + 2], 0x5678);
  p.post(0, 1, {hapi::HAPI_VERSION, 0, 0, 0, 0}, true);
  m = p.message(0, 1);
  ASSERT_TRUE(m);
  EXPECT_EQ((*m)[3], 0x0502);
}

INSTANTIATE_TEST_SUITE_P(Boards, IsaBoardBringUp,
                         ::testing::Values(BringUpCase{2, 2, 1, 0x2902}, BringUpCase{4, 4, 1, 0x2904},
                                           BringUpCase{8, 8, 2, 0x2908}, BringUpCase{16, 22, 4, 0x2916}),
                         [](const auto& test) { return std::to_string(test.param.channels) + "Channels"; });

TEST(IsaBoardPorts, UnfittedDspTwoIsMemoryOnly) {
  IsaBoard b(Config(4), nullptr);
  Ports p{b};
  p.out8(0, 6, 0x30);
  p.writeBoot(0, 2);
  EXPECT_EQ(p.read(0, 2, hapi::kBootProgramOffset, 1)[0], hapi::kIsaBootProgram[0]);
  p.out8(0, 6, 0x13);
  // The words are arbitrary, since no program runs on this DSP to take them.
  p.post(0, 2, {1, 2, 3, 4, 5});
  EXPECT_EQ(p.in8(0, 9), 0);  // its flags read 0
  EXPECT_EQ(b.dsp(2).state(), DspState::Held);
}

TEST(IsaBoardPorts, HoldClearsFlagsAndWritesWhileRunningDoNotReboot) {
  IsaBoard b(Config(8), nullptr);
  Ports p{b};
  p.out8(0, 6, 0x30);
  p.writeBoot(0, 1);
  p.out8(0, 6, 0x13);
  ASSERT_TRUE(p.ready(0, 1));
  p.bringUp(0, 1);
  // Neither write to the control port may stop or restart the DSP; the version command that
  // follows must still be answered.
  p.out8(0, 6, 3);
  p.out8(0, 6, 0);
  EXPECT_EQ(b.dsp(1).state(), DspState::Firmware);
  p.post(0, 1, {hapi::HAPI_VERSION, 0, 0, 0, 0}, true);
  ASSERT_TRUE(p.message(0, 1));
  p.out8(0, 6, 0x30);
  EXPECT_EQ(b.dsp(1).state(), DspState::Held);
  EXPECT_EQ(p.in8(0, 2), 0);
  EXPECT_EQ(p.in8(0, 3), 0);
  // The history holds every write to offset 6 of unit 0 in order, so a control write added to this
  // test needs its entry here.
  EXPECT_EQ(b.controlHistory(0), (std::vector<uint8_t>{0x30, 0x13, 3, 0, 0x30}));
}

TEST(IsaBoardPorts, SelectCodesRouteTheInterrupt) {
  const unsigned lines[8] = {3, 4, 5, 7, 10, 11, 12, 15};
  for (unsigned code = 0; code < 8; ++code) EXPECT_EQ(IsaBoard::lineOfSelectCode(code), lines[code]);
  IsaBoard b(Config(8), nullptr);
  EXPECT_EQ(b.line(), 0u);
  // This is offset 7 of unit 0 at base 0x300; code 4 picks lines[4], which is 10.
  b.portWrite(0x307, 1, 4);
  EXPECT_EQ(b.line(), 10u);
}

class IsaBoardInterrupt : public ::testing::Test {
 protected:
  void Start(unsigned channels, world::FaultSet faults = 0) {
    world::IsaBoardConfig c = Config(channels);
    for (auto& f : c.faults) f = faults;
    board_ = std::make_unique<IsaBoard>(c, [this](unsigned line) {
      // The line is stored before the count goes up, so a thread that sees the new count also sees
      // its line. Both are atomic, so the callback may run on another thread.
      lastLine_ = line;
      ++edges_;
    });
    Ports p{*board_};
    p.out8(0, 7, 5);  // line 11
    p.out8(0, 6, 0x30);
    p.writeBoot(0, 1);
    p.writeBoot(0, 2);
    p.out8(0, 6, 0x13);
    ASSERT_TRUE(p.ready(0, 1));
    if (channels >= 8) {
      ASSERT_TRUE(p.ready(0, 2));
    }
    p.bringUp(0, 1);
    if (channels >= 8) p.bringUp(0, 2);
  }
  // Unlike message, this leaves the flag up, which the tests need to enable a DSP with a message
  // still pending.
  bool WaitFlag(unsigned dsp) {
    Ports p{*board_};
    return kl::testing::waitUntil([&] { return (p.in8(0, p.msgPort(dsp)) & p.bit(dsp)) != 0; },
                                  std::chrono::milliseconds(kReplyWaitMs));
  }
  std::unique_ptr<IsaBoard> board_;
  std::atomic<unsigned> edges_{0}, lastLine_{0};
};

TEST_F(IsaBoardInterrupt, EdgesOnlyForEnabledDspsAndOnReenable) {
  Start(8);
  Ports p{*board_};
  p.out8(0, 6, 0x01);  // DSP 1 only
  // Counting starts after bring-up, so edges raised during it do not matter.
  const unsigned before = edges_;
  p.post(0, 2, {hapi::HAPI_VERSION, 1, 0, 0, 0}, true);
  ASSERT_TRUE(WaitFlag(2));
  EXPECT_EQ(edges_, before);  // DSP 2 not enabled
  p.out8(0, 6, 0x03);         // enabling with its flag up: one edge
  EXPECT_EQ(edges_, before + 1);
  EXPECT_EQ(lastLine_, 11u);
  p.out8(0, 8, 2);  // acknowledged
  p.post(0, 1, {hapi::HAPI_VERSION, 0, 0, 0, 0}, true);
  ASSERT_TRUE(WaitFlag(1));
  EXPECT_EQ(edges_, before + 2);  // its flag rose while enabled
  p.out8(0, 6, 0x00);
  p.out8(0, 6, 0x03);  // still pending: the enable gives another edge
  EXPECT_EQ(edges_, before + 3);
}

TEST_F(IsaBoardInterrupt, LostInterruptSwitchRaisesNoEdge) {
  Start(4, world::FaultSet(world::Fault::LostInterrupt));
  Ports p{*board_};
  p.out8(0, 6, 0x03);
  // The flag must still rise with this fault set, while neither the message nor the repeated
  // enable may add an edge.
  const unsigned before = edges_;
  p.post(0, 1, {hapi::HAPI_VERSION, 0, 0, 0, 0}, true);
  ASSERT_TRUE(WaitFlag(1));
  p.out8(0, 6, 0x03);
  EXPECT_EQ(edges_, before);
}

}  // namespace
}  // namespace kl::sim::board
