// The termination rules as tables: time and digit conditions, and the
// verdicts on the DSP's line, tone, activity and connect messages.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "klcore/kl_term.h"
#include "klcore/kl_term_rules.h"
#include "kldsp/kldsp_events.h"
#include "kldsp/kldsp_status.h"

namespace {

// A character's position here is its bit number in DigitMask: 'D' is bit 0, '1' to '9' are bits 1
// to 9, '0' is bit 10, '*' 11, '#' 12 and 'A' to 'C' 13 to 15. The sixteen characters fill a
// USHORT, so reordering them changes what every mask row means.
constexpr char kDigitMap[] = "D1234567890*#ABC";

// Rows that expect no end stop after `fired`; aggregate initialisation leaves their code, count
// and value 0, and the test does not compare those.
struct ConditionCase {
  const char* name;
  const char* digits;
  // Index of the first digit still to be looked at. With "#1" and 1, the '#' was passed over
  // earlier, so it no longer ends the collection although it is the term digit.
  ULONG scanned;
  UCHAR maxDigits;
  UCHAR termDigit;
  USHORT mask;  // DigitMask; DigitMaskOn set when not 0
  // In seconds, while the elapsed times are in milliseconds: with 3, a gap of 5000 - 1500 = 3500
  // ms ends the collection and 4000 - 1500 = 2500 ms does not.
  UCHAR digitTime;
  // With bit 0x04 the inter-digit time does not run before the first digit: 60 seconds without one
  // end nothing. Without the bit, 3001 ms from the start are enough for a limit of 3.
  UCHAR startControl;
  USHORT maxTime;
  ULONG elapsedMs;
  ULONG lastDigitMs;
  bool fired;
  USHORT code;
  // Digits up to and including the one that ended the collection, so "95" with both digits in the
  // mask gives 1. An end by time counts all digits present and has value 0.
  USHORT count;
  USHORT value;
};

// Builds a DigitMask from the characters that shall end a collection: "59" gives bits 5 and 9,
// 0x0220. Each character must occur in kDigitMap, because strchr's result is used unchecked;
// letters are therefore given in upper case.
USHORT MaskOf(const char* chars) {
  USHORT m = 0;
  for (const char* c = chars; *c; ++c) m |= USHORT(1u << (std::strchr(kDigitMap, *c) - kDigitMap));
  return m;
}

class Conditions : public ::testing::TestWithParam<ConditionCase> {};

TEST_P(Conditions, EndCollectionAsTheBlockSays) {
  const ConditionCase& c = GetParam();
  KLDSP_TERM_BLOCK term = {};
  term.MaxDigits = c.maxDigits;
  term.TermDigit = c.termDigit;
  term.DigitMask = c.mask;
  term.DigitMaskOn = c.mask != 0;
  term.DigitTime = c.digitTime;
  term.StartControl = c.startControl;
  term.MaxTime = c.maxTime;
  KL_TERM_INPUT in = {};
  in.term = &term;
  in.digits = reinterpret_cast<const UCHAR*>(c.digits);
  in.digitCount = ULONG(std::strlen(c.digits));
  in.digitScan = c.scanned;
  in.digitMap = kDigitMap;
  in.elapsedMs = c.elapsedMs;
  in.lastDigitMs = c.lastDigitMs;
  KL_TERM_RESULT r = KlTermRule_Conditions(in);
  EXPECT_EQ(bool(r.fired), c.fired);
  if (c.fired) {
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.count, c.count);
    EXPECT_EQ(r.value, c.value);
  }
  // The scan position moves to the end of the digits even when an earlier one fired: "3#" ends at
  // its first digit, yet 2 is expected here.
  EXPECT_EQ(r.digitScan, std::strlen(c.digits));
}

