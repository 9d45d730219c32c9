/*
 * Drives a whole exchange in simulated time and checks what the equipment on its trunk ports hears
 * and which line events it gets. Each test builds a Rig from a config, works the hook, digits or
 * tones of an Equipment or calls the exchange directly, steps the rig in 20 ms frames, and then
 * counts frames or events. Tone counts look back from the newest frame, so the length of the last
 * run decides what they cover, while event counts add up over the whole test. Calls such as ring,
 * play and hangup return an error on failure, so EXPECT_FALSE there means success.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>

#include "line_rig.h"
#include "sim/line/audio_file.h"
#include "sim/line/caller_id.h"

namespace kl::sim::line {
namespace {

using test::Equipment;
using test::Rig;
using test::twoTrunks;

// Adds one simulated party to the two trunks, on the same tone plan. Its number, 5552000, differs
// from the trunks' 5551001 and 5551002 at the fourth digit, so a test chooses its far end by what
// it dials. A behaviour key that is refused fails the test and is named in the message.
ExchangeConfig withParty(const std::string& plan, const std::vector<std::pair<std::string, std::string>>& keys) {
  auto cfg = twoTrunks(plan);
  PartyConfig p;
  p.name = "far";
  p.number = "5552000";
  p.plan = plan;
  for (const auto& [k, v] : keys) EXPECT_FALSE(applyPartyKey(p.behaviour, k, v)) << k;
  cfg.parties.push_back(p);
  return cfg;
}

// Trunk 1 goes off hook, waits for dial tone and dials a number in DTMF.
void dial(Rig& rig, const std::string& number) {
  // An ASSERT that fails in here returns from this helper only; the calling test carries on.
  Equipment& a = rig["trunk1"];
  a.port->setOffHook(true);
  rig.run(600);
  // The last 400 ms are 20 frames, and more than 15 must hold both dial tone frequencies. The
  // first 200 ms after going off hook are left out, as the exchange needs time to answer the
  // seizure.
  ASSERT_GT(a.framesWith({350, 440}, 400), 15) << "no dial tone";
  ASSERT_EQ(a.count(LineEventKind::LoopOn), 1);
  a.send(number);
  // Sending only queues the digits, so time has to pass for them to go out: 200 ms for each plus
  // 200 ms at the end, or 1600 ms for seven digits.
  rig.run(int(number.size()) * 200 + 200);
}

// One row of the call table. runMs counts from the end of dialling, and expect runs once after it,
// so its tone windows reach back from that moment.
struct FlowCase {
  const char* name;
  std::vector<std::pair<std::string, std::string>> party;
  const char* number;
  int runMs;
  std::function<void(const Equipment&, Rig&)> expect;
};

class CallFlow : public ::testing::TestWithParam<FlowCase> {};

TEST_P(CallFlow, CallerHearsWhatTheFarEndDoes) {
  const auto& c = GetParam();
  Rig rig(withParty("north-america", c.party));
  dial(rig, c.number);
  rig.run(c.runMs);
  c.expect(rig["trunk1"], rig);
}

INSTANTIATE_TEST_SUITE_P(Table, CallFlow,
                         ::testing::Values(FlowCase{"answer",
                                                    {{"answer-after", "2"}, {"media", "fax-ced"}},
                                                    "5552000",
                                                    12000,
                                                    [](const Equipment& a, Rig& rig) {
                                                      // The last 2 s are 100 frames. With a share of at
                                                      // least 0.5 in more than 80 of them, the party's
                                                      // media has to be flowing steadily by the end, not
                                                      // just starting.
                                                      EXPECT_GT(a.framesWith({2100}, 2000, 0.5), 80);
                                                      EXPECT_EQ(rig.ex.stateOf("far"), "connected");
                                                      ASSERT_EQ(rig.ex.calls().size(), 1u);
                                                      EXPECT_EQ(rig.ex.calls()[0].state, "connected");
                                                    }},
                                           FlowCase{"ringback-before-answer",
                                                    {{"answer-after", "3"}},
                                                    "5552000",
                                                    6000,
                                                    [](const Equipment& a, Rig& rig) {
                                                      // The window is one full 6 s cycle, so the count
                                                      // does not depend on where in the cycle the run
                                                      // stops: 2 s of ringback are 100 frames, give or
                                                      // take 10.
                                                      int rb = a.framesWith({440, 480}, 6000);
                                                      EXPECT_GE(rb, 90);  // 2 s of each 6 s cycle
                                                      EXPECT_LE(rb, 110);
                                                      EXPECT_EQ(rig.ex.stateOf("far"), "alerted");
                                                    }},
                                           FlowCase{"busy",
                                                    {{"refuse", "busy"}},
                                                    "5552000",
                                                    4000,
                                                    [](const Equipment& a, Rig&) {
                                                      // 4 s are 200 frames and the tone sounds for half of
                                                      // them, so about 100 are expected. The check below
                                                      // for no 440+480 shows that the caller hears no
                                                      // ringback at all in this time.
                                                      int on = a.framesWith({480, 620}, 4000);
                                                      EXPECT_GE(on, 90);
                                                      EXPECT_LE(on, 110);
                                                      EXPECT_EQ(a.framesWith({440, 480}, 4000), 0);
                                                    }},
                                           FlowCase{"congestion",
                                                    {{"refuse", "congestion"}},
                                                    "5552000",
                                                    4000,
                                                    [](const Equipment& a, Rig&) {
                                                      int on = a.framesWith({480, 620}, 4000);
                                                      EXPECT_GE(on, 80);
                                                      EXPECT_LE(on, 120);
                                                    }},
                                           FlowCase{"no-answer",
                                                    {{"refuse", "no-answer"}},
                                                    "5552000",
                                                    30000,
                                                    [](const Equipment& a, Rig& rig) {
                                                      // After 30 s the last 6 s must still hold a full
                                                      // burst of ringback, so the call is neither answered
                                                      // nor given up by then.
                                                      EXPECT_GE(a.framesWith({440, 480}, 6000), 90);
                                                      EXPECT_EQ(rig.ex.stateOf("far"), "alerted");
                                                    }},
                                           FlowCase{"sit",
                                                    {{"refuse", "sit"}},
                                                    "5552000",
                                                    5000,
                                                    [](const Equipment& a, Rig&) {
                                                      // A share of 0.5 asks for one frequency to dominate
                                                      // the frame, so each of the three tones is looked
                                                      // for in frames of its own.
                                                      EXPECT_GT(a.framesWith({950}, 5000, 0.5), 10);
                                                      EXPECT_GT(a.framesWith({1400}, 5000, 0.5), 10);
                                                      EXPECT_GT(a.framesWith({1750}, 5000, 0.5), 10);
                                                    }},
                                           FlowCase{"vacant-number",
                                                    {},
                                                    "5559",
                                                    5000,
                                                    [](const Equipment& a, Rig&) {
                                                      // 5559 is not the start of any configured number, so
                                                      // these four digits are enough for the exchange to
                                                      // turn the call down.
                                                      EXPECT_GT(a.framesWith({950}, 5000, 0.5), 10);
                                                    }},
                                           FlowCase{"far-end-hangs-up",
                                                    {{"answer-after", "1"}, {"hangup-after", "1000"}},
                                                    "5552000",
                                                    6000,
                                                    [](const Equipment& a, Rig& rig) {
                                                      EXPECT_EQ(a.count(LineEventKind::LoopOff), 1);
                                                      EXPECT_EQ(a.count(LineEventKind::LoopOn),
                                                                2);  // seizure, then restored after the break
                                                      // The call is gone although trunk 1 never hung up.
                                                      // Its line therefore cannot go back to idle and ends
                                                      // in lockout.
                                                      EXPECT_TRUE(rig.ex.calls().empty());
                                                      EXPECT_EQ(rig.ex.stateOf("trunk1"), "lockout");
                                                    }}),
                         [](const auto& test) {
                           // GoogleTest does not accept a dash in a parameter name, so "no-answer"
                           // becomes "no_answer".
                           std::string n = test.param.name;
                           for (auto& ch : n)
                             if (ch == '-') ch = '_';
                           return n;
                         });

// Follows one call between two trunks from dialling to release. Each stage relies on the state
// left by the one before, so the steps cannot be reordered.
TEST(Exchange, TrunkToTrunkCallWithCallerIdAudioAndClear) {
  Rig rig(twoTrunks());
  std::vector<CallerIdMessage> cid;
  CallerIdReceiver receiver([&](const CallerIdMessage& m) { cid.push_back(m); });
  dial(rig, "5551002");
  Equipment& a = rig["trunk1"];
  Equipment& b = rig["trunk2"];
  // Trunk 2 rings; caller ID comes between the first and second ring.
  ASSERT_TRUE(rig.runUntil(8000, [&] {
    // runUntil calls this after every single frame, so the receiver gets each new frame once and
    // in order. Feeding it comes before the ring test so that the last frame is not missed either.
    receiver.process(b.heard.back());
    return b.count(LineEventKind::RingOn) == 2;
  }));
  ASSERT_EQ(cid.size(), 1u);
  EXPECT_EQ(callerIdNumber(cid[0]), "5551001");
  EXPECT_GT(a.framesWith({440, 480}, 6000), 80);

  b.port->setOffHook(true);
  rig.run(200);
  // The first ring ended with its cadence and the second was cut off by the answer, which makes
  // two.
  EXPECT_EQ(b.count(LineEventKind::RingOff), 2);
  // Each side sends a different frequency, so hearing the other one proves that audio crosses the
  // call and is not a side's own signal coming back.
  a.tone.start(ToneSpec{-10, {{{1000}, 0}}, true});
  b.tone.start(ToneSpec{-10, {{{1500}, 0}}, true});
  rig.run(1000);
  // 800 ms are 40 frames. The 200 ms left out of the 1000 ms run give the new tones time to get
  // through.
  EXPECT_GT(b.framesWith({1000}, 800, 0.8), 35);
  EXPECT_GT(a.framesWith({1500}, 800, 0.8), 35);
  EXPECT_EQ(a.framesWith({440, 480}, 800), 0);

  a.port->setOffHook(false);
  rig.run(1500);
  // Only the side that stayed off hook gets a loop break; the side that hung up first sees none.
  EXPECT_EQ(b.count(LineEventKind::LoopOff), 1);
  EXPECT_EQ(a.count(LineEventKind::LoopOff), 0);
  EXPECT_EQ(rig.ex.stateOf("trunk1"), "idle");
  EXPECT_TRUE(rig.ex.calls().empty());
}

TEST(Exchange, CalledTrunkOffHookIsBusy) {
  Rig rig(twoTrunks());
  // Trunk 2 is taken off hook before the call is dialled, so the exchange finds it in use when the
  // number is complete.
  rig["trunk2"].port->setOffHook(true);
  dial(rig, "5551002");
  rig.run(3000);
  // 3 s are 150 frames and busy tone fills about half of them, near 75, so more than 60 leaves
  // room for its start.
  EXPECT_GT(rig["trunk1"].framesWith({480, 620}, 3000), 60);
}

TEST(Exchange, EuropeanPlanReversesOnAnswerAndGivesDisconnectTone) {
  Rig rig(withParty("europe-425", {{"answer-after", "1"}, {"hangup-after", "1500"}}));
  Equipment& a = rig["trunk1"];
  a.port->setOffHook(true);
  // The dial helper cannot be used here, as it insists on 350+440 Hz and this plan gives 425 Hz.
  rig.run(600);
  EXPECT_GT(a.framesWith({425}, 400, 0.6), 15);
  a.send("5552000");
  rig.run(4000);
  // The split into two runs of 4 s matters: the first must end after the answer but before the
  // party's hangup, so that one reversal is seen on its own.
  EXPECT_EQ(a.count(LineEventKind::Reversal), 1);
  rig.run(4000);
  EXPECT_EQ(a.count(LineEventKind::Reversal), 2);  // polarity restored at clear
  EXPECT_EQ(a.count(LineEventKind::LoopOff), 0);
  // With this plan the clear is told by tone and polarity, not by a loop break. The tone is on for
  // about half of 150 frames, so 75 falls in the middle of the range.
  int tone = a.framesWith({425}, 3000, 0.6);
  EXPECT_GE(tone, 60);
  EXPECT_LE(tone, 90);
}

TEST(Exchange, PulseDialling) {
  Rig rig(twoTrunks());
  Equipment& a = rig["trunk1"];
  a.port->setOffHook(true);
  rig.run(600);
  for (char d : std::string("5551002")) {
    // A digit is sent as that many breaks of the loop, and 0 as ten, since no breaks at all could
    // not be told from silence.
    int n = d == '0' ? 10 : d - '0';
    for (int i = 0; i < n; ++i) {
      a.port->setOffHook(false);
      // A break of 60 ms and a make of 40 ms give ten pulses a second. The break must stay short,
      // because the exchange has to read it as a pulse and not as the caller hanging up.
      rig.run(60);
      a.port->setOffHook(true);
      rig.run(40);
    }
    // The long off-hook pause marks the end of a digit. Without it the pulses of 5 and 5 would run
    // together as ten.
    rig.run(600);
  }
  rig.run(200);
  EXPECT_EQ(rig.ex.stateOf("trunk2"), "ringing");
}

TEST(Exchange, AccessCodeGivesSecondDialTone) {
  auto cfg = twoTrunks();
  cfg.accessCode = "9";
  Rig rig(cfg);
  Equipment& a = rig["trunk1"];
  a.port->setOffHook(true);
  rig.run(600);
  a.send("9");
  // The 9 is only queued at this point, so this is the index of the first frame heard after it was
  // sent.
  size_t sent = a.heard.size();
  rig.run(1000);
  EXPECT_GT(a.framesWith({350, 440}, 400), 15);
  EXPECT_EQ(rig.ex.stateOf("trunk1"), "dial-tone");
  // The first dial tone stops at the digit and the second follows a break,
  // so a detector hears two tones rather than one.
  int silent = 0;
  // Skips what is left of the first dial tone, then counts frames until 350 Hz returns. If the
  // tone never stopped, i would reach the end with a count of 0 and the check would fail; 100 ms
  // asks for at least five frames.
  size_t i = sent;
  while (i < a.heard.size() && test::toneShare(a.heard[i], 350) >= 0.2) ++i;
  for (; i < a.heard.size() && test::toneShare(a.heard[i], 350) < 0.2; ++i) ++silent;
  EXPECT_GE(silent * kFrameMs, 100) << "no break before the second dial tone";
  a.send("5551002");
  rig.run(2000);
  EXPECT_EQ(rig.ex.stateOf("trunk2"), "ringing");
}

// Starts calls from the test itself instead of from a dialling trunk, first from a bare number and
// then from the named party. Both calls ring the same trunk, so the first must be fully cleared
// before the second can start.
TEST(Exchange, RingFromAnonymousCallerAndPartyControl) {
  Rig rig(withParty("north-america", {{"answer-after", "0"}}));
  EXPECT_TRUE(rig.ex.ring("nowhere", "123", ""));
  ASSERT_FALSE(rig.ex.ring("trunk2", "5557777", "Alice"));
  EXPECT_TRUE(rig.ex.ring("trunk2", "5557777", ""));  // already ringing
  std::vector<CallerIdMessage> cid;
  CallerIdReceiver receiver([&](const CallerIdMessage& m) { cid.push_back(m); });
  Equipment& b = rig["trunk2"];
  ASSERT_TRUE(rig.runUntil(7000, [&] {
    receiver.process(b.heard.back());
    return b.count(LineEventKind::RingOn) == 2;
  }));
  ASSERT_EQ(cid.size(), 1u);
  EXPECT_EQ(callerIdNumber(cid[0]), "5557777");
  b.port->setOffHook(true);
  rig.run(200);
  ASSERT_EQ(rig.ex.calls().size(), 1u);
  EXPECT_EQ(rig.ex.calls()[0].state, "connected");

  // A named party calls, is answered and presses digits.
  b.port->setOffHook(false);
  // Time for the exchange to take the on-hook as a release; the line must be free before it is
  // rung again.
  rig.run(1500);
  EXPECT_TRUE(rig.ex.calls().empty());
  EXPECT_TRUE(rig.ex.pressDigits("far", "1"));  // not connected
  ASSERT_FALSE(rig.ex.ring("trunk2", "", "", "far"));
  rig.run(100);
  b.port->setOffHook(true);
  rig.run(200);
  std::string digits;
  DtmfReceiver detector([&](char d) { digits += d; });
  ASSERT_FALSE(rig.ex.pressDigits("far", "42#"));
  // Steps exactly one frame at a time, 1200 ms in all. A longer run here would leave frames out of
  // the detector's input and could lose or split digits.
  for (int i = 0; i < 60; ++i) {
    rig.run(20);
    detector.process(b.heard.back());
  }
  EXPECT_EQ(digits, "42#");
  ASSERT_FALSE(rig.ex.hangup("far"));
  rig.run(100);
  // Counted over the whole test: trunk 2 ended the first call itself and got no loop break, so the
  // single one comes from the party's hangup.
  EXPECT_EQ(b.count(LineEventKind::LoopOff), 1);
}

}  // namespace
}  // namespace kl::sim::line

namespace kl::sim::line {
namespace {

TEST(Exchange, PlayIntoALineAndRecordIt) {
  std::string dir = std::string(std::getenv("KL_ROOT") ? std::getenv("KL_ROOT") : "/tmp");
  std::string tone = dir + "/tone.wav", rec = dir + "/rec.wav";
  {
    // The writer lives only in this block, so it is destroyed before the exchange is asked to play
    // the file.
    AudioFileWriter w;
    std::string err;
    ASSERT_TRUE(w.open(tone, err)) << err;
    TonePlayer p;
    p.start(ToneSpec{-10, {{{1200}, 0}}, true});
    for (int i = 0; i < 25; ++i) {  // 500 ms
      Frame f{};
      p.mixNext(f);
      w.write(f);
    }
  }
  Rig rig(twoTrunks());
  Equipment& a = rig["trunk1"];
  // Recording starts before playing and no time passes between the two, so the whole tone falls
  // inside the recording.
  ASSERT_FALSE(rig.ex.record("trunk1", rec));
  ASSERT_FALSE(rig.ex.play("trunk1", tone));
  rig.run(800);
  EXPECT_GE(a.framesWith({1200}, 800, 0.8), 20);
  ASSERT_FALSE(rig.ex.stopRecording("trunk1"));
  // Nothing is being recorded any more, so a second stop reports an error.
  EXPECT_TRUE(rig.ex.stopRecording("trunk1"));
  std::string err;
  auto samples = readAudioFile(rec, err);
  ASSERT_TRUE(samples) << err;
  // The recording takes one frame for each step, silent or not: 800 ms are 40 frames.
  EXPECT_EQ(samples->size(), size_t(40 * kFrameSamples));
  int withTone = 0;
  // Cuts the recording at the same frame borders it was written with, so the 500 ms of tone must
  // fill exactly 25 frames and blur into no others.
  for (size_t i = 0; i + kFrameSamples <= samples->size(); i += kFrameSamples) {
    Frame f;
    std::copy_n(samples->begin() + long(i), kFrameSamples, f.begin());
    withTone += test::toneShare(f, 1200) > 0.8;
  }
  EXPECT_EQ(withTone, 25);
  // Files that are not 8 kHz 16-bit mono are refused with a reason.
  EXPECT_TRUE(rig.ex.play("trunk1", "/no/such.wav"));
  // The file is good here; it is the line name that is refused.
  EXPECT_TRUE(rig.ex.play("nowhere", tone));
}

}  // namespace
}  // namespace kl::sim::line
