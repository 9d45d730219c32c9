// Silence and noise detection on line audio with hysteresis, minimum times
// and limits, as the activity table sets them.
#pragma once

#include <cstdint>
#include <functional>
#include <span>

#include "sim/line/audio.h"

namespace kl::sim::line {

struct ActivitySettings {
  uint16_t threshLo = 100;      // at or below: silence (RMS amplitude)
  uint16_t minSilence = 40;     // ms of silence before it is reported
  uint16_t maxSilence = 60000;  // ms of silence before the limit is reported
  uint16_t threshHi = 148;      // at or above: noise
  uint16_t minNoise = 40;
  uint16_t maxNoise = 60000;

  // The six words in table order: thresh_lo, min_silence, max_silence,
  // thresh_hi, min_noise, max_noise.
  static ActivitySettings fromWords(std::span<const uint16_t> w);
};

enum class ActivityEvent { SilenceOnset, NoiseOnset, SilenceLimit, NoiseLimit };

class ActivityDetector {
 public:
  // Limits of 60000 ms and above (and 0) mean none.
  static constexpr uint32_t kNoLimit = 60000;

  using Report = std::function<void(ActivityEvent, double level)>;
  explicit ActivityDetector(Report report);

  void setSettings(const ActivitySettings& s);
  const ActivitySettings& settings() const { return settings_; }
  // A limit counts from when it is set (the start of the operation that
  // sets it), not from the start of the silence or noise already running.
  void setSilenceLimit(uint32_t ms) {
    silenceLimit_ = ms;
    restartLimitTiming();
  }
  void setNoiseLimit(uint32_t ms) {
    noiseLimit_ = ms;
    restartLimitTiming();
  }
  // Forgets the state: the next run is reported afresh.
  void restart();
  void process(const Frame& frame);

 private:
  enum class State { Unknown, Silence, Noise };
  void restartLimitTiming() {
    stateMs_ = 0;
    limitReported_ = false;
  }
  Report report_;
  ActivitySettings settings_;
  uint32_t silenceLimit_ = kNoLimit, noiseLimit_ = kNoLimit;
  State state_ = State::Unknown;
  State candidate_ = State::Unknown;
  uint32_t candidateMs_ = 0;
  uint32_t stateMs_ = 0;
  bool limitReported_ = false;
  double levelSum_ = 0.0;
};

}  // namespace kl::sim::line
