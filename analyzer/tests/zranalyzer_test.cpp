// The analysis library as its callers load it: its log, its refusal to load,
// profiling recorded tones and the tone records it gives for them.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "analyzer_library.h"
#include "line_synth.h"
#include "tone_synth.h"
#include "win32/msgbox.h"

namespace zranalyzer::test {
namespace {

using Library = AnalyzerLibrary;

// 14000 ms is two whole cycles of 6000 ms and 2000 ms more, the length of a further burst.
const ToneSpec kRingback{.f1 = 440, .f2 = 480, .on1 = 2000, .off1 = 4000, .totalMs = 14000};

TEST_F(Library, LogIsMadeAnewAndTakesOneEntryPerLine) {
  EXPECT_EQ(logText(), "");
  EXPECT_EQ(profile(""), 0);
  REG_CPMTONE record{};
  EXPECT_EQ(gettoneForPCI(&record, 4), 0);
  // The newline comes before each entry, not after it, so the log begins with one and does not end
  // with one.
  EXPECT_EQ(logText(), "\nProfile   File does not exist\ngettoneForPCI()   gettoneForPCI() Failed");

  // A load replaces the log of the one before; the log stays where it was
  // made when the process moves elsewhere.
  unload();
  load();
  EXPECT_EQ(logText(), "");
  std::filesystem::create_directory(dir_ / "elsewhere");
  std::filesystem::current_path(dir_ / "elsewhere");
  EXPECT_EQ(gettoneForISA(nullptr, 0), 0);
  EXPECT_EQ(logText(), "\ngettoneForISA()   gettoneForISA() Failed");
  EXPECT_FALSE(std::filesystem::exists(dir_ / "elsewhere" / kLogName));
}

// The message box hook is a plain function with no context argument, so the texts it catches go
// into this global. Clear it before each use.
std::vector<std::string> boxes;
// Answers IDOK at once, so the test does not wait for a user.
int recordBox(HWND, LPCSTR text, LPCSTR, UINT) {
  boxes.push_back(text ? text : "");
  return IDOK;
}

TEST_F(Library, LoadIsRefusedWhenTheLogCannotBeMade) {
  // The fixture's library must be unloaded before its log can give way to a directory of the same
  // name, which cannot be opened as a file for writing.
  unload();
  std::filesystem::remove(dir_ / kLogName);
  std::filesystem::create_directory(dir_ / kLogName);
  KL_MESSAGE_BOX_HOOK previous = klSetMessageBoxHook(recordBox);
  boxes.clear();
  // Cleared so that the error checked below can only come from this load.
  SetLastError(0);
  EXPECT_EQ(LoadLibraryA("ZRAnalyzer.dll"), nullptr);
  // Read straight after the failed load, before another call can change the thread's last error.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DLL_INIT_FAILED));
  klSetMessageBoxHook(previous);
  EXPECT_EQ(boxes, std::vector<std::string>{"Create Log File Failed.."});
  EXPECT_TRUE(std::filesystem::is_directory(dir_ / kLogName));

  std::filesystem::remove(dir_ / kLogName);
  // With the directory gone the load works again, so the refusal left nothing behind that blocks a
  // later one.
  load();
}

TEST_F(Library, ProfileOutcomes) {
  const std::string ringback = record("RINGBACK.VOX", kRingback);
  const std::string empty = record("EMPTY.VOX", std::vector<int16_t>{});
  // The name's 120 characters and the 13 of "/RINGBACK.VOX" make 133 even before dir_ is counted,
  // which is past the limit of 127.
  std::filesystem::create_directories(dir_ / std::string(120, 'd'));
  // The same tone as in the ringback case, so the length of the path is what makes the outcome
  // differ.
  const std::string longPath = record(std::string(120, 'd') + "/RINGBACK.VOX", generateTone(kRingback));
  ASSERT_GE(longPath.size(), 128u);
  struct Case {
    const char* name;
    std::string path;
    int result;
    const char* entry;
  };
  const Case cases[] = {
      {"no path", "", 0, "Profile   File does not exist"},
      {"missing file", (dir_ / "NONE.VOX").string(), 0, "Profile   File does not exist"},
      {"a directory", dir_.string(), 0, "Profile   File does not exist"},
      {"empty file", empty, 0, "Profilet()   do_profile() Failed"},
      {"path longer than 127 characters", longPath, 0, "Profile   File path too long"},
      {"ringback", ringback, 1, "Profile()   do_profile()  Success"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(profile(c.path.c_str()), c.result);
    EXPECT_EQ(lastLogEntry(), c.entry);
  }
  // Kept out of the table because Case holds a std::string, which cannot be made from a null
  // pointer.
  EXPECT_EQ(profile(nullptr), 0);
}

// One recording read four ways: the slot chooses the conversion rules.
TEST_F(Library, RecordsOfOneRingbackRecording) {
  ASSERT_EQ(profile(record("RINGBACK.VOX", kRingback).c_str()), 1);
  TONE_PARAMS isa{};
  isa.toneIndex = 9;
  isa.signalName = 254;
  ASSERT_EQ(gettoneForISA(&isa, 1), 1);
  EXPECT_EQ(isa.toneIndex, 9) << "left as the caller had it";
  EXPECT_EQ(isa.signalName, 254);
  EXPECT_NEAR(isa.freq1, 440, 3);
  EXPECT_NEAR(isa.freq2, 480, 3);
  EXPECT_EQ(isa.freq3, 0);
  // The measured times may be off by up to 60 ms, but the PCI limits must follow exactly from
  // them, so they are kept for the checks below.
  const int on = isa.cadence1Hi;
  const int off = isa.cadence1Lo;
  EXPECT_NEAR(on, 2000, 60);
  EXPECT_NEAR(off, 4000, 60);
  EXPECT_EQ(isa.toleranceHi, 30);
  EXPECT_EQ(isa.cycles, 1);

  struct Case {
    int slot;
    int cycles;
  };
  // Slot 2 gives 1 cycle here, while the ISA record of the same slot, read at the end of this
  // test, gives 3.
  for (const Case c : {Case{1, 1}, Case{2, 1}, Case{3, 3}}) {
    SCOPED_TRACE(c.slot);
    REG_CPMTONE pci{};
    ASSERT_EQ(gettoneForPCI(&pci, c.slot), 1);
    EXPECT_EQ(pci.freq1, isa.freq1);
    EXPECT_EQ(pci.freq2, isa.freq2);
    // The order of the integer steps matters, as the division drops the remainder. An on time of
    // 2011 gives 6033 / 10 = 603, so the limits are 1408 and 2614.
    EXPECT_EQ(pci.cadence1HiMin, on - on * 3 / 10);
    EXPECT_EQ(pci.cadence1HiMax, on + on * 3 / 10);
    EXPECT_EQ(pci.cadence1LoMin, off - off * 3 / 10);
    EXPECT_EQ(pci.cadence1LoMax, off + off * 3 / 10);
    EXPECT_EQ(pci.cycles, c.cycles);
  }
  // Read as dial tone: a tone with an off time keeps its on time as minimum.
  REG_CPMTONE dial{};
  ASSERT_EQ(gettoneForPCI(&dial, 0), 1);
  EXPECT_EQ(dial.cadence1HiMin, on);
  EXPECT_EQ(dial.cadence1HiMax, 0);
  TONE_PARAMS busy{};
  ASSERT_EQ(gettoneForISA(&busy, 2), 1);
  EXPECT_EQ(busy.cycles, 3);
}

TEST_F(Library, ContinuousDialTone) {
  ASSERT_EQ(profile(record("DIAL1.VOX", ToneSpec{.f1 = 350, .f2 = 440, .totalMs = 4000}).c_str()), 1);
  REG_CPMTONE pci{};
  ASSERT_EQ(gettoneForPCI(&pci, 0), 1);
  EXPECT_NEAR(pci.freq1, 350, 3);
  EXPECT_NEAR(pci.freq2, 440, 3);
  // The tone lasts 4000 ms, but a dial tone without an off time gets 3000 as its minimum on time,
  // with no maximum.
  EXPECT_EQ(pci.cadence1HiMin, 3000);
  for (uint16_t word : {pci.cadence1HiMax, pci.cadence1LoMin, pci.cadence1LoMax, pci.cadence2HiMin}) EXPECT_EQ(word, 0);
  TONE_PARAMS isa{};
  ASSERT_EQ(gettoneForISA(&isa, 0), 1);
  EXPECT_EQ(isa.cadence1Hi, 3000);
  EXPECT_EQ(isa.cadence1Lo, 0);
  // With no off time there is no cadence to allow for, so the tolerance is 0 and not the 30 of the
  // ringback record.
  EXPECT_EQ(isa.toleranceHi, 0);
  EXPECT_EQ(isa.toleranceLo, 0);
}

// No record is made of a slot that holds no measured tone.
TEST_F(Library, RecordsNeedAMeasuredTone) {
  REG_CPMTONE pci{};
  // A marker that must survive to the last line of the test; none of the PCI calls in between may
  // succeed.
  pci.freq1 = 1234;
  TONE_PARAMS isa{};
  EXPECT_EQ(gettoneForPCI(&pci, 0), 0) << "nothing profiled yet";
  EXPECT_EQ(lastLogEntry(), "gettoneForPCI()   gettoneForPCI() Failed");

  ASSERT_EQ(profile(record("RINGBACK.VOX", kRingback).c_str()), 1);
  // The nearest values outside the valid slots 0 to 3.
  for (int slot : {-1, 4}) {
    SCOPED_TRACE(slot);
    EXPECT_EQ(gettoneForPCI(&pci, slot), 0);
    EXPECT_EQ(gettoneForISA(&isa, slot), 0);
    EXPECT_EQ(lastLogEntry(), "gettoneForISA()   gettoneForISA() Failed");
  }

  // Silence measures no burst, so it gives no tone to profile; a failed
  // profile leaves no tone behind either.
  ASSERT_EQ(profile(record("SILENCE.VOX", std::vector<int16_t>(16000, 0)).c_str()), 0);
  EXPECT_EQ(lastLogEntry(), "Profilet()   do_profile() Failed");
  EXPECT_EQ(gettoneForPCI(&pci, 1), 0);
  // Profiled again so that there is a tone for the empty recording to discard.
  ASSERT_EQ(profile(record("RINGBACK.VOX", kRingback).c_str()), 1);
  ASSERT_EQ(profile(record("EMPTY.VOX", std::vector<int16_t>{}).c_str()), 0);
  EXPECT_EQ(gettoneForISA(&isa, 1), 0);
  EXPECT_EQ(pci.freq1, 1234) << "a failed call leaves the record alone";
}

using kl::tone::test::repeated;
using kl::tone::test::Segment;
using kl::tone::test::synthesize;

// Records as the caller zeroed them. The failure checks compare with these byte by byte, so a
// single field filled in by a refused call is noticed.
const TONE_PARAMS kNoIsaTone{};
const REG_CPMTONE kNoPciTone{};

// Puts silence before the repeated cycle, so that the first burst starts inside the recording.
// after(300, 400 ms on and 400 ms off, 8) lasts 300 + 8 * 800 = 6700 ms.
std::vector<Segment> after(double leadInMs, const std::vector<Segment>& cycle, int times) {
  std::vector<Segment> segments = {{leadInMs, {}}};
  for (const Segment& s : repeated(cycle, times)) segments.push_back(s);
  return segments;
}

// What Profile is to give for one recording: 1 with the tone's frequencies
// and the ISA record's on1, off1, on2, off2 as read through `slot`, or 0 and
// no tone described.
struct Profiled {
  // Expected from Profile and from both record calls alike.
  int result;
  int slot;
  // Unused places are 0 and are then checked exactly.
  std::array<int, 3> hz;
  std::array<int, 4> cadence;
};

class ProfiledRecordings : public AnalyzerLibrary {
 protected:
  void expectProfiled(const std::vector<int16_t>& samples, const Profiled& p) {
    // On a mismatch the ASSERT leaves only this helper, so the caller's loop goes on with its next
    // case.
    ASSERT_EQ(profile(record("TONE.VOX", samples).c_str()), p.result);
    TONE_PARAMS isa{};
    REG_CPMTONE pci{};
    // The ISA call comes first because the failure branch expects the PCI call's entry to be the
    // last in the log.
    EXPECT_EQ(gettoneForISA(&isa, p.slot), p.result);
    EXPECT_EQ(gettoneForPCI(&pci, p.slot), p.result);
    if (p.result == 0) {
      EXPECT_EQ(lastLogEntry(), "gettoneForPCI()   gettoneForPCI() Failed");
      EXPECT_EQ(std::memcmp(&isa, &kNoIsaTone, sizeof isa), 0) << "no tone described";
      EXPECT_EQ(std::memcmp(&pci, &kNoPciTone, sizeof pci), 0);
      return;
    }
    // Successful record calls log nothing, so the last entry is still the one from Profile.
    EXPECT_EQ(lastLogEntry(), "Profile()   do_profile()  Success");
    const int32_t hz[] = {isa.freq1, isa.freq2, isa.freq3};
    const int32_t times[] = {isa.cadence1Hi, isa.cadence1Lo, isa.cadence2Hi, isa.cadence2Lo};
    // The tolerance is 2 %, or 8.4 Hz at 420 Hz. Where 0 is expected it shrinks to 0, so an extra
    // frequency fails the check.
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(hz[i], p.hz[size_t(i)], p.hz[size_t(i)] / 50.0) << "freq" << i + 1;
    // 10 % here: 400 ms may be off by 40 ms, and an expected 0 must be exactly 0.
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(times[i], p.cadence[size_t(i)], p.cadence[size_t(i)] / 10.0) << i;
    EXPECT_EQ(pci.freq1, isa.freq1);
    // Slot 0 has the fixed minimum of a steady dial tone; other slots take 30 % off the measured
    // time, as in 400 - 120 = 280.
    EXPECT_EQ(pci.cadence1HiMin, p.slot == 0 ? 3000 : isa.cadence1Hi - isa.cadence1Hi * 3 / 10);
  }
};

// Noisy recordings through Profile: a cadence heard through the noise is
// measured as it is; where the noise hides every burst boundary the profile
// fails and the records do not describe a steady tone.
TEST_F(ProfiledRecordings, NoisyRecordings) {
  struct Case {
    const char* name;
    std::vector<Segment> segments;
    double snrDb;
    Profiled expected;
  };
  // The slot follows the kind of tone: 0 for dial tone, 1 for ringback, 2 for busy and congestion.
  // At -15 dB the noise has about 32 times the power of the tone.
  const Case cases[] = {
      {"busy 420 Hz 400/400 ms at 10 dB",
       after(300, {{400, {420}}, {400, {}}}, 8),
       10,
       {1, 2, {420, 0, 0}, {400, 400, 0, 0}}},
      {"busy 420 Hz 400/400 ms at 6 dB",
       after(300, {{400, {420}}, {400, {}}}, 8),
       6,
       {1, 2, {420, 0, 0}, {400, 400, 0, 0}}},
      {"ringback 400+450 Hz 400/200/400/2000 ms at 6 dB",
       after(500, {{400, {400, 450}}, {200, {}}, {400, {400, 450}}, {2000, {}}}, 3),
       6,
       {1, 1, {400, 450, 0}, {400, 200, 400, 2000}}},
      {"congestion 425 Hz 200/200 ms at 6 dB",
       after(300, {{200, {425}}, {200, {}}}, 10),
       6,
       {1, 2, {425, 0, 0}, {200, 200, 0, 0}}},
      {"dial tone 350+440 Hz at 6 dB", {{300, {}}, {4000, {350, 440}}}, 6, {1, 0, {350, 440, 0}, {3000, 0, 0, 0}}},
      {"noise alone", {{6000, {}}}, 0, {0, 2, {}, {}}},
      {"busy 420 Hz 400/400 ms drowned at -15 dB", after(300, {{400, {420}}, {400, {}}}, 8), -15, {0, 2, {}, {}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The fixed seed repeats the same noise on each run. Where no tone sounds, the ratio is taken
    // against a single tone, 8000 * 8000 / 2 = 32,000,000, so noise alone at 0 dB has that power.
    expectProfiled(synthesize(c.segments, 8000, c.snrDb, 11), c.expected);
  }
}

// What real lines add besides white noise, and recordings that hold no
// repeating tone: a tone is measured as it is, and where there is none (one
// burst, speech, babble) the profile fails instead of describing one.
TEST_F(ProfiledRecordings, LineRecordings) {
  namespace synth = kl::tone::test;
  constexpr double kAmplitude = 8000;
  constexpr double kTonePower = kAmplitude * kAmplitude / 2;
  // The signal, with white noise at 20 dB to the given tone power.
  auto onLine = [](std::vector<double> samples, double tonePower, unsigned seed) {
    // 20 dB makes the noise power a hundredth of the tone's: 320,000 for a single tone.
    synth::addWhiteNoise(samples, synth::noisePowerAt(tonePower, 20), seed);
    return synth::toPcm(samples);
  };
  auto tone = [&](const std::vector<Segment>& segments) { return synth::toneSignal(segments, kAmplitude); };
  auto noTone = [&](std::vector<double> sound) {
    // Brought to the power of one tone first, so that a refusal cannot be put down to a weaker
    // signal and the 20 dB ratio holds here too.
    synth::scaleToPower(sound, kTonePower);
    return onLine(std::move(sound), kTonePower, 5);
  };
  const auto busy = after(300, {{500, {480, 620}}, {500, {}}}, 6);

  // At -4 dB the second burst has an amplitude of about 5048 instead of 8000. Both bursts must
  // count, or the off time would come out as 1500 ms.
  std::vector<Segment> stepped = after(300, {{500, {425}}, {500, {}}, {500, {425}, -4}, {500, {}}}, 4);
  synth::ToneSignal hummed = tone(busy);
  // For two tones the power is 64,000,000, and the hum is given the same. The power field is not
  // raised by the hum, so the noise added later is still set against the tone alone.
  synth::addInto(hummed.samples, synth::mainsHum(hummed.samples.size(), 50, 10, hummed.power, 9));
  // The levels belong to the tones in order: 440 Hz stays at 8000 and 480 Hz drops to about 2839.
  std::vector<Segment> twisted = after(1000, {{2000, {440, 480}, 0, {0, -9}}, {4000, {}}}, 3);
  synth::ToneSignal echoed = tone(after(500, {{400, {400, 450}}, {200, {}}, {400, {400, 450}}, {2000, {}}}, 3));
  // Added before onLine, so the echo repeats the tones but not the noise. 30 ms is 240 samples at
  // 8 kHz.
  synth::addEcho(echoed.samples, 30, -10);

  struct Case {
    const char* name;
    std::vector<int16_t> samples;
    Profiled expected;
  };
  const Case cases[] = {
      {"speech-like syllables and pauses", noTone(synth::speechLike(size_t{12} * 8000, 4)), {0, 1, {}, {}}},
      {"the babble of six talkers", noTone(synth::babble(size_t{10} * 8000, 6, 10)), {0, 1, {}, {}}},
      {"one burst, then silence", synthesize({{300, {}}, {1000, {425}}, {3000, {}}}), {0, 1, {}, {}}},
      {"busy 425 Hz 500/500 ms, every second burst 4 dB quieter",
       synthesize(stepped),
       {1, 2, {425, 0, 0}, {500, 500, 0, 0}}},
      {"busy 480+620 Hz with 50 Hz hum and its harmonics as loud as the tone",
       onLine(hummed.samples, hummed.power, 7),
       {1, 2, {480, 620, 0}, {500, 500, 0, 0}}},
      {"ringback 440+480 Hz, 480 Hz 9 dB below 440 Hz",
       onLine(tone(twisted).samples, tone(twisted).power, 7),
       {1, 1, {440, 480, 0}, {2000, 4000, 0, 0}}},
      {"ringback 400+450 Hz 400/200/400/2000 ms with an echo at -10 dB after 30 ms",
       onLine(echoed.samples, echoed.power, 7),
       {1, 1, {400, 450, 0}, {400, 200, 400, 2000}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expectProfiled(c.samples, c.expected);
  }
}

// However the profile fails, the tone of the recording profiled before it
// is gone: the records stay as the caller zeroed them.
TEST_F(Library, AFailedProfileLeavesNoEarlierTone) {
  const std::string ringback = record("RINGBACK.VOX", kRingback);
  const std::string empty = record("EMPTY.VOX", std::vector<int16_t>{});
  const struct {
    const char* name;
    std::string path;
  } cases[] = {
      {"missing file", (dir_ / "NONE.VOX").string()},
      {"no path", ""},
      {"path longer than 127 characters", (dir_ / std::string(130, 'p')).string()},
      {"empty file", empty},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Without a good profile at the start of each case, the refusals below would prove nothing, as
    // there would be no earlier tone to lose.
    ASSERT_EQ(profile(ringback.c_str()), 1);
    EXPECT_EQ(profile(c.path.c_str()), 0);
    // Each slot has its own conversion rules, so all four must refuse.
    for (int slot = 0; slot < 4; ++slot) {
      REG_CPMTONE pci{};
      TONE_PARAMS isa{};
      EXPECT_EQ(gettoneForPCI(&pci, slot), 0) << slot;
      EXPECT_EQ(gettoneForISA(&isa, slot), 0) << slot;
      EXPECT_EQ(std::memcmp(&pci, &kNoPciTone, sizeof pci), 0) << slot;
      EXPECT_EQ(std::memcmp(&isa, &kNoIsaTone, sizeof isa), 0) << slot;
    }
  }
}

}  // namespace
}  // namespace zranalyzer::test
