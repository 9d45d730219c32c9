// Plays a cadenced tone into 20 ms frames, segment by segment.
#pragma once

#include <memory>

#include "sim/line/audio.h"
#include "sim/line/tone_plan.h"

namespace kl::sim::line {

class TonePlayer {
 public:
  TonePlayer();
  ~TonePlayer();
  TonePlayer(const TonePlayer&) = delete;
  TonePlayer& operator=(const TonePlayer&) = delete;

  void start(const ToneSpec& spec);
  void stop();
  // True while a tone plays (a tone played once ends after its last segment).
  bool active() const { return active_; }
  // Adds the next frame of the tone into out (nothing once it has ended).
  void mixNext(Frame& out);

 private:
  struct Generators;
  void enterSegment(size_t index);

  ToneSpec spec_;
  bool active_ = false;
  size_t segment_ = 0;
  long samplesLeft_ = 0;  // < 0: the segment lasts for ever
  std::unique_ptr<Generators> gens_;
};

}  // namespace kl::sim::line
