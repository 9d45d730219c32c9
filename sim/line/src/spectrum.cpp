#include "sim/line/spectrum.h"

#include <algorithm>
#include <cmath>

namespace kl::sim::line {

namespace {

constexpr int kLowBin = int(150.0 / Spectrum::kBinHz);
constexpr int kHighBin = int(3900.0 / Spectrum::kBinHz);
constexpr int kPeakHalfWidth = 3;  // bins holding a windowed tone's main lobe

void fft(std::vector<std::complex<double>>& a) {
  const size_t n = a.size();
  for (size_t i = 1, j = 0; i < n; ++i) {
    size_t bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(a[i], a[j]);
  }
  for (size_t len = 2; len <= n; len <<= 1) {
    double ang = -2.0 * M_PI / double(len);
    std::complex<double> wl(std::cos(ang), std::sin(ang));
    for (size_t i = 0; i < n; i += len) {
      std::complex<double> w(1.0, 0.0);
      for (size_t k = 0; k < len / 2; ++k) {
        auto u = a[i + k], v = a[i + k + len / 2] * w;
        a[i + k] = u + v;
        a[i + k + len / 2] = u - v;
        w *= wl;
      }
    }
  }
}

}  // namespace

Spectrum::Spectrum() : power_(kSize / 2, 0.0) {
  for (int i = 0; i < kWindow; ++i) hann_[size_t(i)] = 0.5 - 0.5 * std::cos(2.0 * M_PI * (i + 0.5) / kWindow);
}

void Spectrum::reset() {
  history_.fill(0);
  std::fill(power_.begin(), power_.end(), 0.0);
  bandPower_ = frameLevel_ = windowLevel_ = 0.0;
}

void Spectrum::push(const Frame& frame) {
  std::move(history_.begin() + kFrameSamples, history_.end(), history_.begin());
  std::copy(frame.begin(), frame.end(), history_.end() - kFrameSamples);
  frameLevel_ = rms(frame);
  windowLevel_ = rms(history_);
  std::vector<std::complex<double>> a(kSize);
  for (int i = 0; i < kWindow; ++i) a[size_t(i)] = double(history_[size_t(i)]) * hann_[size_t(i)];
  fft(a);
  bandPower_ = 0.0;
  for (int k = 0; k < kSize / 2; ++k) {
    power_[size_t(k)] = std::norm(a[size_t(k)]);
    if (k >= kLowBin && k <= kHighBin) bandPower_ += power_[size_t(k)];
  }
}

double Spectrum::peakShare(double hz, double tolerance, double* foundHz) const {
  if (bandPower_ <= 0.0) return 0.0;
  int lo = std::max(kLowBin + 1, int(std::floor((hz - tolerance) / kBinHz)));
  int hi = std::min(kHighBin - 1, int(std::ceil((hz + tolerance) / kBinHz)));
  int best = -1;
  for (int k = lo; k <= hi; ++k) {
    double p = power_[size_t(k)];
    if (p >= power_[size_t(k - 1)] && p >= power_[size_t(k + 1)] && (best < 0 || p > power_[size_t(best)])) best = k;
  }
  if (best < 0) return 0.0;
  // Parabolic interpolation of the peak on the log spectrum.
  double a = std::log(power_[size_t(best - 1)] + 1e-9), b = std::log(power_[size_t(best)] + 1e-9),
         c = std::log(power_[size_t(best + 1)] + 1e-9);
  double d = (a - 2 * b + c) != 0.0 ? 0.5 * (a - c) / (a - 2 * b + c) : 0.0;
  double f = (best + d) * kBinHz;
  if (std::abs(f - hz) > tolerance) return 0.0;
  if (foundHz) *foundHz = f;
  double p = 0.0;
  for (int k = best - kPeakHalfWidth; k <= best + kPeakHalfWidth; ++k)
    if (k >= kLowBin && k <= kHighBin) p += power_[size_t(k)];
  return std::min(1.0, p / bandPower_);
}

}  // namespace kl::sim::line
