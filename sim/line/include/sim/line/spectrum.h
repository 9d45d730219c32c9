// Short-time spectrum of line audio: a 100 ms Hann window, advanced one
// 20 ms frame at a time, transformed with a 1024-point FFT.
#pragma once

#include <array>
#include <vector>

#include "sim/line/audio.h"

namespace kl::sim::line {

class Spectrum {
 public:
  static constexpr int kWindow = 800;
  static constexpr int kSize = 1024;
  static constexpr double kBinHz = double(kSampleRate) / kSize;

  Spectrum();
  // Adds a frame and recomputes the spectrum of the window ending with it.
  void push(const Frame& frame);
  void reset();

  // Share (0..1) of the window's in-band power held by the strongest spectral
  // peak within hz +- tolerance; 0 when there is no peak there. The peak's
  // frequency goes to foundHz when given.
  double peakShare(double hz, double tolerance, double* foundHz = nullptr) const;
  // Share (0..1) of the window's in-band power held by its two strongest
  // spectral peaks: near 1 for a tone of one or two frequencies, well below
  // for speech, whose power spreads over its harmonics.
  double toneShare() const;
  // RMS amplitude of the last frame and the mean over the window.
  double frameLevel() const { return frameLevel_; }
  double windowLevel() const { return windowLevel_; }

 private:
  std::array<int16_t, kWindow> history_{};
  std::array<double, kWindow> hann_{};
  std::vector<double> power_;  // |X[k]|^2, k < kSize / 2
  double bandPower_ = 0.0;
  double frameLevel_ = 0.0, windowLevel_ = 0.0;
};

// Frequency tolerance of the tone detectors: 3 % of the frequency, at least 20 Hz.
inline double toneTolerance(double hz) { return hz * 0.03 > 20.0 ? hz * 0.03 : 20.0; }

}  // namespace kl::sim::line
