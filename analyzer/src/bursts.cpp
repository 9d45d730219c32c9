// Envelope of a recording and its segmentation into tone bursts.
#include <algorithm>
#include <cstdio>

#include "analyzer/tone_analysis.h"
#include "envelope_blocks.h"

namespace kl::tone {

int burstsToMilliseconds(TONE_BURST* bursts, int32_t count) {
  for (int32_t i = 0; i < count; ++i) {
    // 64-bit, so that sample positions beyond 536 s do not wrap.
    bursts[i].startMs = static_cast<uint32_t>(uint64_t{bursts[i].startSample} * 1000 / kSampleRate);
    bursts[i].lengthMs = static_cast<uint32_t>(uint64_t{bursts[i].lengthSamples} * 1000 / kSampleRate);
  }
  return 1;
}

int segmentBursts(std::FILE* file, uint32_t sampleCount, TONE_BURST* bursts, uint16_t maxBursts, uint16_t threshold) {
  EnvelopeBlocks blocks(file, sampleCount);
  if (!blocks.ok()) {
    std::printf("\nCannot allocate memory");
    return 0;
  }
  const int32_t high = threshold;
  const int32_t low = threshold >> 1;
  int count = 0;
  bool inBurst = false;
  bool full = false;
  uint32_t n = 0;
  uint32_t offset = 0;
  for (uint32_t f = blocks.next(); f != 0 && !full; f = blocks.next()) {
    const int32_t* e = blocks.envelope();
    for (uint32_t i = 0; i < f; ++i) {
      if (!inBurst && e[i] > high) {
        if (count >= maxBursts) {
          full = true;
          break;
        }
        bursts[count].startSample = offset + i;
        bursts[count].lengthSamples = 0;
        n = 0;
        inBurst = true;
      } else if (inBurst && e[i] < low) {
        if (n >= kMinBurstSamples) {
          bursts[count].lengthSamples = n;
          ++count;
        }
        inBurst = false;
        n = 0;
      }
      ++n;
    }
    offset += f;
  }
  if (count < maxBursts) {
    if (inBurst && n >= kMinBurstSamples) {
      bursts[count].lengthSamples = n;
    } else {
      // Closing burst: marks the end of the recording.
      bursts[count].startSample = sampleCount;
      bursts[count].lengthSamples = 0;
    }
    ++count;
  }
  if (count == 1 && bursts[0].lengthSamples == 0) count = 0;
  return count;
}

int computeEnvelope(std::FILE* file, uint32_t sampleCount, TONE_BURST* bursts, int32_t maxBursts, uint16_t* envelopeMax,
                    int16_t* envelopeTrace) {
  int32_t largest = 0;
  {
    EnvelopeBlocks blocks(file, sampleCount);
    if (!blocks.ok()) return 0;
    // Each block's value 0 repeats the previous block's last value, so the
    // blocks overlap by one trace position.
    uint32_t position = 0;
    for (uint32_t f = blocks.next(); f != 0; f = blocks.next()) {
      const int32_t* e = blocks.envelope();
      for (uint32_t k = 0; k < f; ++k) {
        largest = std::max(largest, e[k]);
        if (envelopeTrace != nullptr) envelopeTrace[position + k] = static_cast<int16_t>(std::min(e[k], 32767));
      }
      position += f - 1;
    }
  }
  *envelopeMax = static_cast<uint16_t>(std::min(largest, 65535));
  const uint16_t threshold = static_cast<uint16_t>(*envelopeMax / 3);
  const uint16_t limit = static_cast<uint16_t>(std::clamp(maxBursts, 0, 65535));
  const int count = segmentBursts(file, sampleCount, bursts, limit, threshold);
  burstsToMilliseconds(bursts, count);
  return count;
}

}  // namespace kl::tone
