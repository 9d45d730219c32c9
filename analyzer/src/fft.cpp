/*
 * Turns a block of 2^log2n samples into magnitudes, written over the input. fftMagnitude() checks
 * the size, weights the samples and runs fftRadix2(), which itself checks nothing and works in
 * place.
 */
#include "analyzer/fft.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <new>
#include <numbers>
#include <utility>

namespace kl::tone {

void fftRadix2(std::complex<float>* data, int log2n) {
  const size_t n = size_t{1} << log2n;
  // j counts in bit-reversed order beside i: for n = 8 it runs 4, 2, 6, 1, 5, 3, 7. Swapping only
  // when i < j exchanges each pair once; a second swap would undo the first.
  for (size_t i = 1, j = 0; i < n; ++i) {
    size_t bit = n >> 1;
    for (; (j & bit) != 0; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(data[i], data[j]);
  }
  for (size_t length = 2; length <= n; length <<= 1) {
    const size_t half = length / 2;
    const double step = -2.0 * std::numbers::pi / static_cast<double>(length);
    for (size_t k = 0; k < half; ++k) {
      const float wr = static_cast<float>(std::cos(step * static_cast<double>(k)));
      const float wi = static_cast<float>(std::sin(step * static_cast<double>(k)));
      for (size_t start = k; start < n; start += length) {
        const std::complex<float> a = data[start];
        const std::complex<float> b = data[start + half];
        const float tr = wr * b.real() - wi * b.imag();
        const float ti = wr * b.imag() + wi * b.real();
        data[start] = {a.real() + tr, a.imag() + ti};
        data[start + half] = {a.real() - tr, a.imag() - ti};
      }
    }
  }
}

int fftMagnitude(int log2n, int16_t* values) {
  if (log2n < 1 || log2n > kMaxFftLog2) return 0;
  const size_t n = size_t{1} << log2n;
  std::unique_ptr<std::complex<float>[]> work(new (std::nothrow) std::complex<float>[n]);
  if (!work) return 0;

  const size_t half = n / 2;
  const double halfD = static_cast<double>(half);
  for (size_t i = 0; i < n; ++i) {
    // A triangular window: for n = 8 the weights are 0, 0.25, 0.5, 0.75, 1, 0.75, 0.5, 0.25.
    const double w = i < half ? static_cast<double>(i) / halfD : 1.0 - static_cast<double>(i - half) / halfD;
    work[i] = {static_cast<float>(w * values[i]), 0.0f};
  }
  fftRadix2(work.get(), log2n);
  for (size_t i = 0; i < n; ++i) {
    // The window's weights add up to n / 2, so dividing by it gives a constant input its own level
    // in bin 0.
    const double re = work[i].real() / halfD;
    const double im = work[i].imag() / halfD;
    const double magnitude = std::sqrt(re * re + im * im);
    values[i] = static_cast<int16_t>(std::min(magnitude, 32767.0));
  }
  return 1;
}

}  // namespace kl::tone
