/*
 * Counts levels in logarithmic bins and finds a quantile by summing counts upwards, returning the
 * upper edge of the bin reached.
 */
#include "level_histogram.h"

#include <algorithm>
#include <cmath>

namespace kl::tone {

void LevelHistogram::add(double level) {
  ++counts_[index(level)];
  ++total_;
}

double LevelHistogram::quantile(double q) const {
  const double wanted = q * static_cast<double>(total_);
  double seen = 0;
  for (size_t i = 0; i < counts_.size(); ++i) {
    seen += static_cast<double>(counts_[i]);
    if (seen >= wanted) return std::exp2(static_cast<double>(i + 1) / kStepsPerOctave + kLowestOctave);
  }
  return 0;
}

size_t LevelHistogram::index(double level) {
  // Written as a negation so that NaN also lands in bin 0.
  if (!(level > 0)) return 0;
  // Level 1 gives (0 + 16) * 8 = bin 128.
  const double step = std::floor((std::log2(level) - kLowestOctave) * kStepsPerOctave);
  return static_cast<size_t>(std::clamp(step, 0.0, static_cast<double>(kOctaves * kStepsPerOctave - 1)));
}

}  // namespace kl::tone
