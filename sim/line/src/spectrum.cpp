/*
 * Keeps a sliding window of recent audio and tells how much of its in-band power sits in tones.
 * Each push() shifts in one frame, updates the levels and recomputes the power spectrum and the
 * band total. peakShare() and toneShare() then read those results, so they describe the window as
 * of the last push(). After reset(), both return 0 until a frame with in-band power arrives.
 */
#include "sim/line/spectrum.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace kl::sim::line {

namespace {

constexpr int kLowBin = int(150.0 / Spectrum::kBinHz);
constexpr int kHighBin = int(3900.0 / Spectrum::kBinHz);
constexpr int kPeakHalfWidth = 3;  // bins holding a windowed tone's main lobe

// Power spectrum |X[k]|^2, k < kSize / 2, of kSize real samples (the window,
// zero-padded). The real input is packed into a half-size complex transform
// whose result is split into the real signal's spectrum; the bit-reversal and
// twiddle tables are built once.
class RealTransform {
 public:
  static constexpr int kHalf = Spectrum::kSize / 2;
  static constexpr int kHalfBits = std::countr_zero(unsigned(kHalf));
  static_assert((1 << kHalfBits) == kHalf, "the transform size is a power of two");

  RealTransform() {
    for (int i = 0; i < kHalf; ++i) {
      int r = 0;
      // Mirrors the index bits: with three bits, 1 (001) becomes 4 (100). Storing the input in
      // this order lets the butterflies below work in place and end in natural order.
      for (int b = 0; b < kHalfBits; ++b) r |= ((i >> b) & 1) << (kHalfBits - 1 - b);
      reverse_[size_t(i)] = r;
      halfCos_[size_t(i)] = std::cos(-2.0 * M_PI * i / kHalf);
      halfSin_[size_t(i)] = std::sin(-2.0 * M_PI * i / kHalf);
      fullCos_[size_t(i)] = std::cos(-2.0 * M_PI * i / Spectrum::kSize);
      fullSin_[size_t(i)] = std::sin(-2.0 * M_PI * i / Spectrum::kSize);
    }
  }

  // x holds kSize samples; power receives kHalf values.
  void power(const double* x, double* power) const {
    double re[kHalf], im[kHalf];
    for (int n = 0; n < kHalf; ++n) {
      int r = reverse_[size_t(n)];
      // Even samples become the real parts and odd ones the imaginary parts, which halves the
      // transform length.
      re[r] = x[ptrdiff_t(2) * n];
      im[r] = x[2 * n + 1];
    }
    for (int len = 2; len <= kHalf; len <<= 1) {
      // The table holds the angles for the full length kHalf, so a stage of length len uses every
      // step-th entry.
      const int half = len / 2, step = kHalf / len;
      for (int i = 0; i < kHalf; i += len) {
        for (int k = 0; k < half; ++k) {
          const double wr = halfCos_[size_t(k) * size_t(step)], wi = halfSin_[size_t(k) * size_t(step)];
          const int a = i + k, b = a + half;
          const double vr = re[b] * wr - im[b] * wi, vi = re[b] * wi + im[b] * wr;
          re[b] = re[a] - vr;
          im[b] = im[a] - vi;
          re[a] += vr;
          im[a] += vi;
        }
      }
    }
    // X[k] = E[k] + W^k O[k], E = (Z[k] + conj Z[-k]) / 2, O = (Z[k] - conj Z[-k]) / 2i.
    for (int k = 0; k < kHalf; ++k) {
      // Index of the mirrored bin -k. The mask turns kHalf into 0, so bin 0 pairs with itself.
      const int m = (kHalf - k) & (kHalf - 1);
      const double er = 0.5 * (re[k] + re[m]), ei = 0.5 * (im[k] - im[m]);
      const double or_ = 0.5 * (im[k] + im[m]), oi = -0.5 * (re[k] - re[m]);
      const double wr = fullCos_[size_t(k)], wi = fullSin_[size_t(k)];
      const double xr = er + or_ * wr - oi * wi, xi = ei + or_ * wi + oi * wr;
      power[k] = xr * xr + xi * xi;
    }
  }

