/*
 * Feeds synthetic line audio to the detectors and checks what they report, and how often. The
 * usual path is a tone player or media source that mixes into a frame, a Spectrum that takes in
 * the frame, and a detector that reads the Spectrum; the DTMF and activity tests pass frames on
 * directly. Time is counted in frames, 50 to the second, so the tests do not depend on the
 * machine's speed. Reports are gathered in vectors or strings by callbacks, and comparing the
 * whole list also catches extra and repeated reports.
 */
#include <gtest/gtest.h>

#include <spandsp.h>

#include <string>

#include "sim/line/activity_detector.h"
#include "sim/line/connect_detector.h"
#include "sim/line/dtmf.h"
#include "sim/line/party_media.h"
#include "sim/line/tone_detector.h"
#include "sim/line/tone_player.h"
#include "tone_records.h"

namespace kl::sim::line {
namespace {

struct ToneCase {
  const char* name;
  const char* plan;
  const char* tone;  // dial, ringback, busy, congestion, sit
  bool europeanRecords;
  int seconds;
  std::vector<uint16_t> expected;  // reported signal names, in order
  bool builtinBusy = false;        // the driver's built-in busy record, 440+620 Hz
};

// Any name not listed here falls through to sit, so a misspelt tone in a case would quietly test
// the wrong one.
const ToneSpec& planTone(const TonePlan& p, const std::string& t) {
  if (t == "dial") return p.dial;
  if (t == "ringback") return p.ringback;
  if (t == "busy") return p.busy;
  if (t == "congestion") return p.congestion;
  return p.sit;
}

class RecordJudged : public ::testing::TestWithParam<ToneCase> {};

// Plays one tone of a plan to a detector loaded with either the North American or the European
// records. Each frame gets the tone first and then noise at -50 dBm0, so the detector has to judge
// a tone that is not perfectly pure.
TEST_P(RecordJudged, ReportsOnlyWhatTheLoadedRecordsDescribe) {
  const auto& c = GetParam();
  std::vector<uint16_t> got;
  ToneDetector det([&](const ToneRecord& r) { got.push_back(r.signalName); });
  for (const auto& r : c.europeanRecords ? test::europeanRecords() : test::northAmericanRecords())
    det.setRecord(r.slot, r);
  // Takes the place of the record in slot 3. The same busy tone gives two reports of 253 in
  // na_busy and none in the case with this flag, so slot 3 is where the matching record sat.
  if (c.builtinBusy) det.setRecord(3, test::record(3, 253, 0, 2, {440, 620, 0}, {400, 600, 400, 600}));
  TonePlayer player;
  player.start(planTone(builtinTonePlans().at(c.plan), c.tone));
  Spectrum sp;
  noise_state_t* hiss = noise_init_dbm0(nullptr, 7, -50.0f, NOISE_CLASS_AWGN, 0);
  // 50 frames make a second, so a case of 8 seconds runs 400 frames.
  for (int i = 0; i < c.seconds * 50; ++i) {
    Frame f{};
    player.mixNext(f);
    for (auto& s : f) s = saturate(s + noise(hiss));
    sp.push(f);
    det.process(sp);
  }
  noise_free(hiss);
  EXPECT_EQ(got, c.expected);
}

// The cases with an empty list are as important as the others: they play one plan's tone to the
// other plan's records, where a report would be a false match. The number of reports belongs to
// the length of the run, so changing the seconds can change the expected list. The short names are
// used as test names because GoogleTest accepts only letters, digits and underscores there, and
// the plan names have hyphens.
INSTANTIATE_TEST_SUITE_P(
    Plans, RecordJudged,
    ::testing::Values(ToneCase{"na_dial", "north-america", "dial", false, 8, {250}},
                      ToneCase{"na_ringback", "north-america", "ringback", false, 15, {254, 254, 254}},
                      ToneCase{"na_busy", "north-america", "busy", false, 4, {253, 253}},
                      ToneCase{"na_congestion", "north-america", "congestion", false, 3, {255, 255, 255}},
                      ToneCase{"na_sit", "north-america", "sit", false, 7, {284, 284}},
                      ToneCase{"na_busy_eu_records", "north-america", "busy", true, 6, {}},
                      ToneCase{"na_ringback_eu_records", "north-america", "ringback", true, 13, {}},
                      ToneCase{"eu_busy", "europe-425", "busy", true, 4, {253, 253}},
                      ToneCase{"eu_dial", "europe-425", "dial", true, 5, {250}},
                      ToneCase{"eu_busy_na_records", "europe-425", "busy", false, 6, {}},
                      ToneCase{"eu_dial_na_records", "europe-425", "dial", false, 6, {}},
                      ToneCase{"na_busy_builtin_record", "north-america", "busy", false, 4, {}, true}),
    [](const auto& test) { return std::string(test.param.name); });

// Uses the records and the dial tone that give a report in na_dial, for 250 frames or 5 s, so the
// silence here comes from clearing the slots.
TEST(ToneDetector, ClearedSlotsReportNothing) {
  std::vector<uint16_t> got;
  ToneDetector det([&](const ToneRecord& r) { got.push_back(r.signalName); });
  for (const auto& r : test::northAmericanRecords()) det.setRecord(r.slot, r);
  det.clearSlots(0, 15);
  TonePlayer player;
  player.start(builtinTonePlans().at("north-america").dial);
  Spectrum sp;
  for (int i = 0; i < 250; ++i) {
    Frame f{};
    player.mixNext(f);
    sp.push(f);
    det.process(sp);
  }
  EXPECT_TRUE(got.empty());
}

TEST(Dtmf, SixteenDigitsOnceEachAtTwentyDecibelsSignalToNoise) {
  // The generator's default levels: low group 7300, high group 9190 peak.
  double signalRms = std::sqrt((7300.0 * 7300.0 + 9190.0 * 9190.0) / 2.0);
  // The two tones together have an rms of about 8299. A tenth of that, about 830, is 20 dB lower,
  // and it is then expressed relative to the rms of a 0 dBm0 sine, whose peak is divided by the
  // square root of 2.
  double noiseDbm0 = 20.0 * std::log10(signalRms / 10.0 / (dbm0ToAmplitude(0) / std::sqrt(2.0)));
  std::string got;
  DtmfReceiver rx([&](char d) { got += d; });
  DtmfSender tx;
  // The second value is the high group's lead over the low one: 9190 / 7300 is about 1.259, or 2
  // dB.
  tx.setLevel(amplitudeToDbm0(7300), 20.0 * std::log10(9190.0 / 7300.0));
  tx.setTiming(100, 50);
  tx.send("0123456789*#ABCD");
  noise_state_t* hiss = noise_init_dbm0(nullptr, 99, float(noiseDbm0), NOISE_CLASS_AWGN, 0);
  double sig = 0, nse = 0;
  // 16 digits of 100 ms with pauses of 50 ms take 2.4 s. The 150 frames last 3 s, which leaves 0.6
  // s for the last digit to be reported.
  for (int i = 0; i < 150; ++i) {
    Frame f{};
    tx.mixNext(f);
    for (auto& s : f) {
      double n = noise(hiss);
      // Signal and noise are summed apart, before they are mixed, so that the ratio checked below
      // is the one really produced and not just the one asked for.
      sig += double(s) * s;
      nse += n * n;
      s = saturate(s + n);
    }
    rx.process(f);
  }
  noise_free(hiss);
  // The tones sound for 16 x 100 ms of the 3 s.
  EXPECT_NEAR(10.0 * std::log10(sig / (1.6 / 3.0) / nse), 20.0, 0.5);
  EXPECT_EQ(got, "0123456789*#ABCD");
}

// Follows one sequence through both minimum times. 80 ms of silence is below the 100 ms needed and
// 120 ms is above it; 40 ms of noise is below the 60 ms needed and does not interrupt the silence.
// The last 3000 ms hold the 1000 ms limit three times over, yet it is reported once.
TEST(ActivityDetector, OnsetsAfterMinimumTimesAndLimitOnce) {
  std::vector<std::pair<ActivityEvent, int>> got;
  ActivityDetector det([&](ActivityEvent e, double level) { got.push_back({e, int(level)}); });
  ActivitySettings s;
  s.minNoise = 60;
  s.minSilence = 100;
  det.setSettings(s);
  det.setSilenceLimit(1000);
  Frame loud;
  // The samples alternate between 1000 and -1000, so mean magnitude and rms are both 1000, the
  // level expected with the noise onset.
  for (int i = 0; i < kFrameSamples; ++i) loud[size_t(i)] = int16_t(i % 2 ? 1000 : -1000);
  auto feed = [&](const Frame& f, int ms) {
    // Time is fed in whole frames, so a length that is not a multiple of kFrameMs is rounded up.
    for (int t = 0; t < ms; t += kFrameMs) det.process(f);
  };
  feed(silentFrame(), 80);
  ASSERT_EQ(got.size(), 0u);
  feed(silentFrame(), 40);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].first, ActivityEvent::SilenceOnset);
  feed(loud, 40);  // shorter than the minimum noise time
  feed(silentFrame(), 40);
  EXPECT_EQ(got.size(), 1u);
  feed(loud, 60);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1].first, ActivityEvent::NoiseOnset);
  EXPECT_EQ(got[1].second, 1000);
  feed(silentFrame(), 3000);
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[2].first, ActivityEvent::SilenceOnset);
  EXPECT_EQ(got[3].first, ActivityEvent::SilenceLimit);
}

