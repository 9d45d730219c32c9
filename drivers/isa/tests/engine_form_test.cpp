// The ISA form of the channel engine on a loaded driver over simulated
// boards: the hook rules by board type, line type and options, the message
// dispatch rules, and the scheduler's one record per pass with its command
// watchdog. The scheduler thread is stopped, so the test runs its passes.
#include "isa_driver.h"

#include <array>
#include <cstring>

#include <hapi/hapi.h>
#include <klcore/kl_api.h>
#include <klcore/kl_hw.h>
#include <klcore/kl_lock.h>
#include <klcore/kl_misc.h>
#include <klcore/kl_queue.h>
#include <klcore/kl_schedul.h>
#include <kldsp/kldsp.h>
#include <kldsp/kldsp_events.h>
#include <kldsp/kldsp_status.h>
#include <nt/io_manager.h>

#include "klisa/klisa_ports.h"

namespace isa_testing {
namespace {

using Command = std::array<uint16_t, 3>;  // code, p1, p2

class EngineForm : public IsaDriver {
 protected:
  void Start(const std::vector<BoardSpec>& boards) {
    SetUpWorld(World(boards));
    isa_parameters::Parameters().Boards(0, 0, BoardSlots(boards.size()), WriteFirmware(sb::buildCoff(TestFirmware())));
    ASSERT_EQ(Load(), STATUS_SUCCESS);
    KlCloseThread(&core()->schedThread);
    ASSERT_TRUE(CommandsTaken());
    for (size_t b = 0; b < boards.size(); ++b) board(b).log().clear();
  }
  PKL_CONFIG_INFO core() { return &ctx()->core; }
  PKL_CHANNEL_EXT ext(ULONG channel) { return KlChn(core(), channel); }