 private:
  std::array<int, kHalf> reverse_{};
  std::array<double, kHalf> halfCos_{}, halfSin_{}, fullCos_{}, fullSin_{};
};

const RealTransform& transform() {
  // Built on the first call and shared by all Spectrum objects; power() is const and works on
  // local arrays.
  static const RealTransform t;
  return t;
}

}  // namespace

Spectrum::Spectrum() : power_(kSize / 2, 0.0) {
  // The half-sample offset makes the window symmetric and keeps its end weights above zero.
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
  // Samples from kWindow on stay zero. This padding gives finer bin spacing without a longer
  // history.
  double x[kSize] = {};
  for (int i = 0; i < kWindow; ++i) x[i] = double(history_[size_t(i)]) * hann_[size_t(i)];
  transform().power(x, power_.data());
  bandPower_ = 0.0;
  for (int k = kLowBin; k <= kHighBin; ++k) bandPower_ += power_[size_t(k)];
}

double Spectrum::peakShare(double hz, double tolerance, double* foundHz) const {
  if (bandPower_ <= 0.0) return 0.0;
  // Staying one bin inside the band keeps both neighbours of k valid. Rounding outwards may admit
  // a peak just beyond the tolerance, which the check on the interpolated frequency removes.
  int lo = std::max(kLowBin + 1, int(std::floor((hz - tolerance) / kBinHz)));
  int hi = std::min(kHighBin - 1, int(std::ceil((hz + tolerance) / kBinHz)));
  int best = -1;
  for (int k = lo; k <= hi; ++k) {
    double p = power_[size_t(k)];
    if (p >= power_[size_t(k - 1)] && p >= power_[size_t(k) + 1] && (best < 0 || p > power_[size_t(best)])) best = k;
  }
  if (best < 0) return 0.0;
  // Parabolic interpolation of the peak on the log spectrum.
  double a = std::log(power_[size_t(best - 1)] + 1e-9), b = std::log(power_[size_t(best)] + 1e-9),
         c = std::log(power_[size_t(best) + 1] + 1e-9);
  // Offset from the best bin, towards the higher neighbour. With a = 1, b = 3, c = 2 it is 0.5 *
  // (1 - 2) / (1 - 6 + 2), about 0.17 of a bin. Three equal values have no curve, so the offset is
  // 0.
  double d = (a - 2 * b + c) != 0.0 ? 0.5 * (a - c) / (a - 2 * b + c) : 0.0;
  double f = (best + d) * kBinHz;
  if (std::abs(f - hz) > tolerance) return 0.0;
  // Written only on success; callers must not read it after a result of 0.
  if (foundHz) *foundHz = f;
  double p = 0.0;
  for (int k = best - kPeakHalfWidth; k <= best + kPeakHalfWidth; ++k)
    if (k >= kLowBin && k <= kHighBin) p += power_[size_t(k)];
  return std::min(1.0, p / bandPower_);
}

double Spectrum::toneShare() const {
  if (bandPower_ <= 0.0) return 0.0;
  // A tone's lobe, wide enough for the first frame of a burst, which the
  // window holds only at its end.
  constexpr int kToneHalfWidth = 8;
  // Marks bins already added, so overlapping lobes are not counted twice. If the first peak is bin
  // 100, it takes 92 to 108; a second at 112 then adds just 109 to 120.
  std::vector<bool> counted(power_.size(), false);
  double held = 0.0;
  for (int peak = 0; peak < 2; ++peak) {
    int best = -1;
    for (int k = kLowBin + 1; k < kHighBin; ++k) {
      const double p = power_[size_t(k)];
      if (!counted[size_t(k)] && p >= power_[size_t(k - 1)] && p >= power_[size_t(k) + 1] &&
          (best < 0 || p > power_[size_t(best)]))
        best = k;
    }
    if (best < 0) break;
    for (int k = std::max(kLowBin, best - kToneHalfWidth); k <= std::min(kHighBin, best + kToneHalfWidth); ++k) {
      if (counted[size_t(k)]) continue;
      counted[size_t(k)] = true;
      held += power_[size_t(k)];
    }
  }
  return std::min(1.0, held / bandPower_);
}

}  // namespace kl::sim::line