// Several rows come in pairs on either side of a limit, such as 5000 and 4999 ms for a MaxTime of
// 5. Between mask and term digit the earlier digit wins, not the kind of rule: "3#" ends by the
// mask, "#3" by the term digit. The row names become test names, so they must be unique and made
// of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Table, Conditions,
    ::testing::Values(
        ConditionCase{"MaxDigits", "1234", 0, 4, 0, 0, 0, 0, 0, 100, 90, true, EVT_MAXDIGITS, 4, '4'},
        ConditionCase{"MaxDigitsNotYet", "123", 0, 4, 0, 0, 0, 0, 0, 100, 90, false},
        ConditionCase{"TermDigitBeforeMax", "12#", 0, 4, '#', 0, 0, 0, 0, 100, 90, true, EVT_TERMDIGIT, 3, '#'},
        ConditionCase{"AnyDigit", "7", 0, 0, '@', 0, 0, 0, 0, 100, 90, true, EVT_TERMDIGIT, 1, '7'},
        ConditionCase{"MaskInArrivalOrder", "95", 0, 0, 0, MaskOf("59"), 0, 0, 0, 100, 90, true, EVT_DIGITMASK, 1, '9'},
        ConditionCase{"MaskMatchesLowerCaseLetters", "1a", 0, 0, 0, MaskOf("A"), 0, 0, 0, 100, 90, true, EVT_DIGITMASK,
                      2, 'a'},
        ConditionCase{"MaskBeforeTermDigit", "3#", 0, 0, '#', MaskOf("3"), 0, 0, 0, 100, 90, true, EVT_DIGITMASK, 1,
                      '3'},
        ConditionCase{"TermDigitBeforeMask", "#3", 0, 0, '#', MaskOf("3"), 0, 0, 0, 100, 90, true, EVT_TERMDIGIT, 1,
                      '#'},
        ConditionCase{"OnlyNewDigitsAreScanned", "#1", 1, 0, '#', 0, 0, 0, 0, 100, 90, false},
        ConditionCase{"InterDigit", "12", 0, 0, 0, 0, 3, 0, 0, 5000, 1500, true, EVT_INTERDIGIT, 2, 0},
        ConditionCase{"InterDigitNotYet", "12", 0, 0, 0, 0, 3, 0, 0, 4000, 1500, false},
        ConditionCase{"InterDigitWaitsForFirstDigit", "", 0, 0, 0, 0, 3, 0x04, 0, 60000, 0, false},
        ConditionCase{"InterDigitWithoutStartControl", "", 0, 0, 0, 0, 3, 0, 0, 3001, 0, true, EVT_INTERDIGIT, 0, 0},
        ConditionCase{"MaxTime", "12", 0, 6, 0, 0, 0, 0, 5, 5000, 100, true, EVT_MAXTIME, 2, 0},
        ConditionCase{"MaxTimeNotYet", "", 0, 6, 0, 0, 0, 0, 5, 4999, 0, false}),
    [](const ::testing::TestParamInfo<ConditionCase>& i) { return std::string(i.param.name); });

// ---- Event verdicts ------------------------------------------------------------

struct EventCase {
  const char* name;
  UCHAR state;
  UCHAR funcCode;
  UCHAR cpmMode;  // term block CpmMode
  UCHAR cpmModeSet;
  // Bits that let a message end the operation, whereas moniMask and eventMask only let it be
  // reported. Busy tone 253 needs 0x0020 here to end a call, but 0x0001 in moniMask to be reported
  // on an idle channel.
  USHORT termMask;
  USHORT moniMask;
  USHORT eventMask;
  USHORT message;
  // Its meaning depends on the message: the tone's name for 0x1410, the kind of connect for
  // 0x2505, a duration for 0x1810.
  USHORT p1;
  ULONG verdict;
  USHORT code;
  USHORT value;
  // Expected in the call result, apart from the returned value. Some ends of analysis leave it 0:
  // a dial tone returns 136 but writes neither cpm_term nor sub_term.
  UCHAR cpmTerm;
  UCHAR subTerm;
};

class Events : public ::testing::TestWithParam<EventCase> {};

TEST_P(Events, GiveTheirVerdict) {
  const EventCase& c = GetParam();
  // Zeroed for each row, so an expected 0 in cpmResult also shows that the rule left the call
  // result alone.
  KL_CHANNEL_EXT ext = {};
  ext.status.state = c.state;
  ext.status.funcCode = c.funcCode;
  ext.status.eventMask = c.eventMask;
  ext.term.CpmMode = c.cpmMode;
  ext.term.TermMask = c.termMask;
  ext.op.cpmModeSet = c.cpmModeSet;
  ext.op.moniMask = c.moniMask;
  ext.op.cpmTimeout = 4;
  KL_EVENT_CONTEXT ec = {};
  // With the switch on, tone 283 is reported as EVT_RECOFFHOOK without any mask bit; a separate
  // test below covers the switch off.
  ec.receiveOffHookSwitch = 1;
  ec.playMonitoring = 0xFFFF;
  KL_EVENT_RESULT r = KlTermRule_Event(&ext, ec, c.message, c.p1, 0);
  EXPECT_EQ(r.verdict, c.verdict);
  EXPECT_EQ(r.code, c.code);
  EXPECT_EQ(r.value, c.value);
  EXPECT_EQ(ext.cpmResult.cpm_term, c.cpmTerm);
  EXPECT_EQ(ext.cpmResult.sub_term, c.subTerm);
}