  // What board b's DSP 1 took for a DSP-local channel since the log was cleared.
  std::vector<Command> Sent(size_t b, unsigned local) {
    EXPECT_TRUE(CommandsTaken());
    std::vector<Command> out;
    for (const auto& r : board(b).log().commands()) {
      if (r.stage != sb::Stage::Firmware || r.dsp != 1 || r.words[hapi::kChannel] != local) continue;
      out.push_back({r.words[hapi::kCode], r.words[hapi::kParam1], r.words[hapi::kParam2]});
    }
    board(b).log().clear();
    return out;
  }
  // A DSP message for a channel record, dispatched as the deferred routine does.
  void Dispatch(ULONG record, std::vector<USHORT> words) {
    KL_CHANNEL_SITE site;
    ASSERT_TRUE(KlIsaBoardAccess.channelSite(core(), record, &site));
    words.resize(hapi::kWords, 0);
    words[hapi::kChannel] = site.local;
    KlDispatchHold hold(core());
    InterruptSVC(core(), record, site.dsp, words.data());
  }
  std::vector<std::pair<USHORT, USHORT>> Events(ULONG channel) {
    std::vector<std::pair<USHORT, USHORT>> out;
    KLDSP_QUEUE_EVENT e;
    while (KlQueue_DeqEvent(core(), channel, &e)) out.emplace_back(e.code, e.value);
    return out;
  }
  // Passes until the scheduler has served the record (and the one after it
  // has not yet been served).
  void ServeRecord(ULONG record) {
    for (ULONG i = 0; i <= KlChannelCount(core()); ++i) {
      KlSchedul_RecordPass(core());
      if (core()->schedChannel == record) return;
    }
    ADD_FAILURE() << "record " << record << " never served";
  }
  void AgeCommandTimer(ULONG channel, ULONG ms) { ext(channel)->commandTimer = KlHw_TickCount() - ms; }
};

// Four boards of four channels (type code, options word 10):
//   0-3 a trunk board with caller ID, 4-7 a trunk board without options,
//   8-11 a phone board of line type 1, 12-15 a gain board that keeps its
//   detectors, 16-19 a board that takes no hook request.
const std::vector<BoardSpec> kHookBoards = {{4, 40, "option-word-10 = 0x0001\n"},
                                            {4, 40, "option-word-10 = 0x0000\n"},
                                            {4, 37, "option-word-10 = 0x0000\n"},
                                            {4, 34, "option-word-10 = 0x0004\n"},
                                            {4, 38, "option-word-10 = 0x0000\n"}};

struct HookCase {
  const char* name;
  ULONG channel;
  USHORT hookState;
  CHAR gain;
  NTSTATUS status;
  std::vector<Command> sent;
};

TEST_F(EngineForm, HookCommandsFollowBoardTypeLineTypeAndOptions) {
  ASSERT_NO_FATAL_FAILURE(Start(kHookBoards));
  const uint16_t kStep = uint16_t(-6);
  const HookCase cases[] = {
      {"caller ID stays on, detectors off",
       1,
       1,
       0,
       STATUS_SUCCESS,
       {{hapi::HAPI_HOOK_ON, 0, 0},
        {hapi::HAPI_CALLERID_DETECT, 1, 0},
        {hapi::HAPI_ACT_DETECT, 0, 0},
        {hapi::HAPI_DTMF_DETECT, 0, 0},
        {hapi::HAPI_CPM_TONE, 0, 0}}},
      {"no caller-ID command without the option",
       5,
       1,
       0,
       STATUS_SUCCESS,
       {{hapi::HAPI_HOOK_ON, 0, 0},
        {hapi::HAPI_ACT_DETECT, 0, 0},
        {hapi::HAPI_DTMF_DETECT, 0, 0},
        {hapi::HAPI_CPM_TONE, 0, 0}}},
      {"a line-type-1 channel keeps its detectors", 9, 1, 0, STATUS_SUCCESS, {{hapi::HAPI_HOOK_ON, 0, 0}}},
      {"gain board above the step",
       13,
       1,
       0,
       STATUS_SUCCESS,
       {{hapi::HAPI_HOOK_ON, 0, 0}, {hapi::HAPI_CPM_TONE, 1, 0}, {hapi::HAPI_CODEC_GAIN, 2, kStep}}},
      {"gain board at the step", 13, 1, -6, STATUS_SUCCESS, {{hapi::HAPI_HOOK_ON, 0, 0}, {hapi::HAPI_CPM_TONE, 1, 0}}},
      {"gain board off hook gets its gain back",
       14,
       0,
       -3,
       STATUS_SUCCESS,
       {{hapi::HAPI_HOOK_OFF, 0, 0},
        {hapi::HAPI_ACT_DETECT, 1, 0},
        {hapi::HAPI_DTMF_DETECT, 1, 0},
        {hapi::HAPI_CPM_TONE, 1, 0},
        {hapi::HAPI_CODEC_GAIN, 2, uint16_t(-3)}}},
      {"a board that takes no hook request", 17, 0, 0, NTSTATUS(KL_RET_NOT_AVAILABLE), {}},
  };
  for (const HookCase& c : cases) {
    SCOPED_TRACE(c.name);
    ext(c.channel)->op.gain = c.gain;
    const UCHAR state = ext(c.channel)->status.state;
    EXPECT_EQ(KlChan_SetHook(core(), c.channel, c.hookState), c.status);
    EXPECT_EQ(Sent(c.channel / 4, c.channel % 4), c.sent);
    if (!NT_SUCCESS(c.status)) {
      EXPECT_EQ(ext(c.channel)->status.state, state);
    }
  }
}

TEST_F(EngineForm, OldFirmwareStopsToneDetectionAgainAtOnHook) {
  ASSERT_NO_FATAL_FAILURE(Start({{4, 40, "option-word-10 = 0x0005\nfirmware-version = 0x0403\n"}}));
  ASSERT_EQ(KlChan_SetHook(core(), 2, 1), STATUS_SUCCESS);
  EXPECT_EQ(Sent(0, 2), (std::vector<Command>{{hapi::HAPI_HOOK_ON, 0, 0},
                                              {hapi::HAPI_CALLERID_DETECT, 1, 0},
                                              {hapi::HAPI_CPM_TONE, 1, 0},
                                              {hapi::HAPI_CPM_TONE, 0, 0}}));
}

// Stop and wink take record numbers as they are: no aliases from 128 on.
TEST_F(EngineForm, StopAndWinkTakeRecordsWithoutAliases) {
  ASSERT_NO_FATAL_FAILURE(Start({{4, 40}}));
  EXPECT_EQ(KlApi_ChanStop(core(), 128), NTSTATUS(KL_RET_INVALID_CHANNEL));
  EXPECT_EQ(KlApi_ChanStop(core(), 4), STATUS_SUCCESS);  // the board-level record
  EXPECT_EQ(Events(4), (std::vector<std::pair<USHORT, USHORT>>{{EVT_STOP, 0}}));
  EXPECT_EQ(KlApi_DoWink(core(), 5), NTSTATUS(KL_RET_BUSY)) << "no record: not idle";
}

TEST_F(EngineForm, DispatchRules) {
  ASSERT_NO_FATAL_FAILURE(Start({{4, 40}}));
  // A digit marks the line status until the digit queue is reset.
  ext(0)->status.digitEnable = 1;
  Dispatch(0, {hapi::HAPI_MSG_DIGIT, 0, 0, 5, 0});
  EXPECT_NE(ext(0)->status.lineStatus & 0x40, 0);
  KlQueue_ResetDtmfQueue(core(), 0);
  EXPECT_EQ(ext(0)->status.lineStatus & 0x40, 0);

  // A user tone whose action is 3 is taken for a fax tone.
  Events(1);
  ext(1)->usrTones[0] = {0, {0, 3, 1}};
  ext(1)->op.moniMask = 0x0100;
  Dispatch(1, {hapi::HAPI_MSG_TONE, 0, 0, 300, 15});
  EXPECT_EQ(Events(1), (std::vector<std::pair<USHORT, USHORT>>{{EVT_MON_FAX, 0}}));

  // The last chunk of a dial is only marked done; the scheduler ends the dial.
  {
    KlIsrLock lock(core());
    ext(2)->status.state = CHST_DIAL;
    ext(2)->status.funcCode = 5;
    ext(2)->op.dspOp = 3;
  }
  Dispatch(2, {hapi::HAPI_MSG_DIALED, 0, 0, 0, 0});
  EXPECT_EQ(ext(2)->op.dspOp, 4);
  EXPECT_EQ(ext(2)->status.state, CHST_DIAL);
  EXPECT_TRUE(Events(2).empty());
  ServeRecord(2);
  EXPECT_EQ(ext(2)->status.state, CHST_IDLE);
  EXPECT_EQ(Events(2), (std::vector<std::pair<USHORT, USHORT>>{{EVT_DIALED, 0}}));
}

TEST_F(EngineForm, TheSchedulerServesOneRecordPerPassAndEveryRecordsData) {
  ASSERT_NO_FATAL_FAILURE(Start({{4, 40}, {4, 40}}));  // 8 channels, a board-level record each
  const ULONG records = KlChannelCount(core());
  ASSERT_EQ(records, 10u);
  const ULONG first = core()->schedChannel;
  for (ULONG pass = 1; pass <= 12; ++pass) {
    ext(3)->op.bufRequest = 2;  // a flush request of an idle channel: taken, nothing to write
    KlSchedul_RecordPass(core());
    EXPECT_EQ(core()->schedChannel, (first + pass) % records);
    EXPECT_EQ(ext(3)->op.bufRequest, 0) << "every record's data step runs each pass";
  }
}

// A volume outside -70..24 dB is ignored; one inside it is kept and sent.
TEST_F(EngineForm, AVolumeOutOfRangeChangesNothing) {
  ASSERT_NO_FATAL_FAILURE(Start({{4, 40}}));
  auto volume = [&](SHORT db) {
    std::vector<uint8_t> b(6, 0);
    const USHORT words[3] = {1, KLSET_VOLUME, USHORT(db)};
    std::memcpy(b.data(), words, sizeof words);
    return Control(IOCTL_KLDSP_L_SET, b);
  };
  const CHAR before = ext(1)->op.volume;
  EXPECT_EQ(volume(30), STATUS_SUCCESS);
  EXPECT_TRUE(Sent(0, 1).empty());
  EXPECT_EQ(ext(1)->op.volume, before);
  EXPECT_EQ(volume(6), STATUS_SUCCESS);
  EXPECT_EQ(Sent(0, 1), (std::vector<Command>{{hapi::HAPI_CODEC_GAIN, 1, 6}}));
  EXPECT_EQ(ext(1)->op.volume, 6);
}

struct WatchdogCase {
  const char* name;
  UCHAR pending;
  ULONG ageMs;
  USHORT termCode, termValue;
  std::vector<std::pair<USHORT, USHORT>> events;
  std::vector<Command> sent;
  UCHAR pendingAfter;
  uint16_t statusWord;  // the DSP channel status word after (0: not written)
};

TEST_F(EngineForm, TheWatchdogEndsOrRepeatsACommandWithoutAnswer) {
  ASSERT_NO_FATAL_FAILURE(Start({{4, 40}}));
  const WatchdogCase cases[] = {
      {"hook change", 1, 150, 0, 0, {{EVT_COMMAND_TIMEOUT, 1}}, {}, 0, 0},
      {"hook change with an end held", 1, 150, EVT_LOOP_STOP, 3, {{EVT_LOOP_STOP, 3}}, {}, 0, 0},
      {"record start", 4, 150, 0, 0, {}, {{hapi::HAPI_RECORD_START, 0, 0}}, 4, 0},
      {"play start", 5, 150, 0, 0, {}, {{hapi::HAPI_PLAY_DATA, 0, 600}}, 5, 0},
      {"record data", 7, 150, 0, 0, {}, {}, 7, hapi::channelStatusValue(600, 0)},
      {"stop", 6, 150, 0, 0, {}, {}, 6, 0},
      {"within 100 ms", 5, 20, 0, 0, {}, {}, 5, 0},
  };
  const ULONG ch = 1;
  for (const WatchdogCase& c : cases) {
    SCOPED_TRACE(c.name);
    PKL_CHANNEL_RECORD rec = KlChanRec(core(), ch);
    KeClearEvent(&rec->doneEvent);
    board(0).dsp(1).writeWord(hapi::channelStatusWord(ch), 0);
    {
      KlIsrLock lock(core());
      ext(ch)->status.state = c.pending == 1 ? CHST_HOOK : CHST_IDLE;
      ext(ch)->op.termCode = c.termCode;
      ext(ch)->op.termValue = c.termValue;
      core()->pendingOp[ch] = c.pending;
      AgeCommandTimer(ch, c.ageMs);
    }
    ServeRecord(ch);
    EXPECT_EQ(Events(ch), c.events);
    auto sent = Sent(0, ch);
    if (!sent.empty() && sent[0][0] == hapi::HAPI_RECORD_START) sent[0][1] = sent[0][2] = 0;  // its options
    EXPECT_EQ(sent, c.sent);
    EXPECT_EQ(core()->pendingOp[ch], c.pendingAfter);
    EXPECT_EQ(board(0).dsp(1).readWord(hapi::channelStatusWord(ch)), c.statusWord);
    if (c.pending == 1) {
      EXPECT_EQ(KeReadStateEvent(&rec->doneEvent), 1) << "the waiting hook request goes on";
      EXPECT_EQ(ext(ch)->status.state, CHST_IDLE);
    }
    KlWithIsrLock(core(), [&] { core()->pendingOp[ch] = 0; });
  }
}

}  // namespace
}  // namespace isa_testing
