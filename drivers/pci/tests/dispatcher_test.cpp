// The message dispatcher, one table of DSP messages and what each does to the
// channel: events, digits, state, reply tables, commands sent back. The
// termination logic, call progress and the data path are stood in for by
// recording doubles (weak, so the real modules replace them once linked).
#include <chrono>
#include <cstring>
#include <functional>
#include <thread>
#include <tuple>

#include "klcore/kl_cmd.h"
#include "klcore/kl_cpm_mode.h"
#include "klcore/kl_term.h"
#include "kldsp/kldsp_events.h"
#include "kldsp/kldsp_status.h"
#include "sim_board.h"

namespace {

// Feeds DSP messages to the dispatcher and compares what they leave behind: queued events,
// buffered digits, channel fields, commands taken by the simulated DSPs and calls into the
// doubles. The doubles share the global g, which records their arguments and also supplies the
// verdict that the condition double returns. A table of cases runs row by row, each on a freshly
// set up board with g cleared. Sequences that need several messages or words in DSP memory have
// tests of their own.
struct Recorded {
  std::vector<std::tuple<ULONG, USHORT, USHORT>> terminate, media;
  std::vector<std::tuple<USHORT, USHORT, USHORT>> conditions;  // message code, p1, p2
  ULONG verdict = KL_TERM_VERDICT_NONE;
  USHORT verdictCode = 0, verdictValue = 0;
  std::vector<USHORT> dataIn, dataOut, callerIdData;  // message codes handed on
};
Recorded g;

}  // namespace

// The doubles stand outside the unnamed namespace because a weak symbol needs external linkage to
// give way to a strong definition of the same function.
__attribute__((weak)) VOID KlTerm_Terminate_Locked(PKL_CONFIG_INFO, ULONG channel, USHORT code, USHORT value) {
  g.terminate.emplace_back(channel, code, value);
}
__attribute__((weak)) VOID media_terminate_Locked(PKL_CONFIG_INFO, ULONG channel, USHORT code, USHORT value) {
  g.media.emplace_back(channel, code, value);
}
// Records the condition as the dispatcher passes it, after any substitution. A received 0x1410
// with p1 = 253 can therefore show up here as 0x1608 with p1 = 0.
__attribute__((weak)) ULONG KlTerm_Event_TermCondition_Locked(PKL_CONFIG_INFO, ULONG, USHORT messageCode, USHORT p1,
                                                              USHORT p2, PUSHORT code, PUSHORT value) {
  g.conditions.emplace_back(messageCode, p1, p2);
  *code = g.verdictCode;
  *value = g.verdictValue;
  return g.verdict;
}
__attribute__((weak)) BOOLEAN KlCpm_UpdateCPMmode_Locked(PKL_CONFIG_INFO, ULONG) { return TRUE; }
__attribute__((weak)) VOID KlHw_RecordDataIn(PKL_CONFIG_INFO, ULONG, const USHORT message[5], ULONG) {
  g.dataIn.push_back(message[0]);
}
__attribute__((weak)) VOID KlHw_PlayDataOut(PKL_CONFIG_INFO, ULONG, const USHORT message[5], ULONG) {
  g.dataOut.push_back(message[0]);
}
__attribute__((weak)) VOID KlHw_ReadCallerIdData(PKL_CONFIG_INFO, ULONG, const USHORT message[5], ULONG) {
  g.callerIdData.push_back(message[0]);
}

