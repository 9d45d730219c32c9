// Measurements of a sine in recorded audio: frequency, level and the
// signal-to-noise ratio against the best-fitting sine.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <span>
#include <vector>

#include "sim/line/audio.h"

namespace kl::sim::board::testing {

struct ToneMeasure {
  double hz = 0.0;
  double dbm0 = -100.0;
  double snrDb = 0.0;
};

// A sine of hz at dbm0 for ms milliseconds.
inline std::vector<int16_t> sineSamples(double hz, double dbm0, unsigned ms) {
  std::vector<int16_t> out(size_t(ms) * line::kSampleRate / 1000);
  double a = line::dbm0ToAmplitude(dbm0);
  for (size_t i = 0; i < out.size(); ++i)
    out[i] = int16_t(std::lround(a * std::sin(2 * M_PI * hz * double(i) / line::kSampleRate)));
  return out;
}

// Fits a sine of the given frequency to the block; returns its SNR in dB.
inline double sineSnr(std::span<const int16_t> x, double hz) {
  double c = 0, s = 0;
  const double w = 2 * M_PI * hz / line::kSampleRate;
  for (size_t n = 0; n < x.size(); ++n) {
    c += x[n] * std::cos(w * double(n));
    s += x[n] * std::sin(w * double(n));
  }
  c *= 2.0 / double(x.size());
  s *= 2.0 / double(x.size());
  double resid = 0;
  for (size_t n = 0; n < x.size(); ++n) {
    double e = x[n] - (c * std::cos(w * double(n)) + s * std::sin(w * double(n)));
    resid += e * e;
  }
  resid /= double(x.size());
  double sig = (c * c + s * s) / 2.0;
  return 10.0 * std::log10(sig / std::max(resid, 1e-9));
}

// One window of a tone: its frequency from the zero crossings, its level
// from the RMS and its SNR against the fitted sine of hz.
inline ToneMeasure measureWindow(std::span<const int16_t> w, double hz) {
  ToneMeasure m;
  if (w.empty()) return m;
  size_t crossings = 0;
  for (size_t k = 1; k < w.size(); ++k) crossings += (w[k - 1] < 0) != (w[k] < 0);
  m.hz = double(crossings) / 2.0 * line::kSampleRate / double(w.size());
  m.dbm0 = line::amplitudeToDbm0(line::rms(w) * std::sqrt(2.0));
  m.snrDb = sineSnr(w, hz);
  return m;
}

inline double median(std::vector<double> v) {
  if (v.empty()) return 0.0;
  std::nth_element(v.begin(), v.begin() + long(v.size() / 2), v.end());
  return v[v.size() / 2];
}

// The steady part of a tone in a recording (from the first to the last frame
// above half the typical loud frame's level, less 100 ms at each end) measured in 200 ms windows:
// frequency from the zero crossings, level from the RMS and the SNR against
// the fitted sine, each the median over the windows (a line's late frame
// spoils one window, not the measure).
inline ToneMeasure measureTone(std::span<const int16_t> x, double hz) {
  ToneMeasure m;
  const size_t frame = line::kFrameSamples, window = 10 * frame;
  std::vector<double> frameLevels;
  for (size_t i = 0; i + frame <= x.size(); i += frame) frameLevels.push_back(line::rms(x.subspan(i, frame)));
  if (frameLevels.empty()) return m;
  std::sort(frameLevels.begin(), frameLevels.end());
  const double peak = frameLevels[frameLevels.size() * 9 / 10];
  size_t first = x.size(), last = 0;
  for (size_t i = 0; i + frame <= x.size(); i += frame) {
    if (line::rms(x.subspan(i, frame)) > peak / 2) {
      first = std::min(first, i);
      last = i + frame;
    }
  }
  if (peak == 0 || last < first + 10 * frame + window) return m;
  auto steady = x.subspan(first + 5 * frame, last - first - 10 * frame);
  std::vector<double> freqs, levels, snrs;
  for (size_t i = 0; i + window <= steady.size(); i += window) {
    const ToneMeasure w = measureWindow(steady.subspan(i, window), hz);
    freqs.push_back(w.hz);
    levels.push_back(w.dbm0);
    snrs.push_back(w.snrDb);
  }
  m.hz = median(freqs);
  m.dbm0 = median(levels);
  m.snrDb = median(snrs);
  return m;
}

}  // namespace kl::sim::board::testing
