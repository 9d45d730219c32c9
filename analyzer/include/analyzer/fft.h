// The float radix-2 decimation-in-time FFT of the tone analysis.
#pragma once

#include <complex>
#include <cstdint>

namespace kl::tone {

inline constexpr int kMaxFftLog2 = 24;

// In-place forward transform of 2^log2n values (bit-reversal reordering,
// then the iterative butterflies); X[k] = sum x[i] e^(-2 pi j i k / N).
// log2n must lie in 0..kMaxFftLog2.
void fftRadix2(std::complex<float>* data, int log2n);

// Triangular window over the 2^log2n samples, transform, and magnitude of
// every position, truncate(|X| / (N/2)), written back over the samples
// (limited to 32767). Returns 1, or 0 without touching the values when the
// work memory cannot be had or log2n lies outside 1..kMaxFftLog2.
int fftMagnitude(int log2n, int16_t* values);

}  // namespace kl::tone
