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

// One stretch of a recording: the tones sounding (none = silence).
struct Segment {
  double ms;
  std::vector<double> hz;
};

inline std::vector<Segment> repeated(const std::vector<Segment>& cycle, int times) {
  std::vector<Segment> out;
  for (int i = 0; i < times; ++i) out.insert(out.end(), cycle.begin(), cycle.end());
  return out;
}

inline constexpr double kNoNoise = std::numeric_limits<double>::infinity();

// Each tone at `amplitude`; unless snrDb is kNoNoise, seeded white Gaussian
// noise over the whole recording at that ratio to the tone power (to that of
// one tone at `amplitude` when none sounds).
inline std::vector<int16_t> synthesize(const std::vector<Segment>& segments, double amplitude = 8000,
                                       double snrDb = kNoNoise, unsigned seed = 1) {
  std::vector<double> samples;
  double tonePower = 0;
  for (const Segment& s : segments) {
    const size_t n = static_cast<size_t>(std::llround(s.ms * 8.0));
    const size_t base = samples.size();
    samples.resize(base + n, 0.0);
    for (double hz : s.hz) {
      for (size_t i = 0; i < n; ++i) {
        samples[base + i] += amplitude * std::sin(2 * std::numbers::pi * hz * static_cast<double>(base + i) / 8000.0);
      }
    }
    tonePower = std::max(tonePower, static_cast<double>(s.hz.size()) * amplitude * amplitude / 2);
  }
  if (tonePower == 0) tonePower = amplitude * amplitude / 2;
  if (snrDb != kNoNoise) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> noise(0.0, std::sqrt(tonePower / std::pow(10.0, snrDb / 10.0)));
    for (double& v : samples) v += noise(rng);
  }
  std::vector<int16_t> out(samples.size());
  for (size_t i = 0; i < samples.size(); ++i) {
    out[i] = static_cast<int16_t>(std::lround(std::clamp(samples[i], -32768.0, 32767.0)));
  }
  return out;
}

}  // namespace kl::tone::test
