// What a real line adds to a tone, synthesised at 8 kHz for the analysis
// tests and the tone benchmark: pink noise, mains hum with its harmonics, an
// echo, and speech-like sound (one talker, or the babble of several) that
// holds no tone at all.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <numbers>
#include <random>
#include <vector>

namespace kl::tone::test {

inline double powerOf(const std::vector<double>& samples) {
  if (samples.empty()) return 0;
  double sum = 0;
  for (double v : samples) sum += v * v;
  return sum / static_cast<double>(samples.size());
}

// Scales the samples to the given power (nothing when they are silent).
inline void scaleToPower(std::vector<double>& samples, double power) {
  const double now = powerOf(samples);
  if (now <= 0) return;
  const double gain = std::sqrt(power / now);
  for (double& v : samples) v *= gain;
}

inline void addInto(std::vector<double>& samples, const std::vector<double>& other) {
  for (size_t i = 0; i < samples.size() && i < other.size(); ++i) samples[i] += other[i];
}

// Seeded pink (1/f) noise of the given power: white Gaussian noise through
// a sum of three one-pole filters, within 0.05 dB of 1/f from 10 Hz up.
inline std::vector<double> pinkNoise(size_t count, double power, unsigned seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> white(0.0, 1.0);
  std::vector<double> out(count);
  double b0 = 0, b1 = 0, b2 = 0;
  for (double& v : out) {
    const double w = white(rng);
    b0 = 0.99765 * b0 + w * 0.0990460;
    b1 = 0.96300 * b1 + w * 0.2965164;
    b2 = 0.57000 * b2 + w * 1.0526913;
    v = b0 + b1 + b2 + w * 0.1848;
  }
  scaleToPower(out, power);
  return out;
}

// Mains hum of the given power: the fundamental and its harmonics up to
// `harmonics`, the k-th at 1/k of the fundamental's amplitude, each at a
// phase of its own.
inline std::vector<double> mainsHum(size_t count, double fundamentalHz, int harmonics, double power, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> phase(0.0, 2 * std::numbers::pi);
  std::vector<double> out(count, 0.0);
  for (int k = 1; k <= harmonics; ++k) {
    const double step = 2 * std::numbers::pi * fundamentalHz * k / 8000.0;
    const double start = phase(rng);
    for (size_t i = 0; i < count; ++i) out[i] += std::sin(step * static_cast<double>(i) + start) / k;
  }
  scaleToPower(out, power);
  return out;
}

// The samples with their own echo added: delayed by delayMs, at gainDb.
inline void addEcho(std::vector<double>& samples, double delayMs, double gainDb) {
  const auto delay = static_cast<size_t>(std::llround(delayMs * 8.0));
  const double gain = std::pow(10.0, gainDb / 20.0);
  for (size_t i = samples.size(); i-- > delay;) samples[i] += gain * samples[i - delay];
}

// Syllables of voiced sound with pauses, as a talker makes them: a glottal
// pulse train whose pitch glides within each syllable, shaped by the three
// formants of a vowel, rising and falling in level; syllable lengths,
// pauses, pitch, vowels and levels at random. pauseScale shortens the pauses
// (babble). The samples have power 1 over the whole length.
inline std::vector<double> speechLike(size_t count, unsigned seed, double pauseScale = 1) {
  struct Vowel {
    double f1, f2, f3;
  };
  static constexpr std::array<Vowel, 8> kVowels = {{{730, 1090, 2440},
                                                    {270, 2290, 3010},
                                                    {300, 870, 2240},
                                                    {530, 1840, 2480},
                                                    {570, 840, 2410},
                                                    {660, 1720, 2410},
                                                    {490, 1350, 1690},
                                                    {440, 1020, 2240}}};
  std::mt19937 rng(seed);
  auto uniform = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); };
  std::normal_distribution<double> jitter(0.0, 0.01);
  std::vector<double> out(count, 0.0);
  size_t at = static_cast<size_t>(uniform(0, 300 * pauseScale) * 8);
  while (at < count) {
    const size_t length = static_cast<size_t>(uniform(100, 450) * 8);
    const Vowel& v = kVowels[static_cast<size_t>(uniform(0, kVowels.size())) % kVowels.size()];
    const double pitchStart = uniform(90, 240);
    const double pitchEnd = pitchStart * uniform(0.8, 1.2);
    const double gain = std::pow(10.0, uniform(-6, 6) / 20.0);
    // Formant resonators, each of unit gain at its centre.
    struct Resonator {
      double a1, a2, g, y1 = 0, y2 = 0;
    };
    std::array<Resonator, 3> formants{};
    const double centres[3] = {v.f1 * uniform(0.9, 1.1), v.f2 * uniform(0.9, 1.1), v.f3 * uniform(0.9, 1.1)};
    const double widths[3] = {80, 110, 160};
    for (size_t f = 0; f < 3; ++f) {
      const double r = std::exp(-std::numbers::pi * widths[f] / 8000.0);
      formants[f] = {2 * r * std::cos(2 * std::numbers::pi * centres[f] / 8000.0), -r * r, 1 - r};
    }
    double phase = 1;  // a pulse at the syllable's start
    double tilt1 = 0, tilt2 = 0;
    const size_t attack = 240, release = 400;  // 30 ms, 50 ms
    for (size_t i = 0; i < length && at + i < count; ++i) {
      const double t = static_cast<double>(i) / static_cast<double>(length);
      const double pitch = (pitchStart + (pitchEnd - pitchStart) * t) * (1 + jitter(rng));
      double x = 0;
      phase += pitch / 8000.0;
      if (phase >= 1) {
        phase -= 1;
        x = 1;
      }
      // The glottal source's fall of 12 dB per octave.
      tilt1 = 0.9 * tilt1 + x;
      tilt2 = 0.9 * tilt2 + tilt1;
      double y = tilt2;
      for (Resonator& r : formants) {
        const double o = r.g * y + r.a1 * r.y1 + r.a2 * r.y2;
        r.y2 = r.y1;
        r.y1 = o;
        y = o;
      }
      double envelope = 1;
      if (i < attack) envelope = 0.5 - 0.5 * std::cos(std::numbers::pi * static_cast<double>(i) / attack);
      if (length - i < release)
        envelope *= 0.5 - 0.5 * std::cos(std::numbers::pi * static_cast<double>(length - i) / release);
      out[at + i] += gain * envelope * y;
    }
    at += length + static_cast<size_t>(uniform(40, 600) * pauseScale * 8);
  }
  scaleToPower(out, 1);
  return out;
}

// The babble of several talkers at once, of power 1.
inline std::vector<double> babble(size_t count, int talkers, unsigned seed) {
  std::vector<double> out(count, 0.0);
  for (int t = 0; t < talkers; ++t) addInto(out, speechLike(count, seed * 31 + static_cast<unsigned>(t), 0.3));
  scaleToPower(out, 1);
  return out;
}

}  // namespace kl::tone::test
