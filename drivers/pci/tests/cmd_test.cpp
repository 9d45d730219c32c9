// The command layer's starters, stops, gains, limits and broadcasts, as the
// simulated DSPs took them.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "klcore/kl_cmd.h"
#include "kldsp/kldsp_status.h"
#include "sim_board.h"

namespace zrpci_testing {
namespace {

// Each test puts a channel's extension into a chosen state, calls a command-layer function and
// compares the words and tables in the simulated board's log with the expected ones. The log grows
// over a whole test, so expected entries are indexed from the last ClearLog or from the start. Log
// waits for the DSPs before it reads, while checks on the channel's own fields can follow a call
// directly.
class CommandLayer : public SimBoard {
 public:
  void SetUp() override { SetUpBoard(); }
  // Every firmware command sent, once the DSPs took them, in the order
  // they were sent (one DSP at a time in these tests).
  std::vector<sb::CommandRecord> Log() {
    // EXPECT is used because ASSERT cannot return from a function with a value; if the wait fails,
    // the log still comes back and may be short.
    EXPECT_TRUE(CommandsTaken());
    return board().log().commands();
  }
  void ClearLog() { board().log().clear(); }
};

TEST_F(CommandLayer, StopCommandByState) {
  struct Stop {
    UCHAR state, funcCode, flag;
    bool sent;
    hapi::Words words;
  };
  // The third command word follows the flag only for playing: a flagged tone or stream play gets
  // 0, while a flagged stream record still gets 1. Idle and digit collection have nothing to stop
  // on the DSP, so no command goes out.
  const Stop cases[] = {
      {CHST_REC_BUF, 1, 0, true, hapi::command(0x8803, 1, 1, 0)},
      {CHST_REC_FILE_WAIT, 2, 0, true, hapi::command(0x8808, 1, 1, 0)},
      {CHST_REC_STREAM_WAIT, 1, 1, true, hapi::command(0x8803, 1, 1, 0)},
      {CHST_PLAY_TONE, 0, 1, true, hapi::command(0x8808, 1, 0, 0)},
      {CHST_PLAY_FILE, 2, 0, true, hapi::command(0x8801, 1, 1, 0)},
      {CHST_PLAY_STREAM, 2, 1, true, hapi::command(0x8801, 1, 0, 0)},
      {CHST_DIAL, 5, 0, true, hapi::command(0x1605, 1, 1, 0)},
      {CHST_CALL, 7, 0, true, hapi::command(0x1605, 1, 1, 0)},
      {CHST_IDLE, 0, 0, false, {}},
      {CHST_GET_DIGITS, 3, 0, false, {}},
  };
  for (const Stop& c : cases) {
    SCOPED_TRACE(int(c.state));
    ClearLog();
    // Cleared for each case, so that the 6 checked below comes from this stop and not from the one
    // before.
    ctx()->pendingOp[1] = 0;
    ext(1)->status.state = c.state;
    ext(1)->status.funcCode = c.funcCode;
    EXPECT_EQ(bool(KlCmd_SendStop(ctx(), 1, c.flag)), c.sent);
    if (!c.sent) continue;
    auto log = Log();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].words, c.words);
    // A media stop leaves 6 pending for the channel; the 0x1605 stop used for dialling and calls
    // leaves nothing pending.
    EXPECT_EQ(ctx()->pendingOp[1], c.words[0] == 0x1605 ? 0 : 6);
  }
}

// Seconds become milliseconds in words 74 and 75 of DSP 1: 5 gives 5000, and 70 is held at 60000.
// Each start that is checked has its words read before the next start, which writes to the same
// place.
TEST_F(CommandLayer, MediaStarts) {
  ext(2)->term.MaxSilence = 5;
  ext(2)->term.MaxNoise = 70;  // beyond 65 s: held at the no-limit value
  ext(2)->term.StartControl = 0x40;
  ext(2)->op.codingFormat = 38;
  // The limits go into the command data area before the command.
  auto dataWords = [&] { return std::vector<uint16_t>{hal().word(1, 74), hal().word(1, 75)}; };
  ASSERT_TRUE(KlCmd_StartRecord(ctx(), 2));
  EXPECT_EQ(ctx()->pendingOp[2], 4);
  EXPECT_EQ(dataWords(), (std::vector<uint16_t>{5000, 60000}));
  ASSERT_TRUE(KlCmd_StartPlay(ctx(), 2));
  EXPECT_EQ(ctx()->pendingOp[2], 5);
  // The stream length word travels in the high byte beside StartControl: 3 * 256 + 64.
  // StartWavPlay puts it in the command when its last argument is 0 and sends 0 there when it is
  // 1.
  ext(2)->op.streamLenWord = 3;
  ext(2)->op.codingFormat = 2048;
  ASSERT_TRUE(StartWavPlay(ctx(), 2, 0));
  EXPECT_EQ(dataWords(), (std::vector<uint16_t>{0, 0}));
  ASSERT_TRUE(StartWavPlay(ctx(), 2, 1));
  ASSERT_TRUE(StartWavRec(ctx(), 2, 1));
  EXPECT_EQ(dataWords(), (std::vector<uint16_t>{10000, 10000}));
  auto log = Log();
  ASSERT_EQ(log.size(), 5u);
  // The record start carries 16 although the channel's coding format is 38; the play start after
  // it passes 38 through.
  EXPECT_EQ(log[0].words, hapi::command(0x8802, 2, 0x40, 16));
  EXPECT_EQ(log[1].words, hapi::command(0x8807, 2, 0, 38));
  EXPECT_EQ(log[2].words, hapi::command(0x8807, 2, 3 * 256 + 64, 2048));
  EXPECT_EQ(log[3].words, hapi::command(0x8807, 2, 0, 2048));
  EXPECT_EQ(log[4].words, hapi::command(0x8802, 2, 3 * 256 + 64, 2048));
  EXPECT_FALSE(KlCmd_StartPlay(ctx(), 9));
}