namespace zrpci_testing {
namespace {

using Term = std::tuple<ULONG, USHORT, USHORT>;
using Cond = std::tuple<USHORT, USHORT, USHORT>;

// The three event fields that the cases compare. The defaulted operator lets whole vectors of them
// be compared with ==.
struct Ev {
  USHORT code, value, value2;
  bool operator==(const Ev&) const = default;
};

class Dispatcher : public SimBoard {
 public:
  void SetUp() override {
    // g outlives the fixture object, so without this reset a case would see the verdict and the
    // recorded calls of the case before it.
    g = Recorded{};
    SetUpBoard();
    if (HasFatalFailure()) return;  // no board context to touch
    // The digit cases rely on this; "digits disabled" turns it off again for its own channel.
    for (ULONG ch = 0; ch <= 8; ++ch) ext(ch)->status.digitEnable = 1;
  }
  std::vector<Ev> EventsOf(ULONG ch) {
    std::vector<Ev> out;
    for (auto& e : Events(ch)) out.push_back({e.code, e.value, e.value2});
    return out;
  }
  // Takes the digits out through the driver's own dequeue call. The string is built from the
  // returned count, so it does not depend on a terminating 0 in buf.
  std::string Digits(ULONG ch) {
    UCHAR buf[KL_DIGIT_BUFFER] = {};
    ULONG n = KlQueue_DeqDtmf(ctx(), ch, buf, 0);
    return std::string(reinterpret_cast<char*>(buf), n);
  }
  // Commands the DSPs took with this code, once they took every command sent.
  std::vector<kl::sim::board::CommandRecord> Taken(USHORT code) {
    // Reading the log without this wait could miss a command that is still on its way to the
    // board.
    EXPECT_TRUE(CommandsTaken());
    return Commands(code);
  }
};

// One message and its whole expected outcome. The events, digits, terminate and conditions columns
// are compared for every row, so an empty one means that nothing of that kind may happen. Setup
// runs on the fresh board before the message and check runs after the four comparisons; either may
// be null.
struct Case {
  const char* name;
  std::function<void(Dispatcher&)> setup;
  ULONG channel;
  // Word 0 is the code, word 1 the channel on its own DSP, and words 3 and 4 are p1 and p2.
  // {0x1410, 1, 0, 253, 3} thus carries p1 = 253 and p2 = 3.
  std::vector<USHORT> message;
  std::vector<Ev> events;
  std::string digits;
  std::vector<Term> terminate;
  std::vector<Cond> conditions;
  std::function<void(Dispatcher&)> check;
};

const std::vector<Case>& Cases() {
  static const std::vector<Case> cases = {
      {"digit 0x0C is 'a'", nullptr, 1, {0x1110, 1, 0, 0x0C, 0}, {{EVT_DIGIT, 'a', 0}}, "a", {}, {}, nullptr},
      {"digit 0x0E is 'c'", nullptr, 1, {0x1110, 1, 0, 0x0E, 0}, {{EVT_DIGIT, 'c', 0}}, "c", {}, {}, nullptr},
      {"digit code masked", nullptr, 1, {0x1110, 1, 0, 0x1F, 0}, {{EVT_DIGIT, 'd', 0}}, "d", {}, {}, nullptr},
      {"digits disabled",
       [](Dispatcher& t) { t.ext(1)->status.digitEnable = 0; },
       1,
       {0x1110, 1, 0, 5, 0},
       {},
       "",
       {},
       {},
       nullptr},
      {"digit reported only",
       [](Dispatcher& t) { t.ext(1)->op.digitFlags = 0x02; },
       1,
       {0x1110, 1, 0, 11, 0},
       {{EVT_DIGIT, '#', 0}},
       "",
       {},
       {},
       nullptr},
      {"digit ends a call string",
       [](Dispatcher& t) {
         // With function code 7 in this state, a digit is neither queued nor reported. It ends the
         // call with EVT_CPM_STOP and the value 10, not with the digit 3 that was received.
         t.ext(2)->status.state = CHST_CALL;
         t.ext(2)->status.funcCode = 7;
       },
       2,
       {0x1110, 2, 0, 3, 0},
       {},
       "",
       {{2, EVT_CPM_STOP, 10}},
       {},
       nullptr},
      {"MF digit", nullptr, 0, {0x1111, 0, 0, 7, 0}, {{EVT_MFDIGIT, 7, 0}}, "", {}, {}, nullptr},
      {"unknown code", nullptr, 3, {0x4567, 3, 0, 0, 0}, {{EVT_UNKNOWN_MSG, 0x4567, 0}}, "", {}, {}, nullptr},
      {"0x1606 is unknown too", nullptr, 3, {0x1606, 3, 0, 0, 0}, {{EVT_UNKNOWN_MSG, 0x1606, 0}}, "", {}, {}, nullptr},
      {"flash", nullptr, 4, {0x160D, 0}, {{EVT_LOOPFLASH, 0, 0}}, "", {}, {}, nullptr},
      {"busy result becomes the configured loop message",
       [](Dispatcher& t) { t.ctx()->generalParams[43] = 0x1608; },
       1,
       {0x1410, 1, 0, 253, 3},
       {},
       "",
       {},
       {{0x1608, 0, 3}},
       [](Dispatcher& t) { EXPECT_EQ(t.ext(1)->lastTone, 253); }},
      {"no substitution during call progress",
       [](Dispatcher& t) {
         // The configured 0x1608 is present, but function code 7 keeps it from being used: the
         // result passes on as 0x1410 with p1 = 253. The case before sends the same message
         // without that function code and gets 0x1608 with p1 = 0.
         t.ctx()->generalParams[43] = 0x1608;
         t.ext(1)->status.funcCode = 7;
       },
       1,
       {0x1410, 1, 0, 253, 3},
       {},
       "",
       {},
       {{0x1410, 253, 3}},
       nullptr},
      {"user tone with an empty slot", nullptr, 1, {0x1410, 1, 0, 0, 15}, {}, "", {}, {}, nullptr},
      {"user tone event",
       [](Dispatcher& t) {
         // p2 counts user tones from 15, so 16 - 15 picks slot 1. A middle value of 0 in the inner
         // triple gives a plain tone event, and no termination condition is checked.
         t.ext(1)->usrTones[1] = {0, {0, 0, 1}};
       },
       1,
       {0x1410, 1, 0, 0, 16},
       {{EVT_UTONE_ON, 0, 0}},
       "",
       {},
       {},
       nullptr},
      {"user tone as busy",
       [](Dispatcher& t) {
         // A middle value of 2 makes the tone count as busy. The p1 = 0 of the message becomes
         // 253, as in the busy cases above, while 0x1410 and p2 = 15 pass through unchanged.
         t.ext(1)->usrTones[0] = {0, {0, 2, 2}};
       },
       1,
       {0x1410, 1, 0, 0, 15},
       {},
       "",
       {},
       {{0x1410, 253, 15}},
       nullptr},
      {"user tone as loop off",
       [](Dispatcher& t) {
         // A middle value of 4 changes the message code itself: 17 - 15 picks slot 2 and the
         // condition becomes 0x1609, still with p2 = 17.
         t.ext(1)->usrTones[2] = {0, {0, 4, 1}};
       },
       1,
       {0x1410, 1, 0, 0, 17},
       {},
       "",
       {},
       {{0x1609, 0, 17}},
       nullptr},
      {"user tone as digit",
       [](Dispatcher& t) {
         // A middle value of 5 turns the tone into the digit in the first value. 'D' is both
         // reported and buffered, as a digit from a 0x1110 message is.
         t.ext(1)->usrTones[0] = {0, {'D', 5, 1}};
       },
       1,
       {0x1410, 1, 0, 0, 15},
       {{EVT_DIGIT, 'D', 0}},
       "D",
       {},
       {},
       nullptr},
      {"user tone without flags",
       [](Dispatcher& t) {
         // The middle value is the 2 of the busy case, but the last value 4 has neither bit 0 nor
         // bit 1 set, and the tone then has no effect in any column.
         t.ext(1)->usrTones[0] = {0, {0, 2, 4}};
       },
       1,
       {0x1410, 1, 0, 0, 15},
       {},
       "",
       {},
       {},
       nullptr},
      {"line event verdict",
       [](Dispatcher& t) {
         // Set here and not earlier, since SetUp has just cleared g. An event verdict is queued
         // with the verdict's own code and value.
         g.verdict = KL_TERM_VERDICT_EVENT;
         g.verdictCode = EVT_RINGS;
         g.verdictValue = 2;
         t.ext(0)->status.eventMask = 0xFFFF;
       },
       0,
       {0x160B, 0, 0, 2, 0},
       {{EVT_RINGS, 2, 0}},
       "",
       {},
       {{0x160B, 2, 0}},
       nullptr},
      {"termination verdict keeps the call-progress result",
       [](Dispatcher&) {
         // A terminate verdict queues no event. The termination gets the whole value 0x0107, while
         // cpm_term keeps 7, its low byte.
         g.verdict = KL_TERM_VERDICT_TERMINATE;
         g.verdictCode = EVT_CPM_STOP;
         g.verdictValue = 0x0107;
       },
       5,
       {0x2505, 1, 0, 1, 0},
       {},
       "",
       {{5, EVT_CPM_STOP, 0x0107}},
       {{0x2505, 1, 0}},
       [](Dispatcher& t) { EXPECT_EQ(t.ext(5)->cpmResult.cpm_term, 7); }},
      {"voice stamps an armed record",
       [](Dispatcher& t) {
         // A waiting record gets its start time when the message fits StartControl, and 0x10 fits
         // voice, 0x1812. The next case sends 0x1608 in the same state and the time must stay 0.
         t.ext(1)->status.state = CHST_REC_FILE_WAIT;
         t.ext(1)->term.StartControl = 0x10;
       },
       1,
       {0x1812, 1, 0, 40, 0},
       {},
       "",
       {},
       {{0x1812, 40, 0}},
       [](Dispatcher& t) { EXPECT_NE(t.ext(1)->recordStartTime, 0u); }},
      {"loop on does not stamp a voice-armed record",
       [](Dispatcher& t) {
         t.ext(1)->status.state = CHST_REC_FILE_WAIT;
         t.ext(1)->term.StartControl = 0x10;
       },
       1,
       {0x1608, 1, 0, 0, 0},
       {},
       "",
       {},
       {{0x1608, 0, 0}},
       [](Dispatcher& t) { EXPECT_EQ(t.ext(1)->recordStartTime, 0u); }},
      {"whole dial string done",
       [](Dispatcher& t) {
         // dialPos has reached dialLen, 10 of 10, so 0x1604 ends the whole operation: the channel
         // goes idle, and EVT_DIALED is queued before EVT_IO_COMPLETED.
         t.ext(3)->status.state = CHST_DIAL;
         t.ext(3)->status.funcCode = 5;
         t.ext(3)->op.dialLen = 10;
         t.ext(3)->op.dialPos = 10;
       },
       3,
       {0x1604, 3},
       {{EVT_DIALED, 0, 0}, {EVT_IO_COMPLETED, 0, 0}},
       "",
       {},
       {},
       [](Dispatcher& t) {
         EXPECT_EQ(t.ext(3)->status.state, CHST_IDLE);
         EXPECT_EQ(t.ext(3)->op.dspOp, 4);
       }},
      {"a chunk of a longer dial string",
       [](Dispatcher& t) {
         // Only 56 of 100 are done, so the same 0x1604 ends just one chunk. dspOp still becomes 4,
         // but the state stays CHST_DIAL and no event is queued.
         t.ext(3)->status.state = CHST_DIAL;
         t.ext(3)->op.dialLen = 100;
         t.ext(3)->op.dialPos = 56;
       },
       3,
       {0x1604, 3},
       {},
       "",
       {},
       {},
       [](Dispatcher& t) {
         EXPECT_EQ(t.ext(3)->status.state, CHST_DIAL);
         EXPECT_EQ(t.ext(3)->op.dspOp, 4);
       }},
      {"call string dialled starts call progress",
       [](Dispatcher& t) {
         // In this state the end of dialling starts call progress, with no completion event.
         // ringbackCount begins at 3 so that the check can tell a real reset from a field that was
         // 0 anyway.
         t.ext(2)->status.state = CHST_CALL;
         t.ext(2)->op.ringbackCount = 3;
       },
       2,
       {0x1604, 2},
       {},
       "",
       {},
       {},
       [](Dispatcher& t) {
         EXPECT_EQ(t.ext(2)->op.cpmActive, 5);
         EXPECT_EQ(t.ext(2)->status.funcCode, 7);
         EXPECT_EQ(t.ext(2)->op.cpmMode, 2);
         EXPECT_EQ(USHORT(t.ext(2)->op.ringbackCount), 0);  // packed field: compare a copy
         auto c = t.Taken(hapi::HAPI_CPM);
         // A failed ASSERT leaves only this lambda, which is enough to keep c[0] from being read
         // on an empty list.
         ASSERT_EQ(c.size(), 1u);
         EXPECT_EQ(c[0].words, hapi::command(hapi::HAPI_CPM, 2, 1, 0));
       }},
      {"dial stopped",
       [](Dispatcher& t) { t.ctx()->pendingOp[4] = 6; },
       4,
       {0x1605, 0},
       {},
       "",
       {},
       {},
       [](Dispatcher& t) { EXPECT_EQ(t.ctx()->pendingOp[4], 0); }},
      {"media stopped ends a held termination",
       [](Dispatcher& t) {
         // With moreFlags at 2 the stop reply carries out the termination that was waiting for it.
         // moreFlags then moves to 4, and pendingOp is cleared as in the case before.
         t.ctx()->pendingOp[1] = 6;
         t.ext(1)->op.moreFlags = 2;
       },
       1,
       {0x8813, 1},
       {},
       "",
       {{1, 0, 0}},
       {},
       [](Dispatcher& t) {
         EXPECT_EQ(t.ctx()->pendingOp[1], 0);
         EXPECT_EQ(t.ext(1)->op.moreFlags, 4);
       }},
      {"beep done",
       [](Dispatcher& t) { t.ext(1)->op.mediaActive = 1; },
       1,
       {0x8815, 1},
       {},
       "",
       {},
       {},
       [](Dispatcher& t) { EXPECT_EQ(t.ext(1)->op.mediaActive, 3); }},
      {"single tone done",
       [](Dispatcher& t) {
         // Ten bytes of tone data are a single tone, so one done message ends the play.
         // CadenceStepFollowsAToneDone uses 54 bytes, where the same message may lead to a further
         // step.
         t.ext(1)->status.state = CHST_PLAY_TONE;
         t.ext(1)->term.MaxBytesLow = 10;
       },
       1,
       {0x8815, 1},
       {},
       "",
       {{1, EVT_TONEP_DONE, 0}},
       {},
       nullptr},
      {"record data ignored while terminating",
       [](Dispatcher& t) { t.ext(1)->op.moreFlags = 3; },
       1,
       {0x8811, 1},
       {},
       "",
       {},
       {},
       [](Dispatcher&) { EXPECT_TRUE(g.dataIn.empty()); }},
      {"record and play data handed on",
       nullptr,
       1,
       {0x8811, 1},
       {},
       "",
       {},
       {},
       [](Dispatcher& t) {
         // A second message within the case, so that the two lists together show that record data
         // goes to one handler and play data to the other.
         t.Dispatch(1, 1, {0x8810, 1});
         EXPECT_EQ(g.dataIn, std::vector<USHORT>{0x8811});
         EXPECT_EQ(g.dataOut, std::vector<USHORT>{0x8810});
       }},
      {"silence ends a record",
       [](Dispatcher& t) {
         t.ext(1)->silenceDetect = 1;
         t.ext(1)->status.funcCode = 1;
         t.ext(1)->status.state = CHST_REC_FILE;
       },
       1,
       {0x1811, 1},
       {},
       "",
       {},
       {},
       [](Dispatcher& t) {
         // The reason is kept in termCode, and moreFlags becomes 3, the value under which further
         // record data is dropped in "record data ignored while terminating".
         EXPECT_EQ(USHORT(t.ext(1)->op.termCode), EVT_MAX_SILENCE);
         EXPECT_EQ(t.ext(1)->op.moreFlags, 3);
         // This end goes through media_terminate_Locked. The empty terminate column checks that
         // KlTerm_Terminate_Locked is not called as well.
         EXPECT_EQ(g.media, (std::vector<Term>{{1, EVT_MAX_SILENCE, 0}}));
         auto c = t.Taken(hapi::HAPI_RECORD_STOP);
         ASSERT_EQ(c.size(), 1u);
         EXPECT_EQ(c[0].words[hapi::kParam1], 1);
       }},
      {"silence on a stream",
       [](Dispatcher& t) {
         // On a stream, silence is only reported: an event is queued and no termination is
         // expected.
         t.ext(1)->silenceDetect = 1;
         t.ext(1)->op.streamMode = 2;
       },
       1,
       {0x1811, 1},
       {{EVT_STREAM_SILENCE, 0, 0}},
       "",
       {},
       {},
       nullptr},
      {"silence ignored without detection",
       [](Dispatcher& t) { t.ext(1)->status.funcCode = 1; },
       1,
       {0x1811, 1},
       {},
       "",
       {},
       {},
       [](Dispatcher&) { EXPECT_TRUE(g.media.empty()); }},
      {"caller ID on a trunk without the option is ignored",
       [](Dispatcher& t) {
         // A caller ID is already in place, so the empty events and digits cannot be put down to
         // missing data. CallerIdSequence sends 0x1712 on a station line and gets both.
         t.ext(0)->callerId[0] = '1';
         t.ext(0)->callerIdCount = 1;
       },
       0,
       {0x1712, 0, 0, 0, 5},
       {},
       "",
       {},
       {},
       nullptr},
  };
  return cases;
}

TEST_F(Dispatcher, MessagesToEventsAndState) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    // gtest has already run SetUp once, so each row first takes down the board it finds and builds
    // a new one. Without this, channel state, queues and recorded calls would carry over from row
    // to row. The last board is left for gtest to take down.
    TearDown();
    SetUp();
    // A fatal failure inside SetUp returns only from SetUp, so the loop has to stop by itself. A
    // failed ASSERT in an earlier row's check stops it here too.
    if (HasFatalFailure()) return;
    if (c.setup) c.setup(*this);
    // Channels 4 to 7 are on DSP 2 and the others on DSP 1: channel 5 gives 2, channel 3 gives 1.
    Dispatch(c.channel, c.channel >= 4 && c.channel < 8 ? 2 : 1, c.message);
    EXPECT_EQ(EventsOf(c.channel), c.events);
    EXPECT_EQ(Digits(c.channel), c.digits);
    EXPECT_EQ(g.terminate, c.terminate);
    EXPECT_EQ(g.conditions, c.conditions);
    if (c.check) c.check(*this);
  }
}

