// The ISA system start over simulated boards: what each board and channel
// is sent by the driver entry, by board type code, slot flags and options.
#include "isa_driver.h"

#include <algorithm>

#include <hapi/hapi.h>

#include <klcore/kl_cmd.h>

#include "klisa/klisa_errlog.h"
#include "klisa/klisa_ports.h"
#include "klisa/klisa_system_start.h"

namespace isa_testing {
namespace {

class SystemStart : public IsaDriver {
 protected:
  // Boards in slots of the given flags (0x02 each when none are given);
  // callers stop at a start that failed or whose commands were not all
  // taken, so no check reads the log of a start that did not finish.
  void Start(const std::vector<BoardSpec>& boards, std::vector<Slot> slots = {}) {
    SetUpWorld(World(boards));
    if (slots.empty()) slots = BoardSlots(boards.size());
    isa_parameters::Parameters().Boards(1, 10, slots, WriteFirmware(sb::buildCoff(TestFirmware())));
    ASSERT_EQ(Load(), STATUS_SUCCESS) << ::testing::PrintToString(Texts());
    ASSERT_TRUE(CommandsTaken());
  }
  std::vector<sb::CommandRecord> Sent(size_t b, uint16_t code) { return board(b).log().commandsWithCode(code); }
  // The channels within their unit (DSP n of the unit, local l: 4 (n - 1) +
  // l) that were sent the code, sorted (the DSPs take commands in parallel).
  std::vector<unsigned> Channels(size_t b, uint16_t code, uint16_t p1) {
    std::vector<unsigned> out;
    for (const auto& r : Sent(b, code))
      if (r.words[hapi::kParam1] == p1) out.push_back(4 * (r.dsp - 1) + r.words[hapi::kChannel]);
    std::sort(out.begin(), out.end());
    return out;
  }
  // The first parameters a channel within its unit was sent with the code, in order.
  std::vector<uint16_t> Params(size_t b, uint16_t code, unsigned channel) {
    std::vector<uint16_t> out;
    for (const auto& r : Sent(b, code))
      if (4 * (r.dsp - 1) + r.words[hapi::kChannel] == channel) out.push_back(r.words[hapi::kParam1]);
    return out;
  }
  // The same for board channels first .. end - 1 (channels 8-15 are on the
  // second unit).
  static std::vector<unsigned> Range(unsigned first, unsigned end) {
    std::vector<unsigned> v;
    for (unsigned c = first; c < end; ++c) v.push_back(c % 8);
    std::sort(v.begin(), v.end());
    return v;
  }
  UCHAR LineType(ULONG channel) { return KlChn(&ctx()->core, channel)->op.lineType; }
};

TEST_F(SystemStart, EachBoardTypeGetsItsLineTypesAndPhoneSideChannels) {
  ASSERT_NO_FATAL_FAILURE(Start({{16, 41}, {16, 72}}));
  const KL_CONFIG_INFO& core = ctx()->core;
  EXPECT_EQ(core.version, KLISA_VERSION);
  EXPECT_TRUE(KlIsa_Started(ctx()));
  for (ULONG ch = 0; ch < 16; ++ch) EXPECT_EQ(LineType(ch), ch < 12 ? 1 : 0) << ch;
  for (ULONG ch = 16; ch < 32; ++ch) EXPECT_EQ(LineType(ch), 2) << ch;
  EXPECT_EQ(Channels(0, hapi::HAPI_PHONE_SIDE, 1), Range(0, 12));
  EXPECT_TRUE(Sent(1, hapi::HAPI_PHONE_SIDE).empty());

  // The line-type-2 channels take the codec table again, words 3 and 4 cleared.
  ASSERT_EQ(Sent(0, hapi::HAPI_CODEC_REGS_SET).size(), 16u);
  const auto codec = Sent(1, hapi::HAPI_CODEC_REGS_SET);
  ASSERT_EQ(codec.size(), 32u);  // the broadcast to every channel, then the re-send
  for (const auto& r : codec) {
    ASSERT_EQ(r.table.size(), hapi::kCodecRegsWords);
    EXPECT_EQ(r.table[3], 0);
    EXPECT_EQ(r.table[4], 0);
  }
  // Line type 1 channels keep their detectors; line type 2 ones get none.
  EXPECT_EQ(Channels(0, hapi::HAPI_DTMF_DETECT, 1), Range(0, 12));
  EXPECT_TRUE(Sent(1, hapi::HAPI_DTMF_DETECT).empty());
}

TEST_F(SystemStart, ChannelsOfEveryDspOfEveryUnitAndTheBoardLevelChannelAreReached) {
  ASSERT_NO_FATAL_FAILURE(Start({{8, 37}, {16, 39}}));
  // Every voice channel once, at its own DSP (a 16-channel board's second
  // unit holds DSPs 3 and 4) and DSP-local channel.
  EXPECT_EQ(Channels(0, hapi::HAPI_TONE_DETECT_SETUP, 13), Range(0, 8));
  EXPECT_EQ(Channels(1, hapi::HAPI_TONE_DETECT_SETUP, 13), Range(0, 16));
  for (size_t b = 0; b < 2; ++b) {
    SCOPED_TRACE(b);
    // The board-level channel's codec: DSP 1, local 4, three words.
    const auto codec2 = Sent(b, hapi::HAPI_CODEC2_REGS_SET);
    ASSERT_EQ(codec2.size(), 1u);
    EXPECT_EQ(codec2[0].dsp, 1u);
    EXPECT_EQ(codec2[0].words[hapi::kChannel], hapi::kBoardLevelLocal);
    EXPECT_EQ(codec2[0].table.size(), 3u);
    // The tables every channel takes, in order, each with its table.
    for (uint16_t code :
         {hapi::HAPI_LINE_REGS_SET, hapi::HAPI_GEN_REGS_SET, hapi::HAPI_DTMF_REGS_SET, hapi::HAPI_ACT_REGS_SET}) {
      const auto sent = Sent(b, code);
      ASSERT_EQ(sent.size(), b == 0 ? 8u : 16u) << std::hex << code;
      EXPECT_EQ(sent[0].table.size(), sent[0].words[hapi::kParam1]);
    }
    EXPECT_EQ(Sent(b, hapi::HAPI_CPM_TONE_RESET).size(), 2u * (b == 0 ? 8 : 16) + 1);
  }
  // Channel 13 of the 16-channel board (channel 21) is local 1 of DSP 2 of
  // its second unit; its board-level channel local 4 of DSP 1 of the first.
  USHORT pairChannel, boardNumber, local, dsp;
  ASSERT_TRUE(KlCmd_XGetChannel(&ctx()->core, 21, &pairChannel, &boardNumber, &local, &dsp));
  EXPECT_EQ(boardNumber, 1);
  EXPECT_EQ(pairChannel, 5);
  EXPECT_EQ(local, 1);
  EXPECT_EQ(dsp, KlIsa_Selector(1, 1, 2));
  ASSERT_TRUE(KlCmd_XGetChannel(&ctx()->core, 25, &pairChannel, &boardNumber, &local, &dsp));
  EXPECT_EQ(pairChannel, 16);
  EXPECT_EQ(local, hapi::kBoardLevelLocal);
  EXPECT_EQ(dsp, KlIsa_Selector(1, 0, 1));
  EXPECT_FALSE(KlCmd_XGetChannel(&ctx()->core, 26, &pairChannel, &boardNumber, &local, &dsp));
  EXPECT_EQ(dsp, 0xFFFF);
}

TEST_F(SystemStart, StartModeAndBoardOptionFollowEachBoardsSlotFlags) {
  // A foreign device first: each board's type and flags are still its own.
  ASSERT_NO_FATAL_FAILURE(Start({{4, 34}, {8, 69}}, {Slot{0x01, 0}, Slot{0x22, 0x300}, Slot{0x12, 0x340}}));
  const auto mode0 = Sent(0, hapi::HAPI_START_MODE);
  const auto mode1 = Sent(1, hapi::HAPI_START_MODE);
  ASSERT_EQ(mode0.size(), 1u);
  ASSERT_EQ(mode1.size(), 1u);
  EXPECT_EQ(mode0[0].words[hapi::kParam1], 1);
  EXPECT_EQ(mode1[0].words[hapi::kParam1], 0);
  EXPECT_TRUE(Sent(0, hapi::HAPI_BOARD_PARAM).empty());
  const auto option = Sent(1, hapi::HAPI_BOARD_PARAM);
  ASSERT_EQ(option.size(), 1u);
  EXPECT_EQ(option[0].words[hapi::kChannel], 0);
  EXPECT_EQ(option[0].words[hapi::kParam2], 1);

  EXPECT_EQ(KlIsa_BoardType(ctx(), 0), 34);
  EXPECT_EQ(KlIsa_BoardType(ctx(), 1), 69);
  // Type 34: the TDM gain step to each channel; type 69: four phone-side channels.
  const auto gains = Sent(0, hapi::HAPI_CODEC_GAIN);
  ASSERT_EQ(gains.size(), 4u);
  EXPECT_EQ(gains[0].words[hapi::kParam1], 2);
  EXPECT_EQ(gains[0].words[hapi::kParam2], uint16_t(-6));
  EXPECT_TRUE(Sent(1, hapi::HAPI_CODEC_GAIN).empty());
  EXPECT_EQ(Channels(1, hapi::HAPI_PHONE_SIDE, 1), Range(0, 4));
}

TEST_F(SystemStart, OldFirmwareWithCallerIdStopsToneDetectionRightAfterEnablingIt) {
  struct Case {
    const char* more;
    bool stopped;
  };
  const Case cases[] = {
      {"firmware-version = 0x0403\noption-word-10 = 1\n", true},
      {"firmware-version = 0x0502\noption-word-10 = 1\n", false},
      {"firmware-version = 0x0403\noption-word-10 = 0\n", false},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.more);
    Unload();
    ASSERT_NO_FATAL_FAILURE(Start({{8, 41, tc.more}}));
    // Type 41: channels 0-7 are line type 1 and enable the tone detector.
    const std::vector<uint16_t> expected = tc.stopped ? std::vector<uint16_t>{1, 0} : std::vector<uint16_t>{1};
    for (unsigned ch = 0; ch < 8; ++ch) EXPECT_EQ(Params(0, hapi::HAPI_CPM_TONE, ch), expected) << ch;
  }
}

TEST_F(SystemStart, AMissingToneValueFailsTheStartWithTheBoardsStopped) {
  SetUpWorld(World({{8, 37}}));
  isa_parameters::Parameters()
      .Boards(0, 0, BoardSlots(1), WriteFirmware(sb::buildCoff(TestFirmware())))
      .Remove("PATTERN_PARAMS");
  EXPECT_FALSE(NT_SUCCESS(Load()));
  EXPECT_EQ(Codes().back(), KLISA_EVT_START_FAILED);
  // Nothing of the channel set-up was sent, and the units are held.
  EXPECT_TRUE(Sent(0, hapi::HAPI_LINE_REGS_SET).empty());
  EXPECT_EQ(board(0).controlHistory(0).back(), KLISA_CONTROL_HOLD);
}

}  // namespace
}  // namespace isa_testing
