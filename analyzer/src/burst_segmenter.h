// The burst rule shared by every level the bursts are found from: a burst
// starts at the first position above the start level and ends at the first
// position below the end level; one shorter than kMinBurstSamples is
// forgotten. At the end of the recording an open burst of kMinBurstSamples or
// more is kept as it stands, else a zero-length closing burst marks the end.
#pragma once

#include <cstdint>

#include "analyzer/tone_slot.h"

namespace kl::tone {

class BurstSegmenter {
 public:
  BurstSegmenter(TONE_BURST* bursts, uint16_t maxBursts) : bursts_(bursts), maxBursts_(maxBursts) {}

  // One position of the recording, in order: `above` when its level is above
  // the start level, `below` when it is below the end level. False once
  // maxBursts bursts are stored and another would start: the scan ends.
  bool step(uint32_t position, bool above, bool below);

  // Closes the list at the recording's end; returns the burst count.
  int finish(uint32_t sampleCount);

 private:
  TONE_BURST* bursts_;
  uint16_t maxBursts_;
  int count_ = 0;
  bool inBurst_ = false;
  uint32_t n_ = 0;
};

}  // namespace kl::tone