TEST_F(Dispatcher, CallerIdSequence) {
  ext(6)->op.lineType = 1;      // a station line takes caller ID without the option
  hal().setWord(2, 164, 0x80);  // message type and length at word 4 + 64, + 65
  hal().setWord(2, 165, 12);
  // Word 4 is the start position 100, so the type is read at 100 + 64 = 164 and the length at 165,
  // the two words set above.
  Dispatch(6, 2, {0x1711, 2, 0, 0, 100});
  EXPECT_EQ(ext(6)->msgShort[0], 0x80);
  EXPECT_EQ(ext(6)->msgShort[1], 12);
  Dispatch(6, 2, {0x1710, 2, 0, 7, 100});
  EXPECT_EQ(g.callerIdData, std::vector<USHORT>{0x1710});
  std::memcpy(ext(6)->callerId, "5551234", 7);  // as the data path copies them
  ext(6)->callerIdCount = 7;
  Dispatch(6, 2, {0x1712, 2, 0, 0, 5});
  // The data message adds no event. EVT_CALLID_MSGLEN carries 12, the length read from the DSP,
  // and not the 7 characters collected; the 5 of the stop event is word 4 of its message.
  EXPECT_EQ(EventsOf(6),
            (std::vector<Ev>{{EVT_CALLID_START, 0x80, 12}, {EVT_CALLID_MSGLEN, 12, 0}, {EVT_CALLID_STOP, 5, 0}}));
  EXPECT_EQ(Digits(6), "5551234");
  // A start position outside the DSP's memory reads nothing.
  Dispatch(6, 2, {0x1711, 2, 0, 0, 0xFFF0});
  // 0xFFF0 + 64 is 0x10030, beyond a 16-bit address. The earlier 0x80 and the count of 7 must be
  // cleared, not left standing.
  EXPECT_EQ(ext(6)->msgShort[0], 0);
  EXPECT_EQ(ext(6)->callerIdCount, 0);
}