// The silence is already 5 s old when the 2 s limit is set, so a detector that counted from the
// onset would report at once. Nothing may come after 1900 ms, and the report is due with the next
// 100 ms. Setting the limit again during the same silence yields another report without a new
// onset.
TEST(ActivityDetector, LimitCountsFromWhenItIsSet) {
  std::vector<ActivityEvent> got;
  ActivityDetector det([&](ActivityEvent e, double) { got.push_back(e); });
  ActivitySettings s;
  s.minSilence = 40;
  det.setSettings(s);
  auto feed = [&](int ms) {
    for (int t = 0; t < ms; t += kFrameMs) det.process(silentFrame());
  };
  feed(5000);
  ASSERT_EQ(got, std::vector<ActivityEvent>{ActivityEvent::SilenceOnset});
  // Long into the silence, a limit of 2 s is reached 2 s later, not at once.
  det.setSilenceLimit(2000);
  feed(1900);
  EXPECT_EQ(got.size(), 1u);
  feed(100);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1], ActivityEvent::SilenceLimit);
  // A limit set again counts afresh.
  det.setSilenceLimit(1000);
  feed(1000);
  EXPECT_EQ(got.size(), 3u);
}

struct ConnectCase {
  const char* name;
  MediaKind media;
  bool reversal;
  ConnectKind expected;
};

