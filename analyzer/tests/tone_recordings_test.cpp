// Whole recordings through the analysis: bursts, frequencies, cadence.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "analyzer/tone_analysis.h"
#include "pcm_synth.h"

namespace kl::tone {
namespace {

using test::kNoNoise;
using test::repeated;
using test::Segment;
using test::synthesize;

// Synthesises tone segments as 16-bit PCM, writes them to temporary recordings and checks what the
// analysis stores in a TONE_SLOT. In the table tests a case's segments pass through synthesize and
// write, setTonePath puts the file's path in the slot, analyseSlots fills the slot, and
// expectResult compares status, peaks and cadence. Other tests call readToneFile directly to look
// at the traces and at failed reads. The fixture's one slot is reused for all rows of a test, so a
// result left over from the row before can make the next row fail. The path has to be set before
// each analysis, and traces have to be released at the end.
enum class Source { kSamples, kEmptyFile, kMissingFile };

// One recording and the slot contents it must give. The number of entries in hz is also the exact
// peak count expected, so an empty list demands that no peak is reported.
struct RecordingCase {
  const char* name;
  Source source;
  std::vector<Segment> segments;
  uint16_t status;
  std::vector<int> hz;           // peaks in the order found
  std::array<int, 4> cadenceMs;  // on1, off1, on2, off2 means; 0 must be exactly 0
};

// Flattens the parts in order, so that a lead-in, a repeated cycle and a closing burst can be
// written as one segment list. An empty part adds nothing.
std::vector<Segment> concat(std::vector<std::vector<Segment>> parts) {
  std::vector<Segment> out;
  for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The table is a function-local static, so the reference stays valid and both table tests walk the
// same rows.
const std::vector<RecordingCase>& recordingCases() {
  // Segment lengths are in ms, and an empty frequency list is silence. The ringback row ends in a
  // gap of only 1000 ms: averaged with the two full gaps it would give (4000 + 4000 + 1000) / 3 =
  // 3000, far from the 4000 expected, so the cut-off last gap must not count. The continuous row
  // has no gap at all, and its on1 is the whole 3000 ms.
  static const std::vector<RecordingCase> cases = {
      {"continuous_350_440", Source::kSamples, {{3000, {350, 440}}}, SLOT_OK, {350, 440}, {3000, 0, 0, 0}},
      {"ringback_440_480_2s_4s",
       Source::kSamples,
       concat({{{1000, {}}}, repeated({{2000, {440, 480}}, {4000, {}}}, 2), {{2000, {440, 480}}, {1000, {}}}}),
       SLOT_OK,
       {440, 480},
       {2000, 4000, 0, 0}},
      {"busy_480_620_half_second",
       Source::kSamples,
       concat({{{300, {}}}, repeated({{500, {480, 620}}, {500, {}}}, 4)}),
       SLOT_OK,
       {480, 620},
       {500, 500, 0, 0}},
      {"double_ring",
       Source::kSamples,
       concat({{{500, {}}}, repeated({{400, {400, 450}}, {200, {}}, {400, {400, 450}}, {2000, {}}}, 3)}),
       SLOT_OK,
       {400, 450},
       {400, 200, 400, 2000}},
      // The closing burst after the one tone burst must not be the one
      // measured; a tone that sounded once and stopped has no cadence, and
      // is no steady tone.
      {"single_burst_then_silence",
       Source::kSamples,
       {{300, {}}, {1000, {425}}, {2000, {}}},
       SLOT_NO_CADENCE,
       {425},
       {0, 0, 0, 0}},
      {"silence", Source::kSamples, {{2000, {}}}, SLOT_NO_BURSTS, {}, {0, 0, 0, 0}},
      {"empty_file", Source::kEmptyFile, {}, SLOT_FILE_ERROR, {}, {0, 0, 0, 0}},
      {"missing_file", Source::kMissingFile, {}, SLOT_FILE_ERROR, {}, {0, 0, 0, 0}},
  };
  return cases;
}

class ToneRecordings : public test::RecordingDir {
 protected:
  // The traces belong to the slot and are released here, while it still exists, before the base
  // class does its own teardown.
  void TearDown() override {
    releaseTraces(&slot_);
    RecordingDir::TearDown();
  }

  // Analyses one recording in a one-slot set; returns analyseSlots' result.
  int analyse(const RecordingCase& c, double snrDb) {
    std::string path;
    switch (c.source) {
      case Source::kSamples:
        path = write(std::string(c.name) + ".vox", synthesize(c.segments, 8000, snrDb, 7));
        break;
      // This file exists but holds no samples, whereas the missing one below is never created.
      // Both must end in SLOT_FILE_ERROR.
      case Source::kEmptyFile:
        path = write(std::string(c.name) + ".vox", {});
        break;
      case Source::kMissingFile:
        path = (dir_ / "absent.vox").string();
        break;
    }
    // EXPECT rather than ASSERT, since a fatal assertion can only be used in a function returning
    // void and this one returns the result.
    EXPECT_EQ(setTonePath(&slot_, path.c_str()), 1);
    return analyseSlots(&slot_, 1);
  }

  // A fatal assertion here leaves only this function; the calling loop goes on with its next row.
  void expectResult(const RecordingCase& c) {
    EXPECT_EQ(slot_.status, c.status);
    // Fatal, because the loop below indexes the peaks by the expected count.
    ASSERT_EQ(slot_.peakCount, c.hz.size());
    // Peaks are compared by position, so the order matters as well as the value. A 440 Hz tone
    // passes from 436 to 444 Hz.
    for (size_t i = 0; i < c.hz.size(); ++i) EXPECT_NEAR(slot_.peaks[i].frequency, c.hz[i], 4) << "peak " << i;
    for (int j = 0; j < 4; ++j) {
      const CADENCE_ELEMENT& e = slot_.pattern[j];
      // An absent element must be exactly 0. Under the 20 ms tolerance used for real elements, a
      // stray mean of 15 would pass as absent.
      if (c.cadenceMs[j] == 0) {
        EXPECT_EQ(e.mean, 0) << "element " << j;
      } else {
        EXPECT_NEAR(e.mean, c.cadenceMs[j], 20) << "element " << j;
        EXPECT_LE(e.min, e.mean);
        EXPECT_GE(e.max, e.mean);
      }
    }
    // No row has a third on/off pair, so these two must be 0 whatever the status.
    EXPECT_EQ(slot_.pattern[TONE_ON3].mean, 0);
    EXPECT_EQ(slot_.pattern[TONE_OFF3].mean, 0);
  }

  // Value-initialised, so the first analysis starts from zeros. GoogleTest makes a new fixture for
  // each test but not for each row, so later rows start from the slot as the previous row left it.
  TONE_SLOT slot_{};
};

TEST_F(ToneRecordings, TableOfRecordings) {
  for (const RecordingCase& c : recordingCases()) {
    SCOPED_TRACE(c.name);
    // With a single slot the result is 0 only when its file cannot be read. Silence and a missing
    // cadence are still results, and return 1.
    EXPECT_EQ(analyse(c, kNoNoise), c.status == SLOT_FILE_ERROR ? 0 : 1);
    expectResult(c);
  }
}

TEST_F(ToneRecordings, TableOfTonesWithNoiseAt20dB) {
  for (const RecordingCase& c : recordingCases()) {
    // Leaves out silence and the two file errors. Added noise has no bearing on an unreadable
    // file, and the silence row's SLOT_NO_BURSTS is an expectation for a recording without noise.
    if (c.hz.empty()) continue;
    SCOPED_TRACE(c.name);
    EXPECT_EQ(analyse(c, 20), 1);
    expectResult(c);
  }
}

// Below about 14 dB the noise alone held the wideband envelope above the end
// level, so a cadenced tone came out as one continuous tone.
TEST_F(ToneRecordings, CadencesOfNoisyRecordings) {
  const std::vector<RecordingCase> cases = {
      {"busy_420_400ms",
       Source::kSamples,
       concat({{{300, {}}}, repeated({{400, {420}}, {400, {}}}, 8)}),
       SLOT_OK,
       {420},
       {400, 400, 0, 0}},
      {"close_dual_400_450_double_ring",
       Source::kSamples,
       concat({{{500, {}}}, repeated({{400, {400, 450}}, {200, {}}, {400, {400, 450}}, {2000, {}}}, 3)}),
       SLOT_OK,
       {400, 450},
       {400, 200, 400, 2000}},
      {"congestion_425_200ms",
       Source::kSamples,
       concat({{{300, {}}}, repeated({{200, {425}}, {200, {}}}, 10)}),
       SLOT_OK,
       {425},
       {200, 200, 0, 0}},
      {"continuous_350_440", Source::kSamples, {{300, {}}, {4000, {350, 440}}}, SLOT_OK, {350, 440}, {4000, 0, 0, 0}},
  };
  // All three ratios lie below the 14 dB mentioned above. The tolerances are those of the
  // noiseless table, so at 3 dB a 200 ms burst must still measure 180 to 220 ms.
  for (double snrDb : {10.0, 6.0, 3.0}) {
    for (const RecordingCase& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(snrDb) + " dB");
      EXPECT_EQ(analyse(c, snrDb), 1);
      expectResult(c);
    }
  }
}

// Where no burst boundary can be told from the noise the cadence is not
// found; a steady tone is never made of it.
TEST_F(ToneRecordings, UnresolvedRecordingsHaveNoCadence) {
  struct Case {
    const char* name;
    std::vector<Segment> segments;
    double snrDb;
  };
  // The first three rows are hidden by noise, while the last is a clean tone at 3500 Hz, outside
  // the band searched. All four must end in the same status.
  const std::vector<Case> cases = {
      {"noise alone", {{6000, {}}}, 0},
      {"busy drowned in noise", concat({{{300, {}}}, repeated({{400, {420}}, {400, {}}}, 8)}), -15},
      {"ringback drowned in noise", concat({{{300, {}}}, repeated({{1000, {425}}, {4000, {}}}, 2)}), -12},
      {"no tone between 300 and 3000 Hz", {{300, {}}, {2000, {3500}}, {300, {}}}, kNoNoise},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Only the name, source and segments are used by analyse; the remaining fields just complete
    // the aggregate.
    const RecordingCase recording{c.name, Source::kSamples, c.segments, SLOT_NO_CADENCE, {}, {0, 0, 0, 0}};
    EXPECT_EQ(analyse(recording, c.snrDb), 1);
    // Checked directly instead of through expectResult, which would also require a peak count of
    // 0. This test makes no demand on the peaks.
    EXPECT_EQ(slot_.status, SLOT_NO_CADENCE);
    EXPECT_EQ(slot_.pairCount, 0);
    for (const CADENCE_ELEMENT& e : slot_.pattern) EXPECT_EQ(e.mean, 0);
  }
}

// A dual tone keeps its weaker frequency up to 11 dB below the stronger; a
// harmonic (of a clipped tone, of a hum) makes no frequency of its own.
TEST_F(ToneRecordings, WeakerFrequencies) {
  struct Case {
    const char* name;
    std::vector<double> hz;
    std::vector<double> levelDb;
    double clipAt;  // 0: not clipped
    std::vector<int> found;
  };
  // The 10 and 12 dB rows stand on either side of the 11 dB limit. Clipping 425 Hz symmetrically
  // adds odd harmonics such as 1275 and 2125 Hz, which must not be listed. In the hum row 450 is 9
  // times 50 and only 9 dB down, so level alone would keep it; it has to be dropped as a harmonic.
  const std::vector<Case> cases = {
      {"the higher 10 dB weaker", {440, 480}, {0, -10}, 0, {440, 480}},
      {"the lower 10 dB weaker", {440, 480}, {-10, 0}, 0, {440, 480}},
      {"the higher 12 dB weaker", {440, 480}, {0, -12}, 0, {440}},
      {"a clipped tone's harmonics", {425}, {}, 2000, {425}},
      {"a hum's harmonic 9 dB below the tone", {400, 50, 450}, {0, 0, -9}, 0, {400}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Segment> segments = {{300, {}}};
    for (int i = 0; i < 6; ++i) segments.insert(segments.end(), {{500, c.hz, 0, c.levelDb}, {500, {}}});
    test::ToneSignal tone = test::toneSignal(segments, 8000);
    // Clipping works on the floating-point samples before they become PCM. The zero case has to be
    // skipped, as clamping to 0 would turn the tone into silence.
    if (c.clipAt > 0)
      for (double& v : tone.samples) v = std::clamp(v, -c.clipAt, c.clipAt);
    ASSERT_EQ(setTonePath(&slot_, write("dual.vox", test::toPcm(tone.samples)).c_str()), 1);
    ASSERT_EQ(analyseSlots(&slot_, 1), 1);
    EXPECT_EQ(slot_.status, SLOT_OK);
    ASSERT_EQ(slot_.peakCount, c.found.size());
    for (size_t i = 0; i < c.found.size(); ++i) EXPECT_NEAR(slot_.peaks[i].frequency, c.found[i], 4) << i;
  }
}

TEST_F(ToneRecordings, TracesCoverTheRecording) {
  // Three blocks: the blocks overlap by one trace position, so the last two
  // positions get no envelope value of their own and read 0.
  const std::vector<int16_t> samples = synthesize({{1500, {1000}}});
  ASSERT_EQ(setTonePath(&slot_, write("traces.vox", samples).c_str()), 1);
  // Calls the reading step alone, which already fills both traces, the envelope maximum and the
  // peaks checked below.
  ASSERT_EQ(readToneFile(&slot_), 1);
  ASSERT_EQ(slot_.envelopeLength, static_cast<int32_t>(samples.size()));
  ASSERT_EQ(slot_.spectrumLength, kSpectrumLength);
  ASSERT_NE(slot_.envelopeTrace, nullptr);
  ASSERT_NE(slot_.spectrumTrace, nullptr);

  const int n = slot_.envelopeLength;
  // Rounds up, so a partly filled last block counts. The 1500 ms give 12000 samples in three
  // blocks, and the loop below checks the last two positions, 11998 and 11999.
  const int blocks = (n + static_cast<int>(kBlockSamples) - 1) / static_cast<int>(kBlockSamples);
  for (int i = n - (blocks - 1); i < n; ++i) EXPECT_EQ(slot_.envelopeTrace[i], 0) << i;
  int16_t largest = 0;
  for (int i = 0; i < n; ++i) largest = std::max(largest, slot_.envelopeTrace[i]);
  EXPECT_EQ(largest, static_cast<int16_t>(slot_.envelopeMax));

  int peakBin = 0;
  for (int k = 0; k < kSpectrumLength; ++k) {
    // The strict comparison keeps the lowest bin when several are equally high.
    if (slot_.spectrumTrace[k] > slot_.spectrumTrace[peakBin]) peakBin = k;
  }
  // 1000 Hz at bin 512 means bins 1000 / 512 = 1.95 Hz apart, which is 8000 / 4096. The tolerance
  // allows one bin to either side.
  EXPECT_NEAR(peakBin, 512, 1);  // 1000 Hz
  EXPECT_EQ(slot_.spectrumTrace[peakBin], slot_.peaks[0].magnitude);
  // The trace length is fixed at kSpectrumLength, and positions from kSpectrumBins on carry no
  // spectrum and must read 0.
  for (int k = kSpectrumBins; k < kSpectrumLength; ++k) EXPECT_EQ(slot_.spectrumTrace[k], 0);

  // A second read replaces the traces.
  ASSERT_EQ(setTonePath(&slot_, write("short.vox", synthesize({{200, {1000}}})).c_str()), 1);
  ASSERT_EQ(readToneFile(&slot_), 1);
  // 200 ms at 8 samples per ms is 1600, so the length must follow the new file and not stay at
  // 12000.
  EXPECT_EQ(slot_.envelopeLength, 1600);
}

TEST_F(ToneRecordings, UnreadableRecordingKeepsTheTraces) {
  ASSERT_EQ(setTonePath(&slot_, write("tone.vox", synthesize({{500, {1000}}})).c_str()), 1);
  ASSERT_EQ(readToneFile(&slot_), 1);
  // Remembers the pointer itself, so the check below shows that a failed read does not exchange
  // the buffer.
  const int16_t* trace = slot_.envelopeTrace;
  // An empty file and a directory are two ways to fail. The second pass also shows that the first
  // failure left the trace in place.
  for (const std::string& path : {write("empty.vox", {}), dir_.string()}) {
    SCOPED_TRACE(path);
    ASSERT_EQ(setTonePath(&slot_, path.c_str()), 1);
    EXPECT_EQ(readToneFile(&slot_), 0);
    EXPECT_EQ(slot_.status, SLOT_FILE_ERROR);
    EXPECT_EQ(slot_.envelopeTrace, trace);
  }
}

// A sample takes two bytes, so a single byte holds none and the read fails as for an empty file.
// The byte is written with stdio because the fixture's write takes whole 16-bit samples.
TEST_F(ToneRecordings, OneByteFileHasNoSample) {
  const std::string path = (dir_ / "one.vox").string();
  std::FILE* f = std::fopen(path.c_str(), "wb");
  std::fputc(0x55, f);
  std::fclose(f);
  ASSERT_EQ(setTonePath(&slot_, path.c_str()), 1);
  EXPECT_EQ(readToneFile(&slot_), 0);
  EXPECT_EQ(slot_.status, SLOT_FILE_ERROR);
}

TEST_F(ToneRecordings, PathMustFitTheSlot) {
  // The field needs one byte for the terminating NUL, so TONE_PATH_SIZE - 1 characters are the
  // most that fit.
  const std::string longest(TONE_PATH_SIZE - 1, 'a');
  EXPECT_EQ(setTonePath(&slot_, longest.c_str()), 1);
  EXPECT_EQ(std::string(slot_.path), longest);
  const std::string tooLong(TONE_PATH_SIZE, 'b');
  EXPECT_EQ(setTonePath(&slot_, tooLong.c_str()), 0);
  // A refused path leaves the earlier one untouched; it is neither truncated nor cleared.
  EXPECT_EQ(std::string(slot_.path), longest);
  EXPECT_EQ(setTonePath(&slot_, nullptr), 0);

  // A path field without its NUL is never read past its end.
  std::memset(slot_.path, 'c', TONE_PATH_SIZE);
  EXPECT_EQ(readToneFile(&slot_), 0);
  EXPECT_EQ(slot_.status, SLOT_FILE_ERROR);
}

// Only a file counts as existing, not a directory, and its content does not matter: the empty file
// gives 1 here although reading such a file ends in SLOT_FILE_ERROR.
TEST_F(ToneRecordings, FileExists) {
  const std::string present = write("present.vox", synthesize({{10, {}}}));
  const std::string empty = write("empty.vox", {});
  struct Case {
    std::string path;
    int expected;
  };
  for (const Case& c :
       std::vector<Case>{{"", 0}, {(dir_ / "absent.vox").string(), 0}, {dir_.string(), 0}, {present, 1}, {empty, 1}}) {
    EXPECT_EQ(fileExists(c.path.c_str()), c.expected) << c.path;
  }
  EXPECT_EQ(fileExists(nullptr), 0);
}

TEST_F(ToneRecordings, SetOfSlotsFailsOnlyWhenNoneIsRead) {
  // These slots are local, so the fixture's TearDown does not reach their traces and the test
  // releases them itself.
  TONE_SLOT slots[3] = {};
  const auto busy = concat({{{300, {}}}, repeated({{500, {480, 620}}, {500, {}}}, 3)});
  const std::string tone = write("busy.vox", synthesize(busy));
  const std::string silence = write("silence.vox", synthesize({{1000, {}}}));
  ASSERT_EQ(setTonePath(&slots[0], (dir_ / "absent.vox").c_str()), 1);
  ASSERT_EQ(setTonePath(&slots[1], tone.c_str()), 1);
  ASSERT_EQ(setTonePath(&slots[2], silence.c_str()), 1);
  // useInProfile is the caller's setting and must survive the analysis. The status and the 999 are
  // planted old results that must be overwritten.
  slots[1].useInProfile = 1;
  slots[1].status = SLOT_NO_CADENCE;
  slots[1].pattern[TONE_ON3].mean = 999;

  EXPECT_EQ(analyseSlots(slots, 3), 1);
  EXPECT_EQ(slots[0].status, SLOT_FILE_ERROR);
  EXPECT_EQ(slots[1].status, SLOT_OK);
  EXPECT_EQ(slots[1].useInProfile, 1);
  EXPECT_EQ(slots[1].pattern[TONE_ON3].mean, 0);  // reset before the read
  // Three repetitions of 500 ms on and 500 ms off give three pairs, the closing gap included.
  EXPECT_EQ(slots[1].pairCount, 3);
  EXPECT_EQ(slots[2].status, SLOT_NO_BURSTS);

  // Slot 0 still names its absent file, so now all three fail and the result turns to 0.
  ASSERT_EQ(setTonePath(&slots[1], (dir_ / "absent2.vox").c_str()), 1);
  ASSERT_EQ(setTonePath(&slots[2], (dir_ / "absent3.vox").c_str()), 1);
  EXPECT_EQ(analyseSlots(slots, 3), 0);
  for (TONE_SLOT& s : slots) {
    EXPECT_EQ(s.status, SLOT_FILE_ERROR);
    // Slot 1 held bursts from the first run, so a failed read must also clear the earlier counts.
    EXPECT_EQ(s.burstCount, 0);
    releaseTraces(&s);
  }
}

}  // namespace
}  // namespace kl::tone