TEST_F(Dispatcher, PhoneSideLoopSwitchesTheDetectors) {
  ext(7)->op.lineType = 2;
  // Channel 7 is channel 3 of DSP 2, and the commands sent back must carry that same 3.
  Dispatch(7, 2, {0x1608, 3});
  Dispatch(7, 2, {0x1609, 3});
  // Pairs of command code and word 3, in sending order. The order is part of the check: 0x1701
  // comes first and last, with 1 both times, while the other three codes go from 1 to 0.
  std::vector<std::pair<USHORT, USHORT>> expected = {{0x1701, 1}, {0x1101, 1}, {0x1801, 1}, {0x1401, 1},
                                                     {0x1101, 0}, {0x1801, 0}, {0x1401, 0}, {0x1701, 1}};
  std::vector<std::pair<USHORT, USHORT>> got;
  ASSERT_TRUE(CommandsTaken());
  for (auto& c : board().log().commands()) {
    EXPECT_EQ(c.dsp, 2u);
    EXPECT_EQ(c.words[hapi::kChannel], 3);
    got.emplace_back(c.words[0], c.words[3]);
  }
  EXPECT_EQ(got, expected);
}

TEST_F(Dispatcher, RegisterRepliesFillTheirTablesAndReleaseTheirReader) {
  // Each word holds 0x4000 plus its distance from 131, so a table entry tells where it was read:
  // 0x4005 comes from word 136 and 0x4012 from word 149.
  for (USHORT i = 0; i < 40; ++i) hal().setWord(1, 131 + i, USHORT(0x4000 + i));
  // Awaited on channel 2: a reply of another code or channel fills its
  // table but releases nobody.
  ctx()->mailbox.awaitedCode = hapi::HAPI_LINE_REGS_GET;
  ctx()->mailbox.awaitedChannel = 2;
  PKEVENT reply = &KlChanRec(ctx(), 2)->replyEvent;
  Dispatch(2, 1, {hapi::HAPI_ACT_REGS_GET, 2});
  EXPECT_EQ(ctx()->actdTable[5], 0x4005);
  Dispatch(1, 1, {hapi::HAPI_LINE_REGS_GET, 1});
  EXPECT_EQ(KeReadStateEvent(reply), 0);
  Dispatch(2, 1, {hapi::HAPI_LINE_REGS_GET, 2});
  EXPECT_EQ(KeReadStateEvent(reply), 1);
  EXPECT_EQ(ctx()->pstnRegs[18], 0x4012);
  // The release also clears the awaited code, which is why every later step sets it again before
  // its reply.
  EXPECT_EQ(ctx()->mailbox.awaitedCode, 0);

  struct Reply {
    USHORT code;
    const USHORT* first;
    USHORT expected;
  };
  const Reply replies[] = {{0x1003, ctx()->genTable, 0x4000},   {0x1007, ctx()->genTable, 0x4000},
                           {0x1103, ctx()->dtmfRegs, 0x4000},   {0x1403, ctx()->toneRecord, 0x4000},
                           {0x8001, ctx()->codecTable, 0x4000}, {0x9001, ctx()->codecTable, 0x4000}};
  for (const Reply& r : replies) {
    SCOPED_TRACE(r.code);
    // Without the clear, the event left set by the previous reply would satisfy the check below.
    KeClearEvent(reply);
    ctx()->mailbox.awaitedCode = r.code;
    Dispatch(2, 1, {r.code, 2});
    EXPECT_EQ(KeReadStateEvent(reply), 1);
    EXPECT_EQ(r.first[0], r.expected);
  }
  KeClearEvent(reply);
  ctx()->mailbox.awaitedCode = 0x2001;
  Dispatch(2, 1, {0x2001, 2});
  EXPECT_EQ(KeReadStateEvent(reply), 1);
  // Word 147 is 16 past 131 and holds 0x4010, stored low byte first as 0x10, 0x40.
  EXPECT_EQ(std::memcmp(ctx()->oemText, "\x10\x40\x11\x40", 4), 0);  // words from 147 on
  // Sixteen words make 32 characters, and byte 32 is the terminator. A seventeenth word, 163,
  // would have put 0x20 there.
  EXPECT_EQ(ctx()->oemText[32], 0);
  KeClearEvent(reply);
  ctx()->mailbox.awaitedCode = 0x2006;
  // This reply carries its answer in the message itself, in words 3 and 4, and not in DSP memory.
  Dispatch(2, 1, {0x2006, 2, 0, 0x1234, 0x5678});
  EXPECT_EQ(KeReadStateEvent(reply), 1);
  EXPECT_EQ(ctx()->replyWord[0], 0x1234);
  EXPECT_EQ(ctx()->replyWord[1], 0x5678);
  for (ULONG ch = 0; ch <= 8; ++ch) EXPECT_TRUE(Events(ch).empty());
}