TEST_F(CommandLayer, CadenceListPlaysToneSilenceTonePerRepeat) {
  // Word 0 is the repeat count, word 1 the number of tones and word 2 the silence between them;
  // five-word tones start at word 6. Two repeats of tone, silence, tone make six starts, with no
  // silence after the second tone.
  USHORT list[27] = {2, 2, 500, 0, 0, 0, 440, 10, 0, 0, 200, 620, 12, 0, 0, 300};
  ext(1)->bufAddress = list;
  ext(1)->bufCapacity = sizeof list;
  ext(1)->term.MaxBytesLow = 54;
  for (int i = 0; i < 6; ++i) ASSERT_TRUE(KlCmd_StartPlayGTG(ctx(), 1)) << i;
  // Repeats are counted down in the caller's own list, so a spent list has to be filled again
  // before it can play.
  EXPECT_EQ(list[0], 0);
  EXPECT_FALSE(KlCmd_StartPlayGTG(ctx(), 1));
  auto log = Log();
  ASSERT_EQ(log.size(), 6u);
  const std::vector<uint16_t> tone0{440, 10, 0, 0, 200}, silence{0, 0, 0, 0, 500}, tone1{620, 12, 0, 0, 300};
  const std::vector<uint16_t> expected[6] = {tone0, silence, tone1, tone0, silence, tone1};
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(log[i].words, hapi::command(0x8804, 1, 5, 74));
    EXPECT_EQ(log[i].table, expected[i]) << i;
  }
  // A single tone needs its whole table.
  ext(1)->term.MaxBytesLow = 8;
  // Eight bytes are four words, one short of a five-word tone.
  EXPECT_FALSE(KlCmd_StartPlayGTG(ctx(), 1));
  list[1] = 5;  // more tones than the list holds
  ext(1)->term.MaxBytesLow = 54;
  // The count is set back to 1 so that the refusal comes from the five tones, which would need 6 +
  // 5 * 5 = 31 words of the 27, and not from a spent list.
  list[0] = 1;
  EXPECT_FALSE(KlCmd_StartPlayGTG(ctx(), 1));
}

TEST_F(CommandLayer, DialStringGoesOutInChunksThatFitTheDataArea) {
  PKL_CHANNEL_EXT e = ext(3);
  // The digits repeat every ten, so the first digit of each chunk shows where it was cut: offsets
  // 0, 56, 112 and 168 give '0', '6', '2' and '8'.
  for (int i = 0; i < 200; ++i) e->dialBuffer[i] = UCHAR('0' + i % 10);
  e->op.dialLen = 200;
  ctx()->dialWaitSwitch = 0;
  int chunks = 0;
  while (KlCmd_StartDial_Locked(ctx(), 3)) ++chunks;
  EXPECT_EQ(chunks, 4);
  // This is not the number of chunks: the next test reads 3 after a chunk with more of the string
  // to come.
  EXPECT_EQ(e->op.dspOp, 4);
  auto log = Log();
  ASSERT_EQ(log.size(), 4u);
  const uint16_t sizes[4] = {56, 56, 56, 32};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(log[i].words, hapi::command(0x1604, 3, sizes[i], 74));
    ASSERT_EQ(log[i].table.size(), sizes[i]);
    EXPECT_EQ(log[i].table[0], '0' + (56 * i) % 10);
    EXPECT_EQ(log[i].checksumCopy, log[i].words[2]);  // not overwritten by digits
  }
}

