// The mailbox against a simulated board, through the HAL only: command
// words and checksums as the DSP took them, lost commands, register reads,
// commands from inside the dispatch and concurrent table senders.
#include <atomic>
#include <chrono>
#include <thread>

#include "klcore/kl_cmd.h"
#include "kldsp/kldsp_events.h"
#include "kldsp/kldsp_status.h"
#include "sim_board.h"

namespace zrpci_testing {
namespace {

using kl::sim::world::Fault;

// The interrupt is left unconnected here. Sending needs no reply, so tests that only send work
// without it; those that wait for a reply or for the dispatch call ConnectInterrupt themselves.
class Mailbox : public SimBoard {
 protected:
  void SetUp() override { SetUpBoard(); }
};

// Word 2 is the sum of the other four words: 0x1600 + 3 + 0 + 0 = 0x1603 for the first command and
// 0x1601 + 1 + 7 + 9 = 0x1612 for the second. The channel word holds the DSP's local number, so
// the channel given by the caller is mapped before the sum is formed.
TEST_F(Mailbox, CommandWordsAndChecksumAsTheDspTookThem) {
  ASSERT_TRUE(KlCmd_HAPICMDSent(ctx(), 3, hapi::HAPI_HOOK_OFF, 0, 0));
  ASSERT_TRUE(KlCmd_HAPICMDSent(ctx(), 5, hapi::HAPI_HOOK_ON, 7, 9));
  ASSERT_TRUE(KlCmd_HAPICMDSent(ctx(), 8, hapi::HAPI_CHAN_ENABLE, 1, 0));
  ASSERT_TRUE(WaitFor([&] { return board().log().commands().size() >= 3; }));
  // Each DSP takes commands on its own thread: look them up by code.
  auto off = Commands(hapi::HAPI_HOOK_OFF), on = Commands(hapi::HAPI_HOOK_ON), en = Commands(hapi::HAPI_CHAN_ENABLE);
  ASSERT_EQ(off.size(), 1u);
  ASSERT_EQ(on.size(), 1u);
  ASSERT_EQ(en.size(), 1u);
  EXPECT_EQ(off[0].dsp, 1u);
  EXPECT_EQ(off[0].words, (hapi::Words{0x1600, 3, 0x1603, 0, 0}));
  EXPECT_EQ(off[0].checksumCopy, 0x1603);
  // Channel 5 is DSP 2's local 1; the board-level channel DSP 1's local 4.
  EXPECT_EQ(on[0].dsp, 2u);
  EXPECT_EQ(on[0].words, (hapi::Words{0x1601, 1, uint16_t(0x1601 + 1 + 7 + 9), 7, 9}));
  EXPECT_EQ(en[0].dsp, 1u);
  EXPECT_EQ(en[0].words[hapi::kChannel], 4);
  auto log = board().log().commands();
  for (const auto& c : log) EXPECT_TRUE(c.checksumOk);
  EXPECT_EQ(board().dsp(1).checksumErrors(), 0u);
  EXPECT_FALSE(KlCmd_HAPICMDSent(ctx(), 9, hapi::HAPI_HOOK_OFF, 0, 0));  // no such channel
}

// Channel 6 is local 2 of DSP 2. With a table, p1 is the number of words and p2 the address 74
// where the table lies.
TEST_F(Mailbox, TableTravelsWithItsCommand) {
  const USHORT table[6] = {1, 2, 3, 4, 5, 6};
  ASSERT_TRUE(KlCmd_HAPITBLSent(ctx(), 6, hapi::HAPI_ACT_REGS_SET, 6, table));
  // One word more than the 56 the data area holds. The single logged command further down shows
  // that the refused one never went out.
  USHORT tooLong[57] = {};
  EXPECT_FALSE(KlCmd_HAPITBLSent(ctx(), 6, hapi::HAPI_ACT_REGS_SET, 57, tooLong));
  ASSERT_TRUE(WaitFor([&] { return !Commands(hapi::HAPI_ACT_REGS_SET).empty(); }));
  auto c = Commands(hapi::HAPI_ACT_REGS_SET);
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(c[0].dsp, 2u);
  EXPECT_EQ(c[0].words, hapi::command(hapi::HAPI_ACT_REGS_SET, 2, 6, 74));
  EXPECT_EQ(c[0].table, (std::vector<uint16_t>{1, 2, 3, 4, 5, 6}));
}

// Covers the raw copies below the command layer. They address a DSP by number, and 0 and 3 are
// refused because the board has DSPs 1 and 2.
TEST_F(Mailbox, DataAreasAndStatusWords) {
  const USHORT words[3] = {7, 8, 9};
  const UCHAR digits[4] = {'1', '2', '#', 'a'};
  ASSERT_TRUE(KlHw_SendCmdData(ctx(), words, 3, 2));
  EXPECT_EQ(hal().word(2, 74), 7);
  EXPECT_EQ(hal().word(2, 76), 9);
  // Each digit takes a whole word, so four digits reach from word 74 to word 77.
  ASSERT_TRUE(KlHw_SendDigData(ctx(), digits, 4, 1));
  EXPECT_EQ(hal().word(1, 74), '1');
  EXPECT_EQ(hal().word(1, 77), 'a');
  USHORT big[57] = {};
  EXPECT_FALSE(KlHw_SendCmdData(ctx(), big, 57, 1));  // the area holds 56 words
  EXPECT_FALSE(KlHw_SendCmdData(ctx(), words, 3, 3));
  EXPECT_FALSE(KlHw_SendDigData(ctx(), digits, 4, 0));

  // Offsets of a message read count from word 131, so offset 5 is word 136.
  hal().setWord(2, 131 + 5, 0xBEEF);
  USHORT got = 0;
  ASSERT_TRUE(KlHw_ReceiveMsgData(ctx(), &got, 1, 2, 5));
  EXPECT_EQ(got, 0xBEEF);
  EXPECT_FALSE(KlHw_ReceiveMsgData(ctx(), &got, 1, 3, 5));
  // Offset 8060 is word 8191, the last of 8192; the second word of this read would lie beyond it.
  EXPECT_FALSE(KlHw_ReceiveMsgData(ctx(), &got, 2, 1, 8192 - 131 - 1));  // past the DSP's memory

  KlHw_WriteChanStatus(ctx(), 3, 400, 1, 2);
  // 400 is placed above the low four bits, the 1 goes to bit 1, and bit 0 is set: 6400 + 2 + 1 =
  // 6403.
  EXPECT_EQ(hal().word(2, 191), (400 << 4) | (1 << 1) | 1);
}

TEST_F(Mailbox, StuckCommandFlagLosesTheCommandAndReportsOnItsChannel) {
  // The fault is limited to DSP 2, so the last command of the test can show that a stuck DSP does
  // not block the other.
  board().setFaults(kl::sim::world::FaultSet(Fault::StuckCommandFlag), 2);
  ASSERT_TRUE(KlCmd_HAPICMDSent(ctx(), 5, hapi::HAPI_HOOK_OFF, 0, 0));  // taken, the flag now sticks
  EXPECT_FALSE(KlCmd_HAPICMDSent(ctx(), 6, hapi::HAPI_HOOK_OFF, 0, 0));
  EXPECT_EQ(ctx()->commandTimeouts, 1);
  // Reported on channel 6 (DSP 2, local 2), not on the channel numbered
  // like the DSP-local word.
  auto events = Events(6);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].code, EVT_SYS_ERROR);
  EXPECT_EQ(events[0].value, 1);
  // The event's channel field is one higher than the channel whose queue holds it: 7 for channel
  // 6.
  EXPECT_EQ(events[0].channel, 7);
  EXPECT_TRUE(Events(2).empty());