// One-letter names keep the rows short: N gives no event, E reports one while the operation goes
// on, T ends the operation.
constexpr ULONG N = KL_TERM_VERDICT_NONE, E = KL_TERM_VERDICT_EVENT, T = KL_TERM_VERDICT_TERMINATE;

// The same message is repeated under different states and masks, since these decide the verdict.
// Connect kind 2 ends a call as EVT_CPM_STOP with value 10, but ends a play in mode 1 as
// EVT_LOOP_STOP with value 2. A silence of 300 is reported as 30 on an idle channel, while in
// analysis the value is the fixed 134.
INSTANTIATE_TEST_SUITE_P(
    Table, Events,
    ::testing::Values(
        EventCase{"BusyInAnalysis", CHST_CALL, 7, 2, 2, 0x0020, 0, 0, 0x1410, 253, T, EVT_CPM_STOP, 7, 7, 129},
        EventCase{"TrunkBusyInAnalysis", CHST_CALL, 7, 2, 2, 0x0100, 0, 0, 0x1410, 255, T, EVT_CPM_STOP, 7, 7, 130},
        EventCase{"BusyMonitored", CHST_IDLE, 0, 0, 1, 0, 0x0001, 0, 0x1410, 253, E, EVT_MON_BUSY, 0, 0, 0},
        EventCase{"BusyUnwatched", CHST_IDLE, 0, 0, 0, 0, 0, 0, 0x1410, 253, N, 0, 0, 0, 0},
        EventCase{"SitInAnalysis", CHST_CALL, 7, 2, 2, 0x0800, 0, 0, 0x1410, 284, T, EVT_CPM_STOP, 11, 11, 0},
        EventCase{"SitMonitored", CHST_IDLE, 0, 0, 0, 0, 0x0080, 0, 0x1410, 285, E, EVT_MON_SIT, 0, 0, 0},
        EventCase{"FaxInAnalysis", CHST_CALL, 7, 2, 2, 0x0200, 0, 0, 0x1410, 258, T, EVT_CPM_STOP, 147, 18, 147},
        EventCase{"DialToneInAnalysis", CHST_CALL, 7, 2, 2, 0x0010, 0, 0, 0x1410, 250, T, EVT_CPM_STOP, 136, 0, 0},
        EventCase{"DialToneMonitored", CHST_IDLE, 0, 0, 0, 0, 0x0004, 0, 0x1410, 251, E, EVT_MON_DIAL, 0, 0, 0},
        EventCase{"ReceiveOffHook", CHST_IDLE, 0, 0, 0, 0, 0, 0, 0x1410, 283, E, EVT_RECOFFHOOK, 0, 0, 0},
        EventCase{"ConnectCadenceBreak", CHST_CALL, 7, 2, 2, 0x0200, 0, 0, 0x2505, 1, T, EVT_CPM_STOP, 10, 10, 153},
        EventCase{"ConnectLoop", CHST_CALL, 7, 2, 2, 0x0200, 0, 0, 0x2505, 2, T, EVT_CPM_STOP, 10, 10, 151},
        EventCase{"ConnectMachine", CHST_CALL, 7, 2, 2, 0x0200, 0, 0, 0x2505, 4, T, EVT_CPM_STOP, 10, 10, 149},
        EventCase{"ConnectFax", CHST_CALL, 7, 2, 2, 0x0200, 0, 0, 0x2505, 18, T, EVT_CPM_STOP, 10, 18, 147},
        EventCase{"ConnectOnLoopDropOnly", CHST_CALL, 7, 2, 2, 0x0001, 0, 0, 0x2505, 2, T, EVT_CPM_STOP, 10, 10, 151},
        EventCase{"ConnectUnwatched", CHST_CALL, 7, 2, 2, 0, 0, 0, 0x2505, 3, N, 0, 0, 0, 0},
        EventCase{"ConnectLoopOutsideCpmIsLoopOff", CHST_PLAY_FILE, 2, 1, 1, 0x0001, 0, 0, 0x2505, 2, T, EVT_LOOP_STOP,
                  2, 0, 0},
        EventCase{"LoopStop", CHST_PLAY_FILE, 2, 1, 1, 0x0001, 0, 0x01, 0x1609, 0, T, EVT_LOOP_STOP, 0, 0, 0},
        EventCase{"LoopDropEvent", CHST_IDLE, 0, 0, 0, 0, 0, 0x01, 0x1609, 5, E, EVT_LOOP_DROP, 5, 0, 0},
        EventCase{"LoopOffInWink", CHST_WINK, 8, 0, 0, 0, 0, 0x01, 0x1609, 0, N, 0, 0, 0, 0},
        EventCase{"LoopOn", CHST_IDLE, 0, 0, 0, 0, 0, 0x40, 0x1608, 3, E, EVT_LOOP_ON, 3, 0, 0},
        EventCase{"RingEndsAnalysis", CHST_CALL, 7, 2, 2, 0x0002, 0, 0x02, 0x160B, 0, T, EVT_CPM_STOP, 2, 0, 0},
        EventCase{"RingEvent", CHST_IDLE, 0, 0, 0, 0, 0, 0x02, 0x160B, 0, E, EVT_RINGS, 0, 0, 0},
        EventCase{"SilenceInAnalysis", CHST_CALL, 7, 2, 2, 0x0004, 0, 0, 0x1810, 300, T, EVT_CPM_STOP, 134, 0, 0},
        EventCase{"SilenceEvent", CHST_IDLE, 0, 0, 0, 0, 0, 0, 0x1810, 300, E, EVT_MON_SILENCE, 30, 0, 0},
        EventCase{"NoiseInAnalysis", CHST_CALL, 7, 2, 2, 0x0008, 0, 0, 0x1812, 500, T, EVT_CPM_STOP, 135, 0, 0},
        EventCase{"NoiseLimitDuringPlay", CHST_PLAY_FILE, 2, 0, 0, 0, 0, 0, 0x1813, 0, T, EVT_MAX_NOISE, 0, 0, 0},
        EventCase{"NoiseLimitIdle", CHST_IDLE, 0, 0, 0, 0, 0, 0, 0x1813, 0, N, 0, 0, 0, 0},
        EventCase{"OffHookDone", CHST_HOOK, 4, 0, 0, 0, 0, 0, 0x1600, 0, T, EVT_OFFHOOK, 0, 0, 0},
        EventCase{"OnHookDone", CHST_HOOK, 6, 0, 0, 0, 0, 0, 0x1601, 0, T, EVT_ONHOOK, 0, 0, 0},
        EventCase{"OffHookOfCallString", CHST_CALL, 4, 2, 0, 0, 0, 0, 0x1600, 0, N, 0, 0, 0, 0},
        EventCase{"WinkDone", CHST_WINK, 8, 0, 0, 0, 0, 0, 0x1602, 0, T, EVT_WINKDONE, 0, 0, 0},
        EventCase{"ReversalMonitored", CHST_IDLE, 0, 0, 0, 0, 0x0400, 0, 0x160A, 1, E, EVT_REVERSAL, 1, 0, 0},
        EventCase{"UnknownMessage", CHST_IDLE, 0, 0, 0, 0, 0xFFFF, 0xFFFF, 0x1234, 0, N, 0, 0, 0, 0}),
    [](const ::testing::TestParamInfo<EventCase>& i) { return std::string(i.param.name); });

