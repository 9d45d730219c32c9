/*
 * Checks the signal parts on their own, without an exchange: the text form of tones and tone
 * plans, the tone player, and the DTMF and caller ID senders against their receivers. In the loops
 * a sender mixes its next 20 ms into a zeroed frame and the receiver or meter gets that same
 * frame, so the order of frames is the only clock.
 */
#include <gtest/gtest.h>

#include <string>

#include "line_rig.h"
#include "sim/line/caller_id.h"
#include "sim/line/dtmf.h"
#include "sim/line/tone_plan.h"
#include "sim/line/tone_player.h"

namespace kl::sim::line {
namespace {

using test::toneShare;

TEST(ToneSpec, ParsesLevelsSegmentsAndErrors) {
  ToneSpec s;
  ASSERT_FALSE(parseToneSpec("-24 480+620/500 0/500", s));
  EXPECT_EQ(s.levelDbm0, -24);
  ASSERT_EQ(s.segments.size(), 2u);
  EXPECT_EQ(s.segments[0].freqs, (std::vector<int>{480, 620}));
  EXPECT_EQ(s.segments[0].ms, 500);
  EXPECT_TRUE(s.segments[1].freqs.empty());
  EXPECT_TRUE(s.repeat);
  EXPECT_EQ(formatToneSpec(s), "-24 480+620/500 0/500");
  ASSERT_FALSE(parseToneSpec("-10 1000/500 once", s));
  // The same s held a repeating tone before, so parsing must overwrite the flag and not just leave
  // it.
  EXPECT_FALSE(s.repeat);

  // Each string breaks one rule, among them a missing level or segment, a length of zero, 5000 Hz
  // and five frequencies at once.
  for (const char* bad : {"", "loud 440", "-10", "-10 440/0", "-10 5000", "-10 440 480/200", "-10 1+2+3+4+5"})
    EXPECT_TRUE(parseToneSpec(bad, s).has_value()) << bad;
}

TEST(TonePlan, BuiltinPlansAndKeys) {
  const auto& plans = builtinTonePlans();
  ASSERT_TRUE(plans.count("north-america"));
  ASSERT_TRUE(plans.count("europe-425"));
  EXPECT_EQ(plans.at("north-america").busy.segments[0].freqs, (std::vector<int>{480, 620}));
  EXPECT_EQ(plans.at("europe-425").dial.segments[0].freqs, (std::vector<int>{425}));
  TonePlan p;
  EXPECT_FALSE(applyTonePlanKey(p, "clear", "loop-break 300"));
  EXPECT_EQ(p.clearBreakMs, 300);
  EXPECT_FALSE(applyTonePlanKey(p, "callerid", "bell202 single"));
  EXPECT_EQ(p.callerIdFormat, CallerIdFormat::Single);
  EXPECT_TRUE(applyTonePlanKey(p, "ring", "2000"));
  EXPECT_TRUE(applyTonePlanKey(p, "colour", "blue"));
}

TEST(TonePlayer, PlaysCadenceAtItsFrequencies) {
  ToneSpec s;
  ASSERT_FALSE(parseToneSpec("-20 480+620/500 0/500", s));
  TonePlayer p;
  p.start(s);
  int on = 0, off = 0;
  for (int i = 0; i < 100; ++i) {
    Frame f{};
    p.mixNext(f);
    // Two equal tones hold about half of the power each, so 0.3 passes only when both sound.
    bool sounding = toneShare(f, 480) > 0.3 && toneShare(f, 620) > 0.3;
    (sounding ? on : off)++;
  }
  // 100 frames are two cycles of 25 on and 25 off. The counts are exact because 500 ms is a whole
  // number of frames.
  EXPECT_EQ(on, 50);
  EXPECT_EQ(off, 50);
}

TEST(Dtmf, EveryDigitOnceThroughTheReceiver) {
  std::string got;
  DtmfReceiver rx([&](char d) { got += d; });
  DtmfSender tx;
  tx.setTiming(100, 50);
  tx.send("0123456789*#ABCD");
  // 16 digits of 150 ms take 2400 ms, or 120 frames; the other 30 let the sender finish and go
  // idle.
  for (int i = 0; i < 150; ++i) {
    Frame f{};
    tx.mixNext(f);
    rx.process(f);
  }
  EXPECT_EQ(got, "0123456789*#ABCD");
  EXPECT_FALSE(tx.busy());
}

class CallerIdRoundTrip : public ::testing::TestWithParam<std::pair<CallerIdMode, CallerIdFormat>> {};

TEST_P(CallerIdRoundTrip, NumberSurvivesTheModem) {
  auto [mode, format] = GetParam();
  std::vector<CallerIdMessage> got;
  CallerIdReceiver rx([&](const CallerIdMessage& m) { got.push_back(m); });
  CallerIdSender tx(mode);
  auto msg = buildCallerIdMessage(format, "12190305", "5551001", "Sales");
  ASSERT_TRUE(tx.send(msg));
  // These 2 s must hold the whole message, as a cut one would not be reported.
  for (int i = 0; i < 100; ++i) {
    Frame f{};
    tx.mixNext(f);
    rx.process(f);
  }
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].type, msg.type);
  EXPECT_EQ(got[0].body, msg.body);
  EXPECT_EQ(callerIdNumber(got[0]), "5551001");
}

INSTANTIATE_TEST_SUITE_P(Modes, CallerIdRoundTrip,
                         ::testing::Values(std::pair{CallerIdMode::Bell202, CallerIdFormat::Single},
                                           std::pair{CallerIdMode::Bell202, CallerIdFormat::Multiple},
                                           std::pair{CallerIdMode::V23, CallerIdFormat::Multiple}));

}  // namespace
}  // namespace kl::sim::line