  // A waiting read whose command is not taken.
  EXPECT_EQ(ULONG(KlCmd_GetHAPIregs(ctx(), 7, hapi::HAPI_LINE_REGS_GET, 0, 0)), KL_RET_CMDBIT_IS_SET);
  EXPECT_EQ(ctx()->commandTimeouts, 2);
  ASSERT_EQ(Events(7).size(), 1u);
  // DSP 1 still takes commands.
  EXPECT_TRUE(KlCmd_HAPICMDSent(ctx(), 1, hapi::HAPI_HOOK_OFF, 0, 0));
}

TEST_F(Mailbox, BroadcastTimeoutOnALocalWithoutAChannelGoesToTheBoardLevelChannel) {
  // The first command is still taken and leaves the flag stuck, so it is the second one that times
  // out.
  board().setFaults(kl::sim::world::FaultSet(Fault::StuckCommandFlag), 1);
  ASSERT_TRUE(KlCmd_HAPICMDSent(ctx(), 0, hapi::HAPI_HOOK_OFF, 0, 0));
  // Local 4 of DSP 1 is the board-level channel.
  EXPECT_FALSE(KlCmd_HAPICMDSent(ctx(), 8, hapi::HAPI_CHAN_ENABLE, 1, 0));
  auto events = Events(8);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].code, EVT_SYS_ERROR);
}

