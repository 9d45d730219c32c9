// Synthesised 8 kHz recordings of tones and white noise, for the analysis
// tests and the tone benchmark.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

namespace kl::tone::test {

// One stretch of a recording: the tones sounding (none = silence), the
// stretch's level and each tone's level against it (none: all at 0 dB).
struct Segment {
  double ms;
  std::vector<double> hz;
  double gainDb = 0;
  std::vector<double> levelDb = {};
};

inline std::vector<Segment> repeated(const std::vector<Segment>& cycle, int times) {
  std::vector<Segment> out;
  for (int i = 0; i < times; ++i) out.insert(out.end(), cycle.begin(), cycle.end());
  return out;
}

inline constexpr double kNoNoise = std::numeric_limits<double>::infinity();

inline double dbToGain(double db) { return std::pow(10.0, db / 20.0); }

// The tones of the segments, each at `amplitude` times its levels, and the
// power of the loudest segment at 0 dB (that of one tone at `amplitude` when
// none sounds): the power the noise of a signal-to-noise ratio is set against.
struct ToneSignal {
  std::vector<double> samples;
  double power = 0;
};

inline ToneSignal toneSignal(const std::vector<Segment>& segments, double amplitude) {
  ToneSignal out;
  for (const Segment& s : segments) {
    const size_t n = static_cast<size_t>(std::llround(s.ms * 8.0));
    const size_t base = out.samples.size();
    out.samples.resize(base + n, 0.0);
    for (size_t f = 0; f < s.hz.size(); ++f) {
      const double level = f < s.levelDb.size() ? s.gainDb + s.levelDb[f] : s.gainDb;
      const double a = level == 0 ? amplitude : amplitude * dbToGain(level);
      for (size_t i = 0; i < n; ++i) {
        out.samples[base + i] += a * std::sin(2 * std::numbers::pi * s.hz[f] * static_cast<double>(base + i) / 8000.0);
      }
    }
    out.power = std::max(out.power, static_cast<double>(s.hz.size()) * amplitude * amplitude / 2);
  }
  if (out.power == 0) out.power = amplitude * amplitude / 2;
  return out;
}

// Seeded white Gaussian noise of the given power added to the samples.
inline void addWhiteNoise(std::vector<double>& samples, double power, unsigned seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> noise(0.0, std::sqrt(power));
  for (double& v : samples) v += noise(rng);
}

inline double noisePowerAt(double signalPower, double snrDb) { return signalPower / std::pow(10.0, snrDb / 10.0); }

inline std::vector<int16_t> toPcm(const std::vector<double>& samples) {
  std::vector<int16_t> out(samples.size());
  for (size_t i = 0; i < samples.size(); ++i) {
    out[i] = static_cast<int16_t>(std::lround(std::clamp(samples[i], -32768.0, 32767.0)));
  }
  return out;
}

// Each tone at `amplitude`; unless snrDb is kNoNoise, seeded white Gaussian
// noise over the whole recording at that ratio to the tone power.
inline std::vector<int16_t> synthesize(const std::vector<Segment>& segments, double amplitude = 8000,
                                       double snrDb = kNoNoise, unsigned seed = 1) {
  ToneSignal tone = toneSignal(segments, amplitude);
  if (snrDb != kNoNoise) addWhiteNoise(tone.samples, noisePowerAt(tone.power, snrDb), seed);
  return toPcm(tone.samples);
}

}  // namespace kl::tone::test
