// Generated tones: two frequencies at their own levels for a duration, as
// the tone-play table gives them ({f1 Hz, a1 dB, f2 Hz, a2 dB, ms}); zero
// frequencies make a silent step.
#pragma once

#include <cstdint>
#include <span>

#include "sim/line/audio.h"

namespace kl::sim::board::media {

class ToneGenerator {
 public:
  void start(std::span<const uint16_t> table);
  void stop() { active_ = false; }
  bool active() const { return active_; }
  // Adds the next frame into out; true when the tone ended in this frame.
  bool mixNext(line::Frame& out);

 private:
  struct Component {
    double step = 0.0;       // phase step per sample (radians)
    double amplitude = 0.0;  // peak
    double phase = 0.0;
  };
  bool active_ = false;
  Component c_[2];
  uint64_t samplesLeft_ = 0;
};

}  // namespace kl::sim::board::media