// The registers make a round trip through the DSP. Words 2 and 3 come from the channel's wink
// settings and the others from the shared pstnRegs.
TEST_F(Mailbox, RegisterReadWaitsForItsReply) {
  ConnectInterrupt();
  ctx()->pstnRegs[0] = 38;
  ctx()->pstnRegs[18] = 500;
  ext(2)->op.winkDelay = 150;
  ext(2)->op.winkTime = 160;
  ASSERT_TRUE(KlCmd_SetGSTNRegisters(ctx(), 2));
  USHORT copy[19] = {};
  // Without this the read could pass on the values left over from the set.
  std::memset(ctx()->pstnRegs, 0, sizeof ctx()->pstnRegs);
  ASSERT_EQ(KlCmd_ReadHAPIregs(ctx(), 2, hapi::HAPI_LINE_REGS_GET, 0, ctx()->pstnRegs, copy, 19), STATUS_SUCCESS);
  EXPECT_EQ(copy[0], 38);
  EXPECT_EQ(copy[2], 150);
  EXPECT_EQ(copy[3], 160);
  EXPECT_EQ(copy[18], 500);
  // Once the read is over nothing is awaited, so a later reply cannot be taken for its answer.
  EXPECT_EQ(ctx()->mailbox.awaitedCode, 0);
}

// The return value tells the failures apart: KL_RET_INTERRUPT_FAILED when the command went out but
// no reply came, KL_RET_CMDBIT_IS_SET when it could not be sent, as for channel 9. With the fourth
// argument 1 the call does not wait and succeeds in spite of the missing reply.
TEST_F(Mailbox, MissingReplyTimesOutEvenWithAStaleSignal) {
  ConnectInterrupt();
  board().setFaults(kl::sim::world::FaultSet(Fault::MissingRegisterReply));
  // A reply left over from an earlier read must not end this one.
  KeSetEvent(&KlChanRec(ctx(), 0)->replyEvent, IO_NO_INCREMENT, FALSE);
  EXPECT_EQ(ULONG(KlCmd_GetHAPIregs(ctx(), 0, hapi::HAPI_CODEC_REGS_GET, 0, 0)), KL_RET_INTERRUPT_FAILED);
  EXPECT_EQ(ULONG(KlCmd_GetHAPIregs(ctx(), 0, hapi::HAPI_CODEC_REGS_GET, 1, 0)), KL_RET_SUCCESS);  // no wait
  EXPECT_EQ(ULONG(KlCmd_GetHAPIregs(ctx(), 9, hapi::HAPI_CODEC_REGS_GET, 0, 0)), KL_RET_CMDBIT_IS_SET);
  board().setFaults(0);
  EXPECT_EQ(KlCmd_GetHAPIregs(ctx(), 0, hapi::HAPI_CODEC_REGS_GET, 0, 0), STATUS_SUCCESS);
}

