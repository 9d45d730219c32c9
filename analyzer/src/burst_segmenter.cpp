/*
 * Turns per-position level flags into stored bursts; step() needs consecutive positions because
 * lengths are counted, and finish() then closes the list.
 */
#include "burst_segmenter.h"

#include "analyzer/tone_analysis.h"

namespace kl::tone {

bool BurstSegmenter::step(uint32_t position, bool above, bool below) {
  if (!inBurst_ && above) {
    if (count_ >= maxBursts_) return false;
    bursts_[count_].startSample = position;
    bursts_[count_].lengthSamples = 0;
    n_ = 0;
    inBurst_ = true;
  } else if (inBurst_ && below) {
    // n_ excludes this position: a start at 100 ending at 900 gives 800, just kept. A shorter
    // burst leaves count_ alone, so the next one overwrites its entry.
    if (n_ >= kMinBurstSamples) {
      bursts_[count_].lengthSamples = n_;
      ++count_;
    }
    inBurst_ = false;
    n_ = 0;
  }
  ++n_;
  return true;
}

int BurstSegmenter::finish(uint32_t sampleCount) {
  if (count_ < maxBursts_) {
    if (inBurst_ && n_ >= kMinBurstSamples) {
      bursts_[count_].lengthSamples = n_;
    } else {
      // Closing burst: marks the end of the recording.
      bursts_[count_].startSample = sampleCount;
      bursts_[count_].lengthSamples = 0;
    }
    ++count_;
  }
  // A closing burst alone means nothing was kept, so the list is reported empty.
  if (count_ == 1 && bursts_[0].lengthSamples == 0) count_ = 0;
  return count_;
}

}  // namespace kl::tone