// With the switch on, W and L each take a start of their own that sends no command but records the
// character in dialWait. Five starts therefore leave three commands.
TEST_F(CommandLayer, DialWaitCharactersEndAChunk) {
  PKL_CHANNEL_EXT e = ext(3);
  const char* s = "123W45L6";
  std::memcpy(e->dialBuffer, s, 8);
  e->op.dialLen = 8;
  ctx()->dialWaitSwitch = 1;
  ASSERT_TRUE(KlCmd_StartDial_Locked(ctx(), 3));  // "123"
  EXPECT_EQ(e->op.dspOp, 3);
  ASSERT_TRUE(KlCmd_StartDial_Locked(ctx(), 3));  // the wait
  EXPECT_EQ(e->op.dspOp, 1);
  EXPECT_EQ(e->op.dialWait, 'W');
  EXPECT_EQ(e->op.cpmMode, 1);
  ASSERT_TRUE(KlCmd_StartDial_Locked(ctx(), 3));  // "45"
  ASSERT_TRUE(KlCmd_StartDial_Locked(ctx(), 3));  // the wait
  EXPECT_EQ(e->op.dialWait, 'L');
  ASSERT_TRUE(KlCmd_StartDial_Locked(ctx(), 3));  // "6"
  EXPECT_FALSE(KlCmd_StartDial_Locked(ctx(), 3));
  auto log = Log();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].table, (std::vector<uint16_t>{'1', '2', '3'}));
  EXPECT_EQ(log[1].table, (std::vector<uint16_t>{'4', '5'}));
  EXPECT_EQ(log[2].table, (std::vector<uint16_t>{'6'}));
}

TEST_F(CommandLayer, GainsAndActivityLimits) {
  // A step down of 10 from -65 would give -75 and is held at -70. A step of 0 returns the volume
  // to 0 instead of leaving it alone, and the last argument picks gain over volume.
  ext(0)->op.volume = -65;
  EXPECT_TRUE(KlCmd_StepTdmGv(ctx(), 0, -10, 0));
  EXPECT_EQ(ext(0)->op.volume, -70);
  EXPECT_TRUE(KlCmd_StepTdmGv(ctx(), 0, 0, 0));
  EXPECT_EQ(ext(0)->op.volume, 0);
  EXPECT_TRUE(KlCmd_StepTdmGv(ctx(), 0, 30, 1));
  EXPECT_EQ(ext(0)->op.gain, 24);
  ext(0)->term.MaxSilence = 3;
  KlCmd_SetSilNoise(ctx(), 0);  // no noise limit: one command
  KlCmd_ResetSilNoise(ctx(), 0);
  auto log = Log();
  ASSERT_EQ(log.size(), 6u);
  EXPECT_EQ(log[0].words, hapi::command(0x8002, 0, 1, USHORT(-70)));
  EXPECT_EQ(log[1].words, hapi::command(0x8002, 0, 1, 0));
  EXPECT_EQ(log[2].words, hapi::command(0x8002, 0, 2, 24));
  EXPECT_EQ(log[3].words, hapi::command(0x1805, 0, 2, 3000));
  // The reset sends both limits, silence (2) and noise (5), at the no-limit value, even though
  // only silence had been set.
  EXPECT_EQ(log[4].words, hapi::command(0x1805, 0, 2, 60000));
  EXPECT_EQ(log[5].words, hapi::command(0x1805, 0, 5, 60000));
}

TEST_F(CommandLayer, BroadcastsReachEveryLocalOfBothDsps) {
  const USHORT table[4] = {100, 50, 7300, 9190};
  ASSERT_TRUE(KlCmd_InitCmdBufSent(ctx(), hapi::HAPI_GEN_REGS_SET, 4, 74, table));
  ASSERT_TRUE(KlCmd_RegistersCmdSent(ctx(), hapi::HAPI_DTMF_DETECT, 1, 0));
  for (USHORT code : {hapi::HAPI_GEN_REGS_SET, hapi::HAPI_DTMF_DETECT}) {
    SCOPED_TRACE(code);
    std::vector<std::pair<unsigned, uint16_t>> targets;
    ASSERT_TRUE(CommandsTaken());
    for (auto& c : Commands(code)) {
      targets.emplace_back(c.dsp, c.words[hapi::kChannel]);
      if (code == hapi::HAPI_GEN_REGS_SET) {
        EXPECT_EQ(c.table, (std::vector<uint16_t>{100, 50, 7300, 9190}));
      }
    }
    // Sorted by DSP and then by local channel, so the test checks that each of the eight is
    // reached once, whatever the order of sending.
    std::sort(targets.begin(), targets.end());
    EXPECT_EQ(targets, (std::vector<std::pair<unsigned, uint16_t>>{
                           {1, 0}, {1, 1}, {1, 2}, {1, 3}, {2, 0}, {2, 1}, {2, 2}, {2, 3}}));
  }
}

}  // namespace
}  // namespace zrpci_testing