TEST_F(Dispatcher, CadenceStepFollowsAToneDone) {
  // The buffer also holds the progress of the play: word 26 selects the next step and word 0 tells
  // whether any repeats are left. The test writes both to move through the sequence.
  USHORT cadence[27] = {2, 2, 500, 0, 0, 0, 440, 10, 0, 0, 200, 620, 10, 0, 0, 300};
  ext(3)->bufAddress = cadence;
  ext(3)->bufCapacity = sizeof cadence;
  ext(3)->term.MaxBytesLow = 54;
  ext(3)->status.state = CHST_PLAY_TONE;
  cadence[26] = 1;  // the silence after tone 0 is next
  Dispatch(3, 1, {0x8815, 3});
  EXPECT_TRUE(g.terminate.empty());
  auto c = Taken(hapi::HAPI_TONE_PLAY);
  ASSERT_EQ(c.size(), 1u);
  // The silence is played as a five-word tone entry with only its last word set, the 500 from
  // cadence[2].
  EXPECT_EQ(c[0].table, (std::vector<uint16_t>{0, 0, 0, 0, 500}));
  cadence[0] = 0;  // used up
  Dispatch(3, 1, {0x8815, 3});
  EXPECT_EQ(g.terminate, (std::vector<Term>{{3, EVT_TONEP_DONE, 0}}));
}

}  // namespace
}  // namespace zrpci_testing
