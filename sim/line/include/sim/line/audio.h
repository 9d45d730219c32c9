// Audio on the simulated lines: 8 kHz 16-bit linear samples in 20 ms frames.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace kl::sim::line {

constexpr int kSampleRate = 8000;
constexpr int kFrameMs = 20;
constexpr int kFrameSamples = kSampleRate * kFrameMs / 1000;  // 160

using Frame = std::array<int16_t, kFrameSamples>;

inline Frame silentFrame() { return Frame{}; }

// Peak amplitude of a sine at the given level in dBm0 (0 dBm0 = 3.14 dB below
// the 16-bit overload point, as the mu-law reference).
double dbm0ToAmplitude(double dbm0);
// Level in dBm0 of a sine of the given peak amplitude.
double amplitudeToDbm0(double amplitude);

// Root-mean-square amplitude of a block.
double rms(std::span<const int16_t> samples);

// Adds b into a with saturation.
void mixInto(Frame& a, const Frame& b);

// Saturating conversion of a sum to a sample.
inline int16_t saturate(double v) {
  if (v > 32767.0) return 32767;
  if (v < -32768.0) return -32768;
  return int16_t(v);
}

}  // namespace kl::sim::line
