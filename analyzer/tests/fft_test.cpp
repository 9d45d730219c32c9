// The radix-2 transform against a direct DFT.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <random>
#include <vector>

#include "analyzer/fft.h"

namespace kl::tone {
namespace {

// The reference result: a forward transform without scaling, summed term by term in double
// precision. It takes n x n steps, which is acceptable at the sizes used here.
std::vector<std::complex<double>> directDft(const std::vector<std::complex<double>>& x) {
  const size_t n = x.size();
  std::vector<std::complex<double>> turn(n);
  for (size_t i = 0; i < n; ++i) {
    const double angle = -2.0 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(n);
    turn[i] = {std::cos(angle), std::sin(angle)};
  }
  std::vector<std::complex<double>> out(n);
  for (size_t k = 0; k < n; ++k) {
    std::complex<double> sum = 0;
    // The factors repeat every n steps, so the table is indexed modulo n. For n = 8, i = 3 and k =
    // 5 the product 15 uses entry 7.
    for (size_t i = 0; i < n; ++i) sum += x[i] * turn[(i * k) % n];
    out[k] = sum;
  }
  return out;
}

TEST(Fft, MatchesDirectDftOnRandomInput) {
  std::mt19937 rng(12345);
  std::uniform_real_distribution<double> value(-32768.0, 32767.0);
  // Size 1 (log2n = 0) is included: its transform is the input itself.
  for (int log2n : {0, 1, 2, 3, 5, 8, 10, 12}) {
    SCOPED_TRACE(log2n);
    const size_t n = size_t{1} << log2n;
    std::vector<std::complex<double>> input(n);
    std::vector<std::complex<float>> data(n);
    for (size_t i = 0; i < n; ++i) {
      input[i] = {value(rng), value(rng)};
      data[i] = {static_cast<float>(input[i].real()), static_cast<float>(input[i].imag())};
    }
    fftRadix2(data.data(), log2n);
    const auto expected = directDft(input);
    double largest = 0;
    for (const auto& v : expected) largest = std::max(largest, std::abs(v));
    for (size_t k = 0; k < n; ++k) {
      const double error = std::abs(std::complex<double>(data[k].real(), data[k].imag()) - expected[k]);
      // Single-precision rounding grows with the level of the whole input, not of one bin, so the
      // bound follows the largest bin. The small constant covers a largest bin near zero.
      ASSERT_LE(error, 1e-5 * largest + 1e-3) << "bin " << k;
    }
  }
}

TEST(Fft, MagnitudeOfWindowedSamples) {
  // |X| / (N/2) of the triangular-windowed samples, truncated: at most one
  // unit away from the exact value.
  std::mt19937 rng(99);
  std::uniform_int_distribution<int> sample(-32768, 32767);
  const int log2n = 10;
  const size_t n = size_t{1} << log2n;
  std::vector<int16_t> values(n);
  std::vector<std::complex<double>> windowed(n);
  for (size_t i = 0; i < n; ++i) {
    values[i] = static_cast<int16_t>(sample(rng));
    const double half = static_cast<double>(n) / 2;
    // The window rises from 0 at the first sample to 1 at the middle one, then falls to 1/512 at
    // the last of the 1024.
    const double w = i < n / 2 ? static_cast<double>(i) / half : 1.0 - (static_cast<double>(i) - half) / half;
    windowed[i] = w * values[i];
  }
  const auto expected = directDft(windowed);
  // The magnitudes replace the samples in place, so the expected values come from the separate
  // windowed copy.
  ASSERT_EQ(fftMagnitude(log2n, values.data()), 1);
  for (size_t k = 0; k < n; ++k) {
    const double exact = std::abs(expected[k]) / (static_cast<double>(n) / 2);
    ASSERT_NEAR(values[k], std::trunc(exact), 1.0) << "bin " << k;
  }
}

TEST(Fft, FullScaleToneAndBadSizes) {
  // A full-scale tone on a bin centre: |X| = 32767 x N/4, so the magnitude is 16383.
  const int log2n = 12;
  const size_t n = size_t{1} << log2n;
  std::vector<int16_t> values(n);
  // 512 whole cycles in 4096 samples put the tone on bin 512 and its mirror on bin 3584.
  for (size_t i = 0; i < n; ++i) values[i] = static_cast<int16_t>(32767 * std::cos(2 * std::numbers::pi * 512 * i / n));
  ASSERT_EQ(fftMagnitude(log2n, values.data()), 1);
  EXPECT_NEAR(values[512], 16383, 1);
  EXPECT_NEAR(values[n - 512], 16383, 1);
  EXPECT_LE(values[700], 1);

  // The window sums to N/2, so this input has an exact magnitude of 32768, one more than int16_t
  // can hold; the result must stop at 32767.
  std::vector<int16_t> dc(n, -32768);
  ASSERT_EQ(fftMagnitude(log2n, dc.data()), 1);
  EXPECT_EQ(dc[0], 32767);

  std::vector<int16_t> untouched = {1, 2};
  // A refused size must leave the array alone; it holds only two values here.
  EXPECT_EQ(fftMagnitude(0, untouched.data()), 0);
  EXPECT_EQ(fftMagnitude(kMaxFftLog2 + 1, untouched.data()), 0);
  EXPECT_EQ(untouched, (std::vector<int16_t>{1, 2}));
}

}  // namespace
}  // namespace kl::tone
