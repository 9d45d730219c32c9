// Boundaries of the burst, spectrum and cadence rules.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "analyzer/tone_analysis.h"
#include "pcm_synth.h"

namespace kl::tone {
namespace {

using test::repeated;
using test::Segment;
using test::synthesize;

// ---- bursts of a recording ----

class BurstBoundaries : public test::RecordingDir {
 protected:
  // The traces a read leaves in the slot are released first. The base call is needed as well, or
  // the recordings' directory would stay behind.
  void TearDown() override {
    releaseTraces(&slot_);
    RecordingDir::TearDown();
  }

  // A burst of `length` samples of constant magnitude after 400 silent
  // samples, then 3000 silent samples: all inside the first file block.
  void readSquareBurst(uint32_t length) {
    std::vector<int16_t> samples(400 + length + 3000, 0);
    // The sign changes at every sample while the magnitude stays at 16000, so the envelope sees a
    // flat level with sharp edges.
    for (uint32_t i = 0; i < length; ++i) samples[400 + i] = i % 2 == 0 ? 16000 : -16000;
    ASSERT_EQ(setTonePath(&slot_, write("square.vox", samples).c_str()), 1);
    ASSERT_EQ(readToneFile(&slot_), 1);
  }

  // Zeroed once per test, then reused by each later read in that test, so the reads also cover a
  // slot that still holds earlier results.
  TONE_SLOT slot_{};
};

// Measures a long burst first to learn the fixed shift, then derives the input length that
// measures exactly 800. If 1000 samples measured as 1050, for instance, the length would be 1000 -
// (1050 - 800) = 750.
TEST_F(BurstBoundaries, BurstOf800PositionsIsKeptAnd799Forgotten) {
  // The envelope's rise and decay shift a burst's end by a fixed number of
  // positions, so the measured length follows the input length one for one.
  readSquareBurst(1000);
  ASSERT_EQ(slot_.burstCount, 2);  // the burst and the closing burst
  const uint32_t measured = slot_.bursts[0].lengthSamples;
  ASSERT_GT(measured, 900u);
  const uint32_t length800 = 1000 - (measured - kMinBurstSamples);

  readSquareBurst(length800);
  ASSERT_EQ(slot_.burstCount, 2);
  EXPECT_EQ(slot_.bursts[0].lengthSamples, 800u);
  // 800 samples at 8 kHz are 100 ms.
  EXPECT_EQ(slot_.bursts[0].lengthMs, 100u);
  // The closing burst has no length and starts at the recording's last position, which marks where
  // the final silence ends.
  EXPECT_EQ(slot_.bursts[1].lengthSamples, 0u);
  EXPECT_EQ(slot_.bursts[1].startSample, 400 + length800 + 3000);

  readSquareBurst(length800 - 1);
  // With its only burst forgotten the recording yields no closing burst and no peaks either.
  EXPECT_EQ(slot_.burstCount, 0);
  EXPECT_EQ(slot_.peakCount, 0);
}

// Twelve bursts are offered and eight places exist, so the list fills up before the end of the
// recording and has no room for a closing burst.
TEST_F(BurstBoundaries, AtMostEightBurstsAndNoClosingBurst) {
  const std::vector<Segment> busy = repeated({{250, {480, 620}}, {250, {}}}, 12);
  std::vector<Segment> segments = {{300, {}}};
  segments.insert(segments.end(), busy.begin(), busy.end());
  ASSERT_EQ(setTonePath(&slot_, write("busy12.vox", synthesize(segments)).c_str()), 1);
  ASSERT_EQ(analyseSlots(&slot_, 1), 1);
  EXPECT_EQ(slot_.burstCount, TONE_MAX_BURSTS);
  // Cutting clears the time in milliseconds only; the length in samples stays as measured. The cut
  // burst still forms a pair, so eight bursts give eight pairs.
  EXPECT_NE(slot_.bursts[TONE_MAX_BURSTS - 1].lengthSamples, 0u);
  EXPECT_EQ(slot_.bursts[TONE_MAX_BURSTS - 1].lengthMs, 0u);  // the last burst counts as cut
  EXPECT_EQ(slot_.pairCount, TONE_MAX_BURSTS);
  EXPECT_EQ(slot_.status, SLOT_OK);
  // The cadence is found from the uncut bursts alone, which are enough to confirm 250 ms on and
  // off.
  EXPECT_NEAR(slot_.pattern[TONE_ON1].mean, 250, 20);
  EXPECT_NEAR(slot_.pattern[TONE_OFF1].mean, 250, 20);
}

TEST_F(BurstBoundaries, AShortBurstsSpectrumEndsAtHalfItsSamples) {
  // 1000 samples fill bins 0..499 (up to about 975 Hz); the bins beyond stay
  // 0, so a 700 Hz burst of that length is measured and a 1400 Hz one is not.
  for (double hz : {700.0, 1400.0}) {
    SCOPED_TRACE(hz);
    ASSERT_EQ(setTonePath(&slot_, write("short.vox", synthesize({{300, {}}, {125, {hz}}, {500, {}}})).c_str()), 1);
    ASSERT_EQ(readToneFile(&slot_), 1);
    ASSERT_EQ(slot_.burstCount, 2);
    const uint32_t samples = slot_.bursts[0].lengthSamples;
    // Checks that the burst really is too short to fill the spectrum; otherwise the test of the
    // empty bins would prove nothing.
    ASSERT_LT(samples, 2u * kSpectrumBins);
    for (int k = int(samples / 2); k < kSpectrumLength; ++k) ASSERT_EQ(slot_.spectrumTrace[k], 0) << "bin " << k;
    bool found = false;
    for (int p = 0; p < slot_.peakCount; ++p) {
      // Converts the first empty bin to Hz and allows one more for truncation: 1000 samples give
      // 500 x 8000 / 4096 = 976.
      EXPECT_LT(slot_.peaks[p].frequency, samples / 2 * 8000 / kSpectrumLength + 1);
      found |= std::abs(slot_.peaks[p].frequency - hz) <= 4;
    }
    // The 1400 Hz tone must be absent, not just weak, since its bin lies beyond the filled part.
    // Only the 700 Hz pass may find its tone.
    EXPECT_EQ(found, hz < 975);
  }
}

TEST_F(BurstBoundaries, SecondBurstIsMeasured) {
  const auto samples = synthesize({{300, {}}, {600, {440}}, {600, {}}, {600, {1000}}, {600, {}}});
  ASSERT_EQ(setTonePath(&slot_, write("two.vox", samples).c_str()), 1);
  ASSERT_EQ(readToneFile(&slot_), 1);
  ASSERT_EQ(slot_.peakCount, 1);
  EXPECT_NEAR(slot_.peaks[0].frequency, 1000, 4);
  // Of the envelope's three bursts (440 Hz, 1000 Hz, closing) the second was
  // measured; the bursts kept are those of the tone measured: the 1000 Hz one
  // and the closing burst.
  ASSERT_EQ(slot_.burstCount, 2);
  // The 1000 Hz burst starts after 300 + 600 + 600 = 1500 ms, which shows that the 440 Hz burst is
  // no longer first in the list.
  EXPECT_NEAR(slot_.bursts[0].startMs, 1500, 6);
  EXPECT_EQ(slot_.bursts[1].lengthSamples, 0u);
}

// The band levels rise and fall over the same span, so a burst found in the
// band keeps its length: no longer by an envelope's decay.
TEST_F(BurstBoundaries, BandBurstsKeepTheirLength) {
  struct Case {
    const char* name;
    std::vector<double> hz;
    double onMs, offMs;
  };
  const std::vector<Case> cases = {
      {"single 425 Hz, 200/200 ms", {425}, 200, 200},
      {"close dual 400+450 Hz, 400/200 ms", {400, 450}, 400, 200},
      {"dual 440+480 Hz, 2000/4000 ms", {440, 480}, 2000, 4000},
      {"dual 480+620 Hz, 500/500 ms", {480, 620}, 500, 500},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Segment> segments = {{300, {}}};
    for (const Segment& s : repeated({{c.onMs, c.hz}, {c.offMs, {}}}, 3)) segments.push_back(s);
    ASSERT_EQ(setTonePath(&slot_, write("band.vox", synthesize(segments)).c_str()), 1);
    // The band search reads the recording itself and gets its frequencies from the table, so
    // readToneFile is not called and an error in the spectrum cannot disturb this test.
    std::FILE* file = std::fopen(slot_.path, "rb");
    ASSERT_NE(file, nullptr);
    FREQ_PEAK peaks[TONE_MAX_PEAKS] = {};
    for (size_t i = 0; i < c.hz.size(); ++i) peaks[i].frequency = static_cast<uint16_t>(c.hz[i]);
    TONE_BURST bursts[TONE_BURST_SLOTS] = {};
    // The lead-in and three periods in samples: for 200/200 ms this is (300 + 3 x 400) x 8 =
    // 12000.
    const uint32_t samples = static_cast<uint32_t>((300 + 3 * (c.onMs + c.offMs)) * 8);
    const int count = findBandBursts(file, samples, peaks, static_cast<int32_t>(c.hz.size()), bursts, TONE_MAX_BURSTS);
    std::fclose(file);
    ASSERT_EQ(count, 4);  // three bursts and the closing burst
    for (int i = 0; i < 3; ++i) {
      const double start = 300 + i * (c.onMs + c.offMs);
      // The length is held to 2 ms but the start to 6 ms: a delay that shifts both edges alike is
      // tolerated, one that stretches the burst is not.
      EXPECT_NEAR(bursts[i].lengthMs, c.onMs, 2) << i;
      EXPECT_NEAR(bursts[i].startMs, start, 6) << i;
    }
    EXPECT_EQ(bursts[3].lengthSamples, 0u);
    // The closing burst starts exactly at the sample count passed in.
    EXPECT_EQ(bursts[3].startSample, samples);
  }
}

TEST_F(BurstBoundaries, BandBurstsNeedAFrequency) {
  ASSERT_EQ(setTonePath(&slot_, write("tone.vox", synthesize({{300, {}}, {500, {425}}, {300, {}}})).c_str()), 1);
  std::FILE* file = std::fopen(slot_.path, "rb");
  ASSERT_NE(file, nullptr);
  TONE_BURST bursts[TONE_BURST_SLOTS] = {};
  FREQ_PEAK peaks[TONE_MAX_PEAKS] = {{425, 100}};
  // The recording lasts 300 + 500 + 300 = 1100 ms, or 8800 samples. Without a frequency or without
  // samples the search reports that it is unavailable, which differs from finding no bursts.
  EXPECT_EQ(findBandBursts(file, 8800, peaks, 0, bursts, TONE_MAX_BURSTS), kBandUnavailable);
  EXPECT_EQ(findBandBursts(file, 0, peaks, 1, bursts, TONE_MAX_BURSTS), kBandUnavailable);
  // The same arguments with a frequency and the true length succeed: one burst and the closing
  // burst. This shows that the refusals around it come from the argument that was changed.
  EXPECT_EQ(findBandBursts(file, 8800, peaks, 1, bursts, TONE_MAX_BURSTS), 2);
  EXPECT_EQ(findBandBursts(file, 8801, peaks, 1, bursts, TONE_MAX_BURSTS), kBandUnavailable) << "past the file's end";
  std::fclose(file);
}

// Eight samples make a millisecond and the remainder is dropped, so 15 samples give 1. A 32-bit
// product of samples and 1000 would wrap above 4,294,967 samples, about 536.87 s; the last row
// lies far beyond that and needs a wider or different calculation.
TEST(BurstTimes, MillisecondsBeyond536Seconds) {
  struct Case {
    uint32_t startSample, lengthSamples, startMs, lengthMs;
  };
  for (const Case& c : std::vector<Case>{{0, 800, 0, 100},
                                         {7, 15, 0, 1},
                                         {4'294'000, 8'000, 536'750, 1'000},
                                         {0xF0000000u, 0xFFFFFFFFu, 503'316'480, 536'870'911}}) {
    TONE_BURST b{c.startSample, c.lengthSamples, 0, 0};
    burstsToMilliseconds(&b, 1);
    EXPECT_EQ(b.startMs, c.startMs) << c.startSample;
    EXPECT_EQ(b.lengthMs, c.lengthMs) << c.lengthSamples;
  }
}

// ---- on/off pairs ----

TEST(BurstsToPairs, Table) {
  struct Case {
    const char* name;
    std::vector<std::pair<uint32_t, uint32_t>> bursts;  // startMs, lengthMs
    std::vector<std::pair<int32_t, int32_t>> pairs;     // gapMs, onMs
    // The call also changes its input: a last burst cut by the recording's end has its length set
    // to 0, while a dropped first burst keeps its own.
    std::vector<uint32_t> lengthsAfter;
  };
  const std::vector<Case> cases = {
      {"first burst at 24 ms is dropped", {{24, 500}, {1000, 500}, {2000, 0}}, {{476, 500}}, {500, 500, 0}},
      {"first burst at 25 ms is kept", {{25, 500}, {1000, 500}, {2000, 0}}, {{0, 500}, {475, 500}}, {500, 500, 0}},
      {"a lone burst at the start is kept", {{3, 2997}}, {{0, 2997}}, {2997}},
      {"the cut last burst keeps its gap", {{100, 500}, {1000, 300}}, {{0, 500}, {400, 0}}, {500, 0}},
      {"the closing burst after a dropped one", {{10, 500}, {2000, 0}}, {{1490, 0}}, {500, 0}},
      {"no bursts", {}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TONE_BURST bursts[TONE_BURST_SLOTS] = {};
    for (size_t i = 0; i < c.bursts.size(); ++i) {
      bursts[i].startMs = c.bursts[i].first;
      bursts[i].lengthMs = c.bursts[i].second;
    }
    TONE_PAIR pairs[TONE_MAX_PAIRS] = {};
    // Fatal on a wrong count, so the comparison below looks only at pairs that were produced.
    ASSERT_EQ(burstsToPairs(pairs, bursts, static_cast<int32_t>(c.bursts.size())), static_cast<int>(c.pairs.size()));
    for (size_t i = 0; i < c.pairs.size(); ++i) {
      EXPECT_EQ(pairs[i].gapMs, c.pairs[i].first) << i;
      EXPECT_EQ(pairs[i].onMs, c.pairs[i].second) << i;
    }
    for (size_t i = 0; i < c.lengthsAfter.size(); ++i) EXPECT_EQ(bursts[i].lengthMs, c.lengthsAfter[i]) << i;
  }
}

// ---- spectrum ----

std::array<int16_t, kSpectrumLength> spectrumWith(const std::vector<std::pair<int, int16_t>>& bins) {
  // Unlisted bins stay 0, so each run of listed neighbours forms a region of its own.
  std::array<int16_t, kSpectrumLength> s{};
  for (auto [bin, value] : bins) s[bin] = value;
  return s;
}

// Bin k lies at k x 8000 / 4096 Hz, truncated: bin 155 gives 302 and bin 154 gives 300. Distances
// are judged on the truncated values, which is why bins 200 and 205, at 390 and 400 Hz, count as
// 10 Hz apart.
TEST(SpectrumPeaks, Table) {
  struct Case {
    const char* name;
    std::vector<std::pair<int, int16_t>> bins;
    int32_t threshold;
    std::vector<std::pair<uint16_t, uint16_t>> peaks;  // Hz, magnitude
  };
  // Regions are taken from low to high frequency and the three places are not shared out by
  // magnitude. In the row with bins 300 and 304 the second region, at 593 Hz, is too close to 585
  // but uses a place, so bin 500 is not reported.
  const std::vector<Case> cases = {
      {"10 Hz apart: the second is rejected", {{200, 100}, {205, 90}}, 50, {{390, 100}}},
      {"11 Hz apart: both kept", {{208, 100}, {214, 90}}, 50, {{406, 100}, {417, 90}}},
      {"300 Hz is rejected", {{154, 100}}, 50, {}},
      {"302 Hz is kept", {{155, 100}}, 50, {{302, 100}}},
      {"3000 Hz is rejected", {{1536, 100}}, 50, {}},
      {"2998 Hz is kept", {{1535, 100}}, 50, {{2998, 100}}},
      {"a region at or below 300 Hz takes no place",
       {{100, 100}, {150, 100}, {154, 100}, {300, 100}, {400, 100}, {500, 100}},
       50,
       {{585, 100}, {781, 100}, {976, 100}}},
      {"a region rejected as too close uses up a place",
       {{300, 100}, {304, 90}, {400, 100}, {500, 100}},
       50,
       {{585, 100}, {781, 100}}},
      {"a region open at the last bin is dropped", {{300, 100}, {2046, 100}, {2047, 100}}, 50, {{585, 100}}},
      {"the first of equal maxima", {{300, 80}, {301, 90}, {302, 90}}, 50, {{587, 90}}},
      {"a region ends only below 0.717 of the threshold",
       {{300, 150}, {301, 72}, {302, 160}, {303, 71}, {310, 150}},
       100,
       {{589, 160}, {605, 150}}},
      {"threshold 0: the region never ends", {{300, 3}}, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto spectrum = spectrumWith(c.bins);
    FREQ_PEAK peaks[TONE_MAX_PEAKS] = {};
    // The count must match before the entries are compared, because the remaining places hold only
    // the initial zeros.
    ASSERT_EQ(pickSpectrumPeaks(spectrum.data(), c.threshold, TONE_MAX_PEAKS, peaks), static_cast<int>(c.peaks.size()));
    for (size_t i = 0; i < c.peaks.size(); ++i) {
      EXPECT_EQ(peaks[i].frequency, c.peaks[i].first) << i;
      EXPECT_EQ(peaks[i].magnitude, c.peaks[i].second) << i;
    }
  }
}

// The threshold is half the largest value in the range, truncated, so 9 gives 4; a maximum of 4 or
// less gives 0. Bin 154 counts here although its 300 Hz is rejected as a peak, so the two
// functions treat the range's ends differently.
TEST(SpectrumPeaks, ThresholdTable) {
  struct Case {
    const char* name;
    std::vector<std::pair<int, int16_t>> bins;
    int threshold;
  };
  const std::vector<Case> cases = {
      {"maximum 4 gives threshold 0", {{154, 4}}, 0},
      {"maximum 5 gives threshold 2", {{154, 5}}, 2},
      {"3000 Hz lies in the range", {{1536, 9}}, 4},
      {"values outside 300..3000 Hz do not count", {{153, 1000}, {1537, 1000}, {400, 7}}, 3},
      {"an empty spectrum", {}, 0},
  };
  for (const Case& c : cases) {
    const auto spectrum = spectrumWith(c.bins);
    EXPECT_EQ(peakThreshold(spectrum.data()), c.threshold) << c.name;
  }
}

// ---- clusters and cadence ----

TEST(Clusters, ToleranceTable) {
  struct Case {
    int32_t ref, value, expected;
  };
  for (const Case& c : std::vector<Case>{{400, 440, 1},
                                         {400, 460, 1},  // 15 % of 400 = 60
                                         {400, 461, 0},
                                         {400, 340, 1},
                                         {400, 339, 0},
                                         {100, 140, 1},  // 40 ms beyond 15 %
                                         {100, 60, 1},
                                         {100, 59, 0},
                                         {333, 382, 1},  // 15 % of 333 truncated to 49
                                         {333, 383, 0},
                                         {2'000'000'000, 1'700'000'000, 1}}) {
    EXPECT_EQ(isWithinTolerance(c.ref, c.value, kClusterPercent, kClusterMs), c.expected) << c.ref << " " << c.value;
  }
}

TEST(Clusters, JoiningAndMeans) {
  DURATION_CLUSTER clusters[TONE_MAX_CLUSTERS] = {};
  int n = 0;
  // The return value is the new number of clusters and has to be passed to the next call. 430 and
  // 415 join the cluster begun by 400, 2000 and 100 each open one, and 5000 comes when all are
  // taken and leaves the count at 3.
  for (int32_t v : {400, 430, 2000, 415, 100, 5000}) n = addToCluster(clusters, n, v, kClusterPercent, kClusterMs);
  ASSERT_EQ(n, 3);  // 5000 finds no place
  EXPECT_EQ(clusters[0].count, 3);
  // The mean comes from the running sum: (400 + 430 + 415) / 3 = 415.
  EXPECT_EQ(clusters[0].sum, 1245);
  EXPECT_EQ(clusters[0].mean, 415);
  EXPECT_EQ(clusters[0].min, 400);
  EXPECT_EQ(clusters[0].max, 430);
  EXPECT_EQ(clusters[1].mean, 2000);
  EXPECT_EQ(clusters[2].mean, 100);
}

// Clusters are ordered by falling count, but equal counts do not keep their order: two equal ones
// change places and three give BCA. These rows fix that order because the cadence search tries the
// first cluster first, so another sorting method could change which pattern is found.
TEST(Clusters, SortTable) {
  struct Case {
    std::vector<int32_t> counts;
    std::string before;  // one letter per cluster
    std::string after;
  };
  for (const Case& c : std::vector<Case>{{{2, 2}, "AB", "BA"},
                                         {{1, 1, 1}, "ABC", "BCA"},
                                         {{1, 3}, "AB", "BA"},
                                         {{3, 1}, "AB", "AB"},
                                         {{3, 1, 2}, "ABC", "ACB"},
                                         {{2, 1, 2}, "ABC", "CAB"},
                                         {{5}, "A", "A"}}) {
    DURATION_CLUSTER clusters[TONE_MAX_CLUSTERS] = {};
    // The mean carries the cluster's letter, so the order after sorting can be read back as a
    // string.
    for (size_t i = 0; i < c.counts.size(); ++i) clusters[i] = {c.before[i], 0, 0, 0, c.counts[i]};
    EXPECT_EQ(sortClusters(clusters, static_cast<int32_t>(c.counts.size())), 1);
    std::string order;
    for (size_t i = 0; i < c.counts.size(); ++i) order += static_cast<char>(clusters[i].mean);
    EXPECT_EQ(order, c.after) << c.before;
  }
  DURATION_CLUSTER a{0, 0, 0, 0, 2}, b{0, 0, 0, 0, 5};
  // The result is the second count minus the first, 5 - 2; a positive value puts the larger count
  // in front.
  EXPECT_EQ(compareClusterCount(&a, &b), 3);
}

// Runs the search on prepared pairs of gap and on time. Gaps of 200 and 2000 ms, each heard twice,
// are sorted with 2000 first, which makes 2000 the first off time and 200 the second.
TEST(Cadence, PatternTable) {
  struct Case {
    const char* name;
    std::vector<TONE_PAIR> pairs;
    int found;
    std::array<uint16_t, 4> means;  // on1, off1, on2, off2
  };
  const std::vector<Case> cases = {
      {"equal gap counts are exchanged; G1 tried as 2000 first",
       {{0, 400}, {200, 400}, {2000, 400}, {200, 400}, {2000, 400}},
       1,
       {400, 2000, 400, 200}},
      {"on counts 3 and 1: the second is dropped", {{0, 500}, {500, 500}, {500, 500}, {500, 120}}, 1, {500, 500, 0, 0}},
      {"two on times, one gap", {{0, 400}, {200, 800}, {200, 400}, {200, 800}}, 1, {400, 200, 800, 0}},
      {"the on time heard first is on1", {{0, 800}, {200, 400}, {200, 800}, {200, 400}}, 1, {800, 200, 400, 0}},
      {"two on times, two gaps, gap swap undone",
       {{0, 400}, {200, 800}, {1000, 400}, {200, 800}, {1000, 400}},
       1,
       {400, 200, 800, 1000}},
      {"two on times without a gap fail", {{0, 400}, {0, 1500}, {0, 400}, {0, 1500}}, 0, {0, 0, 0, 0}},
      {"no on time fails", {{0, 0}}, 0, {0, 0, 0, 0}},
      {"a gap only before a cut burst fails", {{0, 500}, {1000, 0}}, 0, {0, 0, 0, 0}},
      {"a continuous tone beyond 65535 ms", {{0, 70000}}, 1, {65535, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CADENCE_ELEMENT pattern[TONE_PATTERN_ELEMENTS] = {};
    // The third on time is given marker values before the search, so that a write to it would
    // show.
    pattern[TONE_ON3] = {1, 2, 3};
    EXPECT_EQ(findCadencePattern(pattern, c.pairs.data(), static_cast<int32_t>(c.pairs.size())), c.found);
    // These four elements must be 0 after a failed search, so the table's zero means also check
    // that no partial pattern is left.
    for (int j = 0; j < 4; ++j) {
      EXPECT_EQ(pattern[j].mean, c.means[j]) << "element " << j;
      // The order of minimum, mean and maximum is required in cleared elements too, where all
      // three may be 0.
      EXPECT_LE(pattern[j].min, pattern[j].mean);
      EXPECT_GE(pattern[j].max, pattern[j].mean);
    }
    EXPECT_EQ(pattern[TONE_ON3].mean, 2);  // never written by the search
  }
}

// An on-gap sequence spans two pairs: the on time of one and the gap stored in the next. A gap-on
// pair lies within a single pair. That is why 400 followed by 200 is found across the first two
// entries, and 200 followed by 1000 in the second alone.
TEST(Cadence, OnGapAndGapOnTests) {
  const std::vector<TONE_PAIR> pairs = {{0, 400}, {200, 1000}, {3000, 0}};
  // The cut last pair is ignored by the on-gap test.
  EXPECT_EQ(findOnGapSequence(pairs.data(), 3, 1000, 3000), 0);
  EXPECT_EQ(findOnGapSequence(pairs.data(), 3, 400, 200), 1);
  // The gap-on test skips a first pair whose gap is 0.
  EXPECT_EQ(findGapOnPair(pairs.data(), 3, 0, 400), 0);
  EXPECT_EQ(findGapOnPair(pairs.data(), 3, 200, 1000), 1);
  // A first pair with a real gap is not skipped, so one pair is enough for a match.
  const TONE_PAIR leading[] = {{500, 400}};
  EXPECT_EQ(findGapOnPair(leading, 1, 500, 400), 1);
}

// Feeds burst times straight into the cadence step, without a recording. Each row checks the
// status together with the number of pairs, which shows whether a refusal came from the pairing or
// from the pattern.
TEST(Cadence, SlotVerdicts) {
  struct Case {
    const char* name;
    uint16_t statusBefore;
    std::vector<std::pair<uint32_t, uint32_t>> bursts;  // startMs, lengthMs
    uint16_t statusAfter;
    uint16_t pairCount;
  };
  // An off time must be heard twice: three bursts give two 500 ms gaps and pass, two give one and
  // fail. The double ring passes with gaps of 200, 2000, 200, 2000 and 200 ms. A steady tone needs
  // at least 1000 ms and less than 100 ms of quiet at the end, so a closing burst at 3399 passes
  // after a tone ending at 3300 and one at 3400 does not.
  const std::vector<Case> cases = {
      {"cadence found", SLOT_OK, {{300, 500}, {1300, 500}, {2300, 500}, {3300, 0}}, SLOT_OK, 3},
      {"an off time seen once is not confirmed", SLOT_OK, {{300, 500}, {1300, 500}, {2300, 0}}, SLOT_NO_CADENCE, 2},
      {"a double ring confirmed",
       SLOT_OK,
       {{300, 400}, {900, 400}, {3300, 400}, {3900, 400}, {6300, 400}, {6900, 400}, {9300, 0}},
       SLOT_OK,
       6},
      {"an on time the pattern does not hold",
       SLOT_OK,
       {{300, 500}, {1300, 500}, {2300, 500}, {3300, 120}, {3920, 0}},
       SLOT_NO_CADENCE,
       4},
      {"irregular bursts",
       SLOT_OK,
       {{300, 245}, {938, 483}, {2319, 1067}, {4043, 293}, {5178, 525}, {5733, 0}},
       SLOT_NO_CADENCE,
       5},
      {"a sound before the tone is no part of it",
       SLOT_OK,
       {{100, 215}, {2300, 500}, {3300, 500}, {4300, 500}, {5300, 500}, {6300, 500}, {7300, 0}},
       SLOT_OK,
       6},
      {"the gap after a cut first burst counts", SLOT_OK, {{0, 300}, {800, 500}, {1800, 500}, {2800, 0}}, SLOT_OK, 2},
      {"a steady tone to the end", SLOT_OK, {{300, 3000}}, SLOT_OK, 1},
      {"a steady tone whose last 99 ms are quiet", SLOT_OK, {{300, 3000}, {3399, 0}}, SLOT_OK, 1},
      {"a tone that stopped 100 ms before the end", SLOT_OK, {{300, 3000}, {3400, 0}}, SLOT_NO_CADENCE, 1},
      {"a steady tone shorter than a second", SLOT_OK, {{300, 999}}, SLOT_NO_CADENCE, 1},
      {"no pair", SLOT_OK, {}, SLOT_NO_BURSTS, 0},
      {"no cadence", SLOT_OK, {{10, 500}, {2000, 0}}, SLOT_NO_CADENCE, 1},
      {"an unread slot is left alone", SLOT_FILE_ERROR, {{300, 500}, {1300, 500}}, SLOT_FILE_ERROR, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TONE_SLOT slot{};
    // A slot that already carries an error must keep it, with its pair count still 0 although it
    // has bursts.
    slot.status = c.statusBefore;
    slot.burstCount = static_cast<uint16_t>(c.bursts.size());
    for (size_t i = 0; i < c.bursts.size(); ++i) {
      slot.bursts[i].startMs = c.bursts[i].first;
      slot.bursts[i].lengthMs = c.bursts[i].second;
    }
    // The return value is 1 in every row, including those without a cadence; the verdict is found
    // only in the slot's status.
    EXPECT_EQ(analyseCadence(&slot), 1);
    EXPECT_EQ(slot.status, c.statusAfter);
    EXPECT_EQ(slot.pairCount, c.pairCount);
    // A cadence not found leaves no pattern behind.
    if (slot.status != SLOT_OK) {
      for (const CADENCE_ELEMENT& e : slot.pattern) EXPECT_EQ(e.mean, 0);
    }
  }
}

}  // namespace
}  // namespace kl::tone