TEST_F(Mailbox, ReplyOnALocalWithoutAChannelIsDroppedAndAcknowledged) {
  ConnectInterrupt();
  board().setFaults(kl::sim::world::FaultSet(Fault::BadLocalChannel), 1);  // replies name local 7
  EXPECT_EQ(ULONG(KlCmd_GetHAPIregs(ctx(), 1, hapi::HAPI_ACT_REGS_GET, 0, 0)), KL_RET_INTERRUPT_FAILED);
  for (ULONG ch = 0; ch <= 8; ++ch) EXPECT_TRUE(Events(ch).empty()) << ch;
  board().setFaults(0);
  // Works only if the misdirected reply was acknowledged; otherwise the DSP could not deliver this
  // one.
  EXPECT_EQ(KlCmd_GetHAPIregs(ctx(), 1, hapi::HAPI_ACT_REGS_GET, 0, 0), STATUS_SUCCESS);
}

// The test command makes the DSP post a message, and handling that message sends
// HAPI_DTMF_REGS_SET from within the dispatch. The two parameters return as its table, which ties
// the second command to the first.
TEST_F(Mailbox, CommandFromInsideTheDispatchTakesNoLockTwice) {
  ConnectInterrupt();
  ASSERT_TRUE(KlCmd_HAPICMDSent(ctx(), 2, TEST_ASK_DTMF_BACK, 0x1234, 0x5678));
  ASSERT_TRUE(WaitFor([&] { return !Commands(hapi::HAPI_DTMF_REGS_SET).empty(); }));
  auto c = Commands(hapi::HAPI_DTMF_REGS_SET);
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(c[0].words, hapi::command(hapi::HAPI_DTMF_REGS_SET, 2, 2, 74));
  EXPECT_EQ(c[0].table, (std::vector<uint16_t>{0x1234, 0x5678}));
  EXPECT_EQ(ctx()->dtmfRegs[0], 0x1234);
  // The dispatch released both locks: other threads still send.
  EXPECT_TRUE(KlCmd_HAPICMDSent(ctx(), 2, hapi::HAPI_HOOK_OFF, 0, 0));
}

// Channels 0, 1 and 2 all belong to DSP 1, so the three threads compete for one data area. Copying
// the table and raising the command must be one step under the lock, or a sender could overwrite
// another's table before the DSP takes it.
TEST_F(Mailbox, ConcurrentTableSendersNeverMixTables) {
  ConnectInterrupt();
  constexpr int kRounds = 150;
  std::atomic<bool> go{false};
  auto sender = [&](ULONG channel, USHORT code, USHORT words, USHORT mark) {
    while (!go) std::this_thread::yield();
    for (int i = 0; i < kRounds; ++i) {
      USHORT table[6];
      // All words of a table are equal and differ by sender and round, so one foreign word shows.
      // The ranges do not meet: the last mark of the first sender is 0xA000 + 149 = 0xA095.
      for (auto& w : table) w = USHORT(mark + i);
      EXPECT_TRUE(KlCmd_HAPITBLSent(ctx(), channel, code, words, table));
    }
  };
  std::thread a(sender, 0, hapi::HAPI_ACT_REGS_SET, 6, 0xA000);
  std::thread b(sender, 1, hapi::HAPI_GEN_REGS_SET, 4, 0xB000);
  std::thread c(sender, 2, hapi::HAPI_DTMF_REGS_SET, 2, 0xC000);
  go = true;
  a.join();
  b.join();
  c.join();
  ASSERT_TRUE(WaitFor([&] { return board().log().commands().size() >= size_t(3u) * kRounds; }));
  auto check = [&](USHORT code, USHORT words, USHORT mark) {
    auto log = Commands(code);
    ASSERT_EQ(log.size(), size_t(kRounds));
    for (int i = 0; i < kRounds; ++i) {
      // Also checks the order, since round i of a sender has to be its i-th command in the log.
      EXPECT_EQ(log[i].table, std::vector<uint16_t>(words, uint16_t(mark + i))) << std::hex << code << " " << i;
      EXPECT_TRUE(log[i].checksumOk);
    }
  };
  check(hapi::HAPI_ACT_REGS_SET, 6, 0xA000);
  check(hapi::HAPI_GEN_REGS_SET, 4, 0xB000);
  check(hapi::HAPI_DTMF_REGS_SET, 2, 0xC000);
}

