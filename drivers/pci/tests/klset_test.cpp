// The SET sub-functions on a simulated board: the DSP commands each sends
// (the board's command log), its status and its reply length.
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "klcore/kl_klset.h"
#include "kldsp/kldsp_status.h"
#include "sim_board.h"

namespace zrpci_testing {
namespace {

// One logged command cut down to what the cases compare: the code from word 0 and the two
// parameters from words 3 and 4. Words 1 and 2 hold the channel and the checksum; Log filters on
// the first and leaves the second out. tableWords is 0 for a command that carries no table.
struct Sent {
  USHORT code;
  USHORT p1;
  USHORT p2;
  size_t tableWords;
};

// One request and everything expected of it. Run writes channel and action over bytes 0 to 3 after
// fill has run, so fill only has a lasting effect from byte 4 on. A null fill leaves the rest of
// the request zero. An empty sent list means that no command may show up for the channel on DSP 1.
struct SetCase {
  const char* name;
  USHORT channel;
  USHORT action;
  ULONG length;
  std::function<void(std::vector<UCHAR>&)> fill;
  NTSTATUS status;
  ULONG reply;
  std::vector<Sent> sent;  // the commands in order (p2 of table commands is their word count)
};

// Copies bytes instead of storing through a pointer because some fields lie at odd offsets, such
// as 163 or 167. There is no range check: at + 2 must not exceed the buffer's size.
void Put16(std::vector<UCHAR>& b, size_t at, USHORT v) { std::memcpy(b.data() + at, &v, 2); }

class KlSet : public SimBoard {
 public:
  void SetUp() override {
    SetUpWorld();
    ConnectInterrupt();
    // Adds the option bit to those the board already reports, so the codec gain and codec register
    // cases run with the codec functions present.
    ctx()->hardwareWord11 |= hapi::OPT_B_CODEC_FUNCTIONS;
    // The value VolumeOutOfRangeTakesTheDefault expects back as p2; change both together.
    ctx()->defaultVolume = 3;
  }

  // Calls the sub-function directly, without going through a dispatch routine. The buffer needs at
  // least 4 bytes for the two header words, and it is changed in place: a get leaves its reply in
  // b. The IRP starts zeroed, so a sub-function that reports no reply length yields 0.
  NTSTATUS Run(USHORT channel, USHORT action, std::vector<UCHAR>& b, ULONG* information) {
    Put16(b, 0, channel);
    Put16(b, 2, action);
    IRP irp = {};
    // The same size is passed twice because one buffer serves both the request and the reply.
    KL_CONTROL_REQUEST r{ctx(), &irp, IOCTL_KLDSP_L_SET, ULONG(b.size()), ULONG(b.size()), b.data()};
    NTSTATUS status = KlSet_SubFunction(r);
    *information = ULONG(irp.IoStatus.Information);
    return status;
  }