// The count lives in the channel extension, so one extension serves all four calls. The limit
// comes from cpmTimeout: ringbacks 1 to 3 give no verdict and the fourth ends the call as not
// answered.
TEST(EventRules, RingbacksEndAnalysisAtTheCountAndRestartTheTimer) {
  KL_CHANNEL_EXT ext = {};
  ext.status.state = CHST_CALL;
  ext.status.funcCode = 7;
  ext.term.CpmMode = 2;
  ext.term.TermMask = 0x0400;
  ext.op.cpmTimeout = 4;
  KL_EVENT_CONTEXT ec = {};
  for (int i = 1; i <= 4; ++i) {
    // Set again before each call, so that every ringback is judged in analysis whatever the call
    // before left in this field.
    ext.op.cpmModeSet = 2;
    KL_EVENT_RESULT r = KlTermRule_Event(&ext, ec, 0x1410, 254, 0);
    // The restart is asked for on the ending ringback too, so a caller has to look at the verdict
    // as well.
    EXPECT_TRUE(r.restartTimer);
    EXPECT_EQ(USHORT(ext.op.ringbackCount), i);
    EXPECT_EQ(r.verdict, i < 4 ? KL_TERM_VERDICT_NONE : KL_TERM_VERDICT_TERMINATE) << i;
  }
  EXPECT_EQ(ext.cpmResult.cpm_term, KL_CPM_NO_ANSWER);
  EXPECT_TRUE(ext.status.lineStatus & 0x04);
}