class Connect : public ::testing::TestWithParam<ConnectCase> {};

// Plays ringback, replaces it with the answer of the case, and expects exactly one judgement. The
// loop ends at the first report or after 25 s, so a detector that stays silent fails the size
// check instead of hanging.
TEST_P(Connect, KindOfAnswerFromTheLine) {
  const auto& c = GetParam();
  std::vector<ConnectKind> got;
  ConnectDetector mon([&](ConnectKind k) { got.push_back(k); });
  std::vector<uint16_t> tones;
  // The monitor learns about tones in two ways: through this callback when a record is matched,
  // and through the presence flags handed over with each frame.
  ToneDetector det([&](const ToneRecord& r) { mon.onTone(r); });
  for (const auto& r : test::northAmericanRecords()) det.setRecord(r.slot, r);
  mon.arm(true);
  TonePlayer ringback;
  ringback.start(builtinTonePlans().at("north-america").ringback);
  MediaSource media;
  Spectrum sp;
  for (int i = 0; i < 25 * 50 && got.empty(); ++i) {
    Frame f{};
    if (i < 400) ringback.mixNext(f);  // two ringback cycles, then the answer
    // 400 frames are 8 s. A reversal is signalled in the same frame in which the answering media
    // starts.
    if (i == 400) {
      media.start(c.media);
      if (c.reversal) mon.onReversal();
    }
    if (i >= 400) media.mixNext(f);
    sp.push(f);
    det.process(sp);
    // known is true while any slot's tone is present, and rb only while that tone is ringback,
    // signal 254. The monitor gets them apart, so it can tell ringback from other known tones.
    bool known = false, rb = false;
    for (unsigned s = 0; s < ToneDetector::kSlots; ++s) {
      known |= det.present(s);
      rb |= det.present(s) && det.record(s).signalName == 254;
    }
    mon.process(sp, known, rb);
  }
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], c.expected);
}

// A line in congestion, with tone records that do not describe its
// congestion (or busy) tone: the tone is no speech, so the monitor reports
// no answer however long it lasts (call progress then ends by its own time).
TEST(ConnectTones, AToneTheRecordsDoNotDescribeIsNoAnswer) {
  // Both tones are tried with a fresh detector and monitor each, so nothing carries over from one
  // to the other.
  for (const char* which : {"congestion", "busy"}) {
    SCOPED_TRACE(which);
    std::vector<ConnectKind> got;
    ConnectDetector mon([&](ConnectKind k) { got.push_back(k); });
    ToneDetector det([&](const ToneRecord& r) { mon.onTone(r); });
    for (const auto& r : test::northAmericanRecords())
      if (r.signalName == 250 || r.signalName == 254) det.setRecord(r.slot, r);  // dial tone and ringback only
    mon.arm(true);
    TonePlayer tone;
    tone.start(planTone(builtinTonePlans().at("north-america"), which));
    Spectrum sp;
    // 500 frames are 10 s of uninterrupted playing.
    for (int i = 0; i < 10 * 50; ++i) {
      Frame f{};
      tone.mixNext(f);
      sp.push(f);
      det.process(sp);
      bool known = false;
      for (unsigned s = 0; s < ToneDetector::kSlots; ++s) known |= det.present(s);
      mon.process(sp, known, false);
    }
    // The message is evaluated only when the check fails, so front is not called on an empty list.
    EXPECT_TRUE(got.empty()) << "reported kind " << unsigned(got.front());
  }
}

// The silent and reversal cases use the same silent media and differ in the reversal alone.
// Together they show that a reversal decides the result as Loop, where ringback that merely stops
// is judged as CadenceBreak.
INSTANTIATE_TEST_SUITE_P(Answers, Connect,
                         ::testing::Values(ConnectCase{"voice", MediaKind::Voice, false, ConnectKind::Voice},
                                           ConnectCase{"machine", MediaKind::Machine, false, ConnectKind::Machine},
                                           ConnectCase{"fax_answer", MediaKind::FaxAnswer, false, ConnectKind::Fax},
                                           ConnectCase{"fax_calling", MediaKind::FaxCalling, false, ConnectKind::Fax},
                                           ConnectCase{"silent", MediaKind::Silent, false, ConnectKind::CadenceBreak},
                                           ConnectCase{"reversal", MediaKind::Silent, true, ConnectKind::Loop}),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace kl::sim::line