  // Returns the commands for one local channel in the order the log holds them. Only DSP 1 is
  // looked at, which suits channels 0 to 3 and the board-level channel; a case on channel 5 would
  // need DSP 2, where it is local 1.
  std::vector<Sent> Log(USHORT local) {
    std::vector<Sent> out;
    for (const auto& c : board().log().commands()) {
      if (c.words[hapi::kChannel] != local || c.dsp != 1) continue;
      out.push_back({c.words[0], c.words[3], c.words[4], c.table.size()});
    }
    return out;
  }
};

class KlSetTable : public KlSet, public ::testing::WithParamInterface<SetCase> {};

// Runs one row of the table from a zeroed request to the commands in the log. Status and reply
// length are checked first, as they are known when Run returns, while the commands reach the log
// later.
TEST_P(KlSetTable, SendsItsCommandsAndAnswers) {
  const SetCase& c = GetParam();
  std::vector<UCHAR> b(c.length, 0);
  if (c.fill) c.fill(b);
  // Drops the commands sent while the board was being set up, which would otherwise count towards
  // the case.
  board().log().clear();
  ULONG information = 99;
  EXPECT_EQ(c.status, Run(c.channel, c.action, b, &information));
  EXPECT_EQ(information, c.reply);
  // The channel number equal to the channel count means the board level: with 8 channels, channel
  // 8 is looked up under kBoardLevelLocal. Channel 1 is also local 1 on this board, so it needs no
  // mapping.
  const USHORT local = c.channel == ctx()->channels ? hapi::kBoardLevelLocal : c.channel;
  // The log records a command once the DSP has taken it.
  ASSERT_TRUE(CommandsTaken());
  std::vector<Sent> log = Log(local);
  // Has to stop the test on a mismatch, because the loop indexes c.sent with the positions of log.
  ASSERT_EQ(log.size(), c.sent.size());
  for (size_t i = 0; i < log.size(); ++i) {
    EXPECT_EQ(log[i].code, c.sent[i].code) << i;
    EXPECT_EQ(log[i].p1, c.sent[i].p1) << i;
    // In a table command p2 is the address of the data area, not a value from the request, so the
    // length of the table is compared in its place.
    if (c.sent[i].tableWords) {
      EXPECT_EQ(log[i].tableWords, c.sent[i].tableWords) << i;
    } else {
      EXPECT_EQ(log[i].p2, c.sent[i].p2) << i;
    }
  }
}

// Restoring the built-in tones takes one 20-word table command for each of 15 tones, whereas
// clearing them takes the single HAPI_CPM_TONE_RESET whose p2 is 15.
std::vector<Sent> Fifteen() {
  std::vector<Sent> v;
  for (int i = 0; i < 15; ++i) v.push_back({hapi::HAPI_CPM_TONE_SET, 20, 0, 20});
  return v;
}

const ULONG kBig = 200;

// Several rows mark the edges of what is accepted. User tone id 16 passes while 14 and 18 are
// refused; CPM tone id 14 passes and 15 is refused. A volume of -10 is sent as it is, but -80
// becomes the default 3. Gain and Volume share one command and differ in p1, 2 against 1. Action
// 99 succeeds without sending anything. The names become part of the test names, so they must be
// unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Table, KlSetTable,
    ::testing::Values(
        SetCase{"DefCpm", 1, KLSET_DEFCPM, 5, [](auto& b) { b[4] = 2; }, STATUS_SUCCESS, 0, {}},
        SetCase{"Term", 1, KLSET_TERM, 165, [](auto& b) { Put16(b, 163, 0x0F31); }, STATUS_SUCCESS, 0, {}},
        SetCase{"TermTooShort", 1, KLSET_TERM, 100, nullptr, STATUS_BUFFER_TOO_SMALL, 0, {}},
        SetCase{"Moni", 1, KLSET_MONI, 167, [](auto& b) { Put16(b, 165, 0x0001); }, STATUS_SUCCESS, 0, {}},
        SetCase{"Gain",
                1,
                KLSET_GAIN,
                169,
                [](auto& b) { Put16(b, 167, USHORT(-6)); },
                STATUS_SUCCESS,
                0,
                {{hapi::HAPI_CODEC_GAIN, 2, USHORT(-6), 0}}},
        SetCase{"GetPstn", 1, KLSET_GETPSTN, 56, nullptr, STATUS_SUCCESS, 56, {{hapi::HAPI_LINE_REGS_GET, 19, 0, 0}}},
        SetCase{"SetPstn",
                1,
                KLSET_SETPSTN,
                48,
                [](auto& b) { Put16(b, 46, 9000); },
                STATUS_SUCCESS,
                0,
                {{hapi::HAPI_LINE_REGS_SET, 19, 0, 19}}},
        SetCase{
            "SetGenRegs", 1, KLSET_SETGENREGS, 13, nullptr, STATUS_SUCCESS, 0, {{hapi::HAPI_GEN_REGS_SET, 4, 0, 4}}},
        SetCase{"SetGen2Regs",
                1,
                KLSET_SETGENREGS,
                13,
                [](auto& b) { b[4] = 1; },
                STATUS_SUCCESS,
                0,
                {{hapi::HAPI_GEN2_REGS_SET, 4, 0, 4}}},
        SetCase{"SetDetectRegs",
                1,
                KLSET_SETDETECTREGS,
                9,
                nullptr,
                STATUS_SUCCESS,
                0,
                {{hapi::HAPI_DTMF_REGS_SET, 2, 0, 2}}},
        SetCase{
            "SetDetectRegsOtherSelector", 1, KLSET_SETDETECTREGS, 9, [](auto& b) { b[4] = 1; }, STATUS_SUCCESS, 0, {}},
        SetCase{
            "GetGenRegs", 1, KLSET_GETGENREGS, 13, nullptr, STATUS_SUCCESS, 13, {{hapi::HAPI_GEN_REGS_GET, 4, 0, 0}}},
        SetCase{"GetDetectRegs",
                1,
                KLSET_GETDETECTREGS,
                9,
                nullptr,
                STATUS_SUCCESS,
                9,
                {{hapi::HAPI_DTMF_REGS_GET, 2, 0, 0}}},
        SetCase{"SetUserTone",
                1,
                KLSET_SETUSRTONE,
                46,
                [](auto& b) {
                  // The tone id is at byte 6 here but at byte 4 in KLSET_SETCPMTONE, whose request
                  // is two bytes shorter (44 against 46).
                  Put16(b, 6, 16);
                  Put16(b, 8, 300);
                },
                STATUS_SUCCESS,
                0,
                {{hapi::HAPI_CPM_TONE_SET, 20, 0, 20}}},
        SetCase{"SetUserToneId14",
                1,
                KLSET_SETUSRTONE,
                46,
                [](auto& b) { Put16(b, 6, 14); },
                NTSTATUS(KL_RET_INVALID_PARAM),
                0,
                {}},
        SetCase{"SetUserToneId18",
                1,
                KLSET_SETUSRTONE,
                46,
                [](auto& b) { Put16(b, 6, 18); },
                NTSTATUS(KL_RET_INVALID_PARAM),
                0,
                {}},
        SetCase{"SetCpmTone",
                1,
                KLSET_SETCPMTONE,
                44,
                [](auto& b) { Put16(b, 4, 14); },
                STATUS_SUCCESS,
                0,
                {{hapi::HAPI_CPM_TONE_SET, 20, 0, 20}}},
        SetCase{"SetCpmToneId15",
                1,
                KLSET_SETCPMTONE,
                44,
                [](auto& b) { Put16(b, 4, 15); },
                NTSTATUS(KL_RET_INVALID_PARAM),
                0,
                {}},
        SetCase{"ResetCpmTonesCleared",
                1,
                KLSET_RESETCPMTONE,
                5,
                nullptr,
                STATUS_SUCCESS,
                0,
                {{hapi::HAPI_CPM_TONE_RESET, 0, 15, 0}}},
        SetCase{"ResetCpmTonesBuiltIn", 1, KLSET_RESETCPMTONE, 5, [](auto& b) { b[4] = 1; }, STATUS_SUCCESS, 0,
                Fifteen()},
        SetCase{"Volume",
                1,
                KLSET_VOLUME,
                6,
                [](auto& b) { Put16(b, 4, USHORT(-10)); },
                STATUS_SUCCESS,
                0,
                {{hapi::HAPI_CODEC_GAIN, 1, USHORT(-10), 0}}},
        SetCase{"VolumeOutOfRangeTakesTheDefault",
                1,
                KLSET_VOLUME,
                6,
                [](auto& b) { Put16(b, 4, USHORT(-80)); },
                STATUS_SUCCESS,
                0,
                {{hapi::HAPI_CODEC_GAIN, 1, 3, 0}}},
        SetCase{"GetTone",
                1,
                KLSET_GETTONE,
                48,
                [](auto& b) { b[4] = 3; },
                STATUS_SUCCESS,
                48,
                {{hapi::HAPI_CPM_TONE_GET, 3, 0, 0}}},
        SetCase{"GetPxd", 1, KLSET_GETPXD, 14, nullptr, STATUS_SUCCESS, 14, {{hapi::HAPI_CODEC_REGS_GET, 5, 0, 0}}},
        SetCase{"SetPxd", 1, KLSET_SETPXD, 14, nullptr, STATUS_SUCCESS, 0, {{hapi::HAPI_CODEC_REGS_SET, 5, 0, 5}}},
        SetCase{"SetPxdBoardLevel",
                8,
                KLSET_SETPXD,
                14,
                nullptr,
                STATUS_SUCCESS,
                0,
                {{hapi::HAPI_CODEC2_REGS_SET, 3, 0, 3}}},
        SetCase{"SetActd", 1, KLSET_SETACTD, 16, nullptr, STATUS_SUCCESS, 0, {{hapi::HAPI_ACT_REGS_SET, 6, 0, 6}}},
        SetCase{"GetActd", 1, KLSET_GETACTD, 16, nullptr, STATUS_SUCCESS, 16, {{hapi::HAPI_ACT_REGS_GET, 6, 0, 0}}},
        SetCase{"StepVolume", 1, KLSET_STEPVOLUME, 4, nullptr, STATUS_SUCCESS, 0, {}},
        SetCase{"CpmToneMode",
                1,
                KLSET_CPMTONEMODE,
                5,
                [](auto& b) { b[4] = 1; },
                STATUS_SUCCESS,
                0,
                {{hapi::HAPI_CPM_TONE, 1, 0, 0}}},
        SetCase{"SetAlertTone", 1, KLSET_SETALERTTONE, 14, nullptr, STATUS_SUCCESS, 0, {}},
        SetCase{"GetAlertTone", 1, KLSET_GETALERTTONE, 14, nullptr, STATUS_SUCCESS, 14, {}},
        SetCase{"SetDetectMode",
                1,
                KLSET_SETDETECTMODE,
                6,
                [](auto& b) { Put16(b, 4, 3); },
                STATUS_SUCCESS,
                0,
                {{hapi::HAPI_DTMF_REGS_SET, 2, 0, 2}}},
        SetCase{"GetDetectMode", 1, KLSET_GETDETECTMODE, 6, nullptr, STATUS_SUCCESS, 6, {}},
        SetCase{"Unknown", 1, 99, 4, nullptr, STATUS_SUCCESS, 0, {}},
        SetCase{"ChannelBeyondTheBoard", 9, KLSET_DEFCPM, 5, nullptr, NTSTATUS(KL_RET_INVALID_CHANNEL), 0, {}}),
    [](const ::testing::TestParamInfo<SetCase>& i) { return std::string(i.param.name); });

// Sets values through one sub-function and reads them back through its counterpart. The buffer is
// refilled between the two calls, so a value found afterwards must come from the driver and not
// from the request.
TEST_F(KlSet, ReadBacksReturnWhatWasSet) {
  std::vector<UCHAR> b(kBig, 0);
  ULONG n = 0;
  b.assign(14, 0);
  Put16(b, 4, 1000);
  Put16(b, 6, USHORT(-12));
  Put16(b, 8, 300);
  Put16(b, 10, 5);
  ASSERT_EQ(Run(1, KLSET_SETALERTTONE, b, &n), STATUS_SUCCESS);
  // The stored interval is a derived value: none of the four words sent is 5000, and the get below
  // still returns the 1000 and the 5 as they were given. The unary plus hands the macro a copy
  // instead of a reference to the member.
  EXPECT_EQ(+ext(1)->op.alertInterval, 5000u);
  b.assign(14, 0);
  ASSERT_EQ(Run(1, KLSET_GETALERTTONE, b, &n), STATUS_SUCCESS);
  USHORT w[5];
  // The words start behind the 4-byte header and fill the request: 4 + 5 * 2 = 14.
  std::memcpy(w, b.data() + 4, 10);
  EXPECT_EQ(w[0], 1000);
  EXPECT_EQ(SHORT(w[1]), -12);
  EXPECT_EQ(w[2], 300);
  EXPECT_EQ(w[3], 5);

  b.assign(48, 0);
  Put16(b, 42, 0);
  // Sets only the low byte; byte 43 is already zero, so the word reads back as 6.
  b[42] = 6;
  Put16(b, 44, 700);
  Put16(b, 46, 9000);
  ASSERT_EQ(Run(1, KLSET_SETPSTN, b, &n), STATUS_SUCCESS);
  // A filler other than zero shows which bytes the get writes. The reply length is 56 even though
  // the last 8 bytes keep the filler.
  b.assign(56, 0xEE);
  ASSERT_EQ(Run(1, KLSET_GETPSTN, b, &n), STATUS_SUCCESS);
  EXPECT_EQ(n, 56u);
  USHORT tail[3];
  // These three words follow the 19 line registers, which take bytes 4 to 41 (4 + 19 * 2 = 42).
  std::memcpy(tail, b.data() + 42, 6);
  EXPECT_EQ(tail[0], 6);
  EXPECT_EQ(tail[1], 700);
  EXPECT_EQ(tail[2], 9000);
  EXPECT_EQ(b[48], 0xEE) << "bytes 48 .. 55 are left as the caller sent them";
  USHORT wink[2];
  // Byte 8 is line register 2 (4 + 2 * 2), which is filled from the channel's own wink delay.
  std::memcpy(wink, b.data() + 8, 4);
  EXPECT_EQ(wink[0], ext(1)->op.winkDelay);

  b.assign(6, 0);
  Put16(b, 4, 7);
  ASSERT_EQ(Run(1, KLSET_SETDETECTMODE, b, &n), STATUS_SUCCESS);
  b.assign(6, 0);
  ASSERT_EQ(Run(1, KLSET_GETDETECTMODE, b, &n), STATUS_SUCCESS);
  EXPECT_EQ(b[4], 7);
}

// The route sub-functions name an audio channel past the channel records
// (128: the board-level channel of board 0), which the route maps itself.
TEST_F(KlSet, ARouteSubFunctionTakesAnAudioChannel) {
  // SetUp turns on the codec option only; this test adds switching for the route.
  ctx()->hardwareWord11 |= hapi::OPT_B_SWITCHING;
  std::vector<UCHAR> b(7, 0);
  Put16(b, 4, 5);
  b[6] = 1;
  board().log().clear();
  ULONG n = 0;
  ASSERT_EQ(Run(128, KLSET_SETROUTE, b, &n), STATUS_SUCCESS);
  ASSERT_TRUE(CommandsTaken());
  // Channel 128 is not the channel count, so the lookup used by the table test would not find this
  // command; it is logged under the board-level local of DSP 1.
  std::vector<Sent> log = Log(hapi::kBoardLevelLocal);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].code, hapi::HAPI_SWITCH_CONNECT);
  EXPECT_EQ(log[0].p1, 5);
  EXPECT_EQ(log[0].p2, 0x100);
}

// Spot checks at several rows and columns, so that a word lost or added in the table shifts a
// later value and fails. Row 14 carries its own number in word 0 and a zero after it.
TEST_F(KlSet, TheBuiltInToneTableHoldsItsRecords) {
  EXPECT_EQ(KlSet_BuiltinCpmTones[1][1], 254);
  EXPECT_EQ(KlSet_BuiltinCpmTones[1][7], 1400);
  EXPECT_EQ(KlSet_BuiltinCpmTones[1][10], 5200);
  EXPECT_EQ(KlSet_BuiltinCpmTones[6][6], 1750);
  EXPECT_EQ(KlSet_BuiltinCpmTones[6][15], 210);
  EXPECT_EQ(KlSet_BuiltinCpmTones[14][0], 14);
  EXPECT_EQ(KlSet_BuiltinCpmTones[14][1], 0);
}

}  // namespace
}  // namespace zrpci_testing