// Channel 0 is on DSP 1 and channel 5 on DSP 2, so both replies can be under way at once. The
// distinct values, 11 to 16 and 21 to 24, reveal a reader woken by the other's reply.
TEST_F(Mailbox, ConcurrentRegisterReadsEachGetTheirOwnReply) {
  ConnectInterrupt();
  const USHORT act[6] = {11, 12, 13, 14, 15, 16};
  const USHORT gen[4] = {21, 22, 23, 24};
  ASSERT_TRUE(KlCmd_HAPITBLSent(ctx(), 0, hapi::HAPI_ACT_REGS_SET, 6, act));
  ASSERT_TRUE(KlCmd_HAPITBLSent(ctx(), 5, hapi::HAPI_GEN_REGS_SET, 4, gen));
  auto reader = [&](ULONG channel, USHORT code, const USHORT* table, const USHORT* expected, ULONG words) {
    for (int i = 0; i < 20; ++i) {
      USHORT copy[6] = {};
      // The caller gets a private copy, because the table the reply is stored in belongs to the
      // board and is shared.
      ASSERT_EQ(KlCmd_ReadHAPIregs(ctx(), channel, code, 0, table, copy, words), STATUS_SUCCESS);
      EXPECT_EQ(std::vector<USHORT>(copy, copy + words), std::vector<USHORT>(expected, expected + words));
    }
  };
  std::thread a(reader, 0, hapi::HAPI_ACT_REGS_GET, ctx()->actdTable, act, 6);
  std::thread b(reader, 5, hapi::HAPI_GEN_REGS_GET, ctx()->genTable, gen, 4);
  a.join();
  b.join();
}

class TwoChannelBoard : public SimBoard {
 protected:
  // Replaces the default board with a type 2 board, which has two channels.
  void SetUp() override { SetUpBoard("[pci-board b]\nslot = 5\ntype = 2\n"); }
};

// On this board the local number is not the channel number: channel 1 is sent as local 2, giving
// the checksum 0x1600 + 2 = 0x1602. Replies have to be mapped back the same way, or the read on
// channel 1 would time out. Channel 2, equal to the channel count, is the board level here.
TEST_F(TwoChannelBoard, ChannelOneTravelsAsLocalTwoAndItsRepliesComeBack) {
  ASSERT_EQ(ctx()->channels, 2);
  ASSERT_TRUE(KlCmd_HAPICMDSent(ctx(), 1, hapi::HAPI_HOOK_OFF, 0, 0));
  ASSERT_TRUE(WaitFor([&] { return !Commands(hapi::HAPI_HOOK_OFF).empty(); }));
  auto c = Commands(hapi::HAPI_HOOK_OFF);
  EXPECT_EQ(c[0].words, (hapi::Words{0x1600, 2, 0x1602, 0, 0}));
  EXPECT_TRUE(c[0].checksumOk);
  ConnectInterrupt();
  EXPECT_EQ(KlCmd_GetHAPIregs(ctx(), 1, hapi::HAPI_ACT_REGS_GET, 0, 0), STATUS_SUCCESS);
  EXPECT_EQ(KlCmd_GetHAPIregs(ctx(), 2, hapi::HAPI_ACT_REGS_GET, 0, 0), STATUS_SUCCESS);  // board level
}

}  // namespace
}  // namespace zrpci_testing
