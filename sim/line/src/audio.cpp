/*
 * Converts between dBm0 levels and linear amplitudes, measures the level of a block of samples,
 * and mixes frames with saturation.
 */
#include "sim/line/audio.h"

#include <cmath>

namespace kl::sim::line {

namespace {
constexpr double kZeroDbm0Peak = 32767.0 * 0.69766;  // 10^(-3.14/20) of full scale
}

double dbm0ToAmplitude(double dbm0) { return kZeroDbm0Peak * std::pow(10.0, dbm0 / 20.0); }

double amplitudeToDbm0(double amplitude) {
  // The logarithm has no finite value at zero, so silence gets a floor of -200 dBm0.
  if (amplitude <= 0.0) return -200.0;
  return 20.0 * std::log10(amplitude / kZeroDbm0Peak);
}

double rms(std::span<const int16_t> samples) {
  if (samples.empty()) return 0.0;
  double sum = 0.0;
  for (int16_t s : samples) sum += double(s) * double(s);
  return std::sqrt(sum / double(samples.size()));
}

void mixInto(Frame& a, const Frame& b) {
  for (size_t i = 0; i < a.size(); ++i) a[i] = saturate(double(a[i]) + double(b[i]));
}

}  // namespace kl::sim::line