// Outside analysis a ringback is still counted and reported, but asks for no timer restart;
// otherwise each ring would push back the record's time limit.
TEST(EventRules, AMonitoredRingbackKeepsARecordsTimeRunning) {
  KL_CHANNEL_EXT ext = {};
  ext.status.state = CHST_REC_FILE;
  ext.status.funcCode = 1;
  ext.op.moniMask = 0x0020;
  KL_EVENT_CONTEXT ec = {};
  KL_EVENT_RESULT r = KlTermRule_Event(&ext, ec, 0x1410, 254, 0);
  EXPECT_EQ(r.verdict, KL_TERM_VERDICT_EVENT);
  EXPECT_EQ(r.code, EVT_MON_RINGBACK);
  EXPECT_FALSE(r.restartTimer);
  EXPECT_EQ(USHORT(ext.op.ringbackCount), 1);
}

// ToneDuration serves here as the number of detections needed. The first two return an event with
// queueCode 0 and leave the record waiting; the third queues EVT_VOICE_RECORD and starts it.
TEST(EventRules, VoiceStartsAnArmedRecordOnItsThirdDetection) {
  KL_CHANNEL_EXT ext = {};
  ext.status.state = CHST_REC_FILE_WAIT;
  ext.status.funcCode = 1;
  ext.term.StartControl = 0x10 | 0x02;
  ext.term.ToneDuration = 3;
  KL_EVENT_CONTEXT ec = {};
  for (int i = 1; i <= 3; ++i) {
    KL_EVENT_RESULT r = KlTermRule_Event(&ext, ec, 0x1812, 400, 0);
    EXPECT_EQ(r.verdict, KL_TERM_VERDICT_EVENT);
    EXPECT_EQ(r.queueCode, i < 3 ? 0 : EVT_VOICE_RECORD) << i;
  }
  EXPECT_EQ(ext.status.state, CHST_REC_FILE);
  EXPECT_EQ(ext.op.bufRequest, 4);
  // Only the voice-arming bit 0x10 is cleared, so later noise does not start the record again; the
  // unrelated bit 0x02 has to survive.
  EXPECT_EQ(ext.term.StartControl, 0x02);
}

// Bit 0x20 arms the start by loop current. One loop-on message is enough, and it needs no bit 0x40
// in eventMask, unlike the plain loop-on event in the table.
TEST(EventRules, LoopCurrentStartsALoopArmedRecord) {
  KL_CHANNEL_EXT ext = {};
  ext.status.state = CHST_REC_STREAM_WAIT;
  ext.term.StartControl = 0x20;
  KL_EVENT_CONTEXT ec = {};
  KL_EVENT_RESULT r = KlTermRule_Event(&ext, ec, 0x1608, 0, 0);
  EXPECT_EQ(r.queueCode, EVT_LOOPON_RECORD);
  EXPECT_EQ(ext.status.state, CHST_REC_STREAM);
}

// For a play in mode 1 the second argument decides the options, which differ from the block's own
// 0x00FF. The flag is written on both paths, as the second call turns it back to FALSE. A call
// string in mode 2 gets its TermMask unchanged, even with the argument at 1.
TEST(EventRules, PlayMonitoringOnePutsAPlayIntoAnalysis) {
  KL_CHANNEL_EXT ext = {};
  ext.status.state = CHST_PLAY_FILE;
  ext.status.funcCode = 2;
  ext.term.CpmMode = 1;
  ext.term.TermMask = 0x00FF;
  BOOLEAN analysis = FALSE;
  EXPECT_EQ(KlTermRule_CpmOptions(&ext, 1, &analysis), 0x1131);
  EXPECT_TRUE(analysis);
  EXPECT_EQ(KlTermRule_CpmOptions(&ext, 0, &analysis), 0x0001);
  EXPECT_FALSE(analysis);
  ext.status.funcCode = 7;
  ext.term.CpmMode = 2;
  ext.term.TermMask = 0x1234;
  EXPECT_EQ(KlTermRule_CpmOptions(&ext, 1, &analysis), 0x1234);
}

// The zeroed event context has the switch off, so tone 283 takes the loop-drop path and is
// reported under eventMask bit 0x01, as message 0x1609 is in the table.
TEST(EventRules, ReceiveOffHookIsALoopDropWhenTheSwitchIsOff) {
  KL_CHANNEL_EXT ext = {};
  ext.status.eventMask = 0x01;
  KL_EVENT_CONTEXT ec = {};
  KL_EVENT_RESULT r = KlTermRule_Event(&ext, ec, 0x1410, 283, 0);
  EXPECT_EQ(r.code, EVT_LOOP_DROP);
}

}  // namespace
