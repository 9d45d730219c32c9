// Levels of a recording counted in steps of an eighth of an octave, for the
// levels below which given shares of its positions lie.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace kl::tone {

class LevelHistogram {
 public:
  void add(double level);
  // The level below which the share q (0..1) of the levels added lie, within
  // an eighth of an octave above.
  double quantile(double q) const;

 private:
  static constexpr int kStepsPerOctave = 8;
  static constexpr int kLowestOctave = -16;
  static constexpr int kOctaves = 48;

  static size_t index(double level);

  std::array<uint64_t, size_t(kOctaves) * kStepsPerOctave> counts_{};
  uint64_t total_ = 0;
};

}  // namespace kl::tone
