// bench-tones: the tone analysis on call-progress tones of national plans,
// synthesised with white noise at a range of signal-to-noise ratios and with
// the frequencies and the cadence off their nominal values, then on lines
// that add more than white noise (pink noise, mains hum, bursts at changing
// levels, babble, an echo, twist), and on recordings that hold no repeating
// tone (a tone that sounded once, speech) where the analysis must fail. Each
// recording is analysed as the profiler analyses its data files (read, then
// the cadence search); per condition the table counts the tones measured
// right, those measured wrong (or found where there is none) with a result of
// success, and those whose analysis failed, and gives the mean and largest
// error of the on and off times measured.
//
//   bench-tones [--list]    --list: name each tone not measured right
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "analyzer/tone_analysis.h"
#include "bench_root.h"
#include "line_synth.h"
#include "tone_plans.h"
#include "tone_synth.h"

namespace {

namespace synth = kl::tone::test;
using synth::kNoNoise;
using synth::Segment;

// The line is quiet but for the noise before the tone: 300 ms to 2.3 s.
constexpr double kLeadInMs = 300;
constexpr double kLeadInStepMs = 500;
constexpr int kLeadInSteps = 5;
constexpr double kShortestMs = 6000;  // tone part of a recording
constexpr int kLeastCycles = 3;
constexpr double kContinuousMs = 4000;
constexpr double kAmplitude = 4000;       // per frequency
constexpr double kFrequencyRight = 0.02;  // within 2 %
constexpr double kTimeRight = 0.10;       // within 10 %

// What the line adds besides the noise of the signal-to-noise ratio.
enum class Line {
  kWhite,        // white noise only
  kPink,         // pink noise instead of white
  kHum,          // mains hum with its harmonics, as loud as the tone, and white noise
  kLevelSteps,   // each burst at its own level within +-6 dB, and white noise
  kBabble,       // the babble of six talkers instead of white noise
  kEcho,         // an echo at -10 dB after 30 ms, and white noise
  kTwist6,       // one frequency of a dual tone 6 dB below the other, and white noise
  kTwist9,       // the same at 9 dB
  kSingleBurst,  // the tone's first burst alone (a steady tone's first half), then quiet: no repeating tone
  kSpeech,       // speech-like syllables and pauses, no tone at all
};

struct LineKind {
  Line line;
  const char* name;
};
constexpr LineKind kLines[] = {
    {Line::kPink, "pink noise"},   {Line::kHum, "hum 50/60 Hz"},         {Line::kLevelSteps, "levels +-6 dB"},
    {Line::kBabble, "babble"},     {Line::kEcho, "echo -10 dB 30 ms"},   {Line::kTwist6, "twist 6 dB"},
    {Line::kTwist9, "twist 9 dB"}, {Line::kSingleBurst, "single burst"}, {Line::kSpeech, "speech, no tone"}};

constexpr double kHumDb = 0;  // hum power against the tone power
constexpr int kHumHarmonics = 10;
constexpr double kLevelStepDb = 6;
constexpr int kBabbleTalkers = 6;
constexpr double kEchoMs = 30;
constexpr double kEchoDb = -10;

struct Condition {
  double snrDb;
  double deviation;  // frequencies and cadence times scaled by 1 + deviation
  Line line = Line::kWhite;
};

// Recordings of these lines hold no tone the analysis may return.
bool holdsNoTone(Line line) { return line == Line::kSingleBurst || line == Line::kSpeech; }

enum class Verdict { kRight, kWrong, kFailed };

struct Outcome {
  Verdict verdict = Verdict::kFailed;
  std::vector<double> timeErrors;  // ms, measured - true, per cadence element (on, off, on, off)
  std::string why;
};

std::vector<Segment> recordingOf(const bench::TonePlan& plan, size_t index, double deviation) {
  std::vector<double> hz;
  for (double f : plan.hz) hz.push_back(f * (1 + deviation));
  std::vector<Segment> segments = {{kLeadInMs + kLeadInStepMs * static_cast<double>(index % kLeadInSteps), {}}};
  if (plan.cadenceMs.empty()) {
    segments.push_back({kContinuousMs, hz});
    return segments;
  }
  double cycle = 0;
  for (double ms : plan.cadenceMs) cycle += ms * (1 + deviation);
  const int cycles = std::max(kLeastCycles, static_cast<int>(std::ceil(kShortestMs / cycle)));
  for (int c = 0; c < cycles; ++c) {
    for (size_t i = 0; i < plan.cadenceMs.size(); ++i) {
      segments.push_back({plan.cadenceMs[i] * (1 + deviation), i % 2 == 0 ? hz : std::vector<double>{}});
    }
  }
  return segments;
}

// The recording of one tone on the condition's line, seeded by `seed`.
std::vector<int16_t> lineRecording(const bench::TonePlan& plan, size_t index, const Condition& c, unsigned seed) {
  std::vector<Segment> segments = recordingOf(plan, index, c.deviation);
  if (c.line == Line::kSingleBurst && plan.cadenceMs.empty()) {
    // A steady tone that stopped halfway through the recording.
    segments.back().ms /= 2;
    segments.push_back({segments.back().ms, {}});
  }
  std::mt19937 rng(seed);
  bool seenTone = false;
  for (Segment& s : segments) {
    if (s.hz.empty()) continue;
    if (c.line == Line::kLevelSteps)
      s.gainDb = std::uniform_real_distribution<double>(-kLevelStepDb, kLevelStepDb)(rng);
    if ((c.line == Line::kTwist6 || c.line == Line::kTwist9) && s.hz.size() == 2) {
      // The higher frequency the weaker on even tones, the lower on odd ones.
      const double twist = c.line == Line::kTwist6 ? -6 : -9;
      s.levelDb = index % 2 == 0 ? std::vector<double>{0, twist} : std::vector<double>{twist, 0};
    }
    if (c.line == Line::kSingleBurst && seenTone) s.hz.clear();
    seenTone = true;
  }
  synth::ToneSignal tone = synth::toneSignal(segments, kAmplitude);
  std::vector<double>& samples = tone.samples;
  if (c.line == Line::kSpeech) {
    samples = synth::speechLike(samples.size(), seed);
    synth::scaleToPower(samples, kAmplitude * kAmplitude / 2);
    tone.power = synth::powerOf(samples);
  }
  if (c.line == Line::kEcho) synth::addEcho(samples, kEchoMs, kEchoDb);
  if (c.line == Line::kHum) {
    const double mains = index % 2 == 0 ? 50 : 60;
    synth::addInto(samples, synth::mainsHum(samples.size(), mains, kHumHarmonics,
                                            synth::noisePowerAt(tone.power, -kHumDb), seed + 1));
  }
  if (c.snrDb != kNoNoise) {
    const double noise = synth::noisePowerAt(tone.power, c.snrDb);
    if (c.line == Line::kPink) {
      synth::addInto(samples, synth::pinkNoise(samples.size(), noise, seed + 2));
    } else if (c.line == Line::kBabble) {
      std::vector<double> talk = synth::babble(samples.size(), kBabbleTalkers, seed + 3);
      synth::scaleToPower(talk, noise);
      synth::addInto(samples, talk);
    } else {
      synth::addWhiteNoise(samples, noise, seed);
    }
  }
  return synth::toPcm(samples);
}

bool writeSamples(const std::string& path, const std::vector<int16_t>& samples) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  std::vector<unsigned char> bytes;
  for (int16_t s : samples) {
    const auto u = static_cast<uint16_t>(s);
    bytes.push_back(static_cast<unsigned char>(u & 0xFF));
    bytes.push_back(static_cast<unsigned char>(u >> 8));
  }
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

bool frequenciesRight(const TONE_SLOT& slot, const std::vector<double>& hz) {
  auto near = [](double measured, double truth) { return std::abs(measured - truth) <= kFrequencyRight * truth; };
  for (double f : hz) {
    bool found = false;
    for (int p = 0; p < slot.peakCount; ++p) found |= near(slot.peaks[p].frequency, f);
    if (!found) return false;
  }
  for (int p = 0; p < slot.peakCount; ++p) {
    bool known = false;
    for (double f : hz) known |= near(slot.peaks[p].frequency, f);
    if (!known) return false;
  }
  return true;
}

Outcome judge(const TONE_SLOT& slot, const bench::TonePlan& plan, const Condition& condition) {
  const double deviation = condition.deviation;
  Outcome out;
  if (slot.status != SLOT_OK) {
    out.why = "status " + std::to_string(slot.status);
    return out;
  }
  out.verdict = Verdict::kWrong;
  if (holdsNoTone(condition.line)) {
    char found[96];
    std::snprintf(found, sizeof found, "a tone where there is none: Hz %d %d %d, on %d off %d on %d off %d",
                  slot.peaks[0].frequency, slot.peaks[1].frequency, slot.peaks[2].frequency, slot.pattern[0].mean,
                  slot.pattern[1].mean, slot.pattern[2].mean, slot.pattern[3].mean);
    out.why = found;
    return out;
  }
  std::vector<double> hz;
  for (double f : plan.hz) hz.push_back(f * (1 + deviation));
  const bool frequencies = frequenciesRight(slot, hz);
  std::vector<double> found;
  for (int e = 0; e < 4; ++e) found.push_back(slot.pattern[e].mean);
  while (!found.empty() && found.back() == 0) found.pop_back();
  std::string pattern;
  for (double v : found) pattern += " " + std::to_string(static_cast<int>(v));
  char peaks[64];
  std::snprintf(peaks, sizeof peaks, " Hz %d %d %d", slot.peaks[0].frequency, slot.peaks[1].frequency,
                slot.peaks[2].frequency);

  if (plan.cadenceMs.empty()) {
    if (found.size() == 1 && frequencies) {
      out.verdict = Verdict::kRight;
    } else {
      out.why = "continuous tone read as" + pattern + peaks;
    }
    return out;
  }
  std::vector<double> truth;
  for (double ms : plan.cadenceMs) truth.push_back(ms * (1 + deviation));
  bool cadence = false;
  if (found.size() == truth.size()) {
    // The search may begin the cycle at any of its on times.
    double bestWorst = 1e9;
    for (size_t r = 0; r < truth.size(); r += 2) {
      std::vector<double> errors;
      bool within = true;
      double worst = 0;
      for (size_t i = 0; i < truth.size(); ++i) {
        const double t = truth[(i + r) % truth.size()];
        errors.push_back(found[i] - t);
        within &= std::abs(found[i] - t) <= kTimeRight * t;
        worst = std::max(worst, std::abs(found[i] - t));
      }
      if (worst < bestWorst) {
        bestWorst = worst;
        out.timeErrors = errors;
        cadence = within;
      }
    }
  }
  if (cadence && frequencies) {
    out.verdict = Verdict::kRight;
  } else {
    out.why = "cadence read as" + pattern + peaks;
  }
  return out;
}

std::string conditionName(const Condition& c) {
  char text[64];
  const std::string snr =
      c.snrDb == kNoNoise ? std::string("clean") : std::to_string(static_cast<int>(c.snrDb)) + " dB";
  if (c.line != Line::kWhite) {
    for (const LineKind& k : kLines) {
      if (k.line == c.line) std::snprintf(text, sizeof text, "%-6s %s", snr.c_str(), k.name);
    }
  } else if (c.deviation == 0) {
    std::snprintf(text, sizeof text, "%-6s nominal", snr.c_str());
  } else {
    std::snprintf(text, sizeof text, "%-6s %+.1f %%", snr.c_str(), c.deviation * 100);
  }
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  const bool list = argc > 1 && std::strcmp(argv[1], "--list") == 0;
  bench::PrivateRoot root("tones");
  if (!root.made()) {
    std::fprintf(stderr, "bench-tones: no private root\n");
    return 1;
  }
  const std::vector<bench::TonePlan>& plans = bench::tonePlans();
  int cadenced = 0, dual = 0;
  for (const auto& p : plans) {
    cadenced += p.cadenceMs.empty() ? 0 : 1;
    dual += p.hz.size() > 1 ? 1 : 0;
  }
  std::printf("bench-tones: %zu tones of %d national plans (%d cadenced, %zu continuous; %d dual, %zu single)\n",
              plans.size(), bench::planCountries(), cadenced, plans.size() - size_t(cadenced), dual,
              plans.size() - size_t(dual));
  std::printf(
      "right: frequencies within %.0f %%, each on and off time within %.0f %%; errors over the cadenced "
      "tones read with a cadence of their shape; a single burst and speech hold no tone to find: any success "
      "there is wrong\n\n",
      kFrequencyRight * 100, kTimeRight * 100);
  std::printf("%-24s %6s %8s %8s %10s %10s %10s\n", "condition", "right", "wrong", "failed", "mean |ms|", "max |ms|",
              "on bias");
  std::printf("%-24s %6s %8s %8s %10s %10s %10s\n", "", "", "(succ.)", "honestly", "on/off", "on/off", "ms");

  std::vector<Condition> conditions;
  for (double snr : {kNoNoise, 25.0, 17.0, 13.0, 10.0, 6.0, 3.0, 0.0})
    for (double d : {0.0, 0.015, -0.015, 0.08, -0.08}) conditions.push_back({snr, d});
  for (const LineKind& k : kLines)
    for (double snr : {20.0, 10.0}) conditions.push_back({snr, 0.0, k.line});

  const unsigned workers = std::max(1u, std::min(4u, std::thread::hardware_concurrency()));
  int wrongTotal = 0;
  for (size_t ci = 0; ci < conditions.size(); ++ci) {
    const Condition& condition = conditions[ci];
    std::vector<Outcome> outcomes(plans.size());
    std::atomic<size_t> next{0};
    std::vector<std::thread> threads;
    for (unsigned w = 0; w < workers; ++w) {
      threads.emplace_back([&, w] {
        for (size_t i = next++; i < plans.size(); i = next++) {
          const std::string path = root.path() + "/tone" + std::to_string(w) + ".vox";
          const auto seed = static_cast<unsigned>(1000 * ci + i + 1);
          const auto samples =
              condition.line == Line::kWhite
                  ? synth::synthesize(recordingOf(plans[i], i, condition.deviation), kAmplitude, condition.snrDb, seed)
                  : lineRecording(plans[i], i, condition, seed);
          TONE_SLOT slot{};
          if (!writeSamples(path, samples) || kl::tone::setTonePath(&slot, path.c_str()) != 1) {
            outcomes[i].why = "recording not written";
            continue;
          }
          kl::tone::analyseSlots(&slot, 1);
          outcomes[i] = judge(slot, plans[i], condition);
          kl::tone::releaseTraces(&slot);
        }
      });
    }
    for (auto& t : threads) t.join();

    int right = 0, wrong = 0, failed = 0;
    double sum = 0, largest = 0, onSum = 0;
    int compared = 0, onCompared = 0;
    for (const Outcome& o : outcomes) {
      right += o.verdict == Verdict::kRight;
      wrong += o.verdict == Verdict::kWrong;
      failed += o.verdict == Verdict::kFailed;
      for (size_t k = 0; k < o.timeErrors.size(); ++k) {
        const double e = o.timeErrors[k];
        if (k % 2 == 0) {
          onSum += e;
          ++onCompared;
        }
        sum += std::abs(e);
        largest = std::max(largest, std::abs(e));
        ++compared;
      }
    }
    wrongTotal += wrong;
    std::printf("%-24s %6d %8d %8d %10.1f %10.1f %+10.1f\n", conditionName(condition).c_str(), right, wrong, failed,
                compared ? sum / compared : 0.0, largest, onCompared ? onSum / onCompared : 0.0);
    if (list) {
      for (size_t i = 0; i < plans.size(); ++i) {
        if (outcomes[i].verdict == Verdict::kRight) continue;
        if (holdsNoTone(condition.line) && outcomes[i].verdict == Verdict::kFailed) continue;
        const std::string name = condition.line == Line::kSpeech ? "speech " + std::to_string(i + 1) : plans[i].name;
        std::printf("    %s %s: %s\n", outcomes[i].verdict == Verdict::kWrong ? "WRONG " : "failed", name.c_str(),
                    outcomes[i].why.c_str());
      }
    }
    std::fflush(stdout);
  }
  std::printf("\nwrong with success over all conditions: %d\n", wrongTotal);
  return 0;
}
