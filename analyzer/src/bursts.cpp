// Envelope of a recording and its segmentation into tone bursts.
#include <algorithm>
#include <cstdio>

#include "analyzer/tone_analysis.h"
#include "burst_segmenter.h"
#include "envelope_blocks.h"
#include "level_histogram.h"

namespace kl::tone {
namespace {

// The envelope's floor and loud level: the levels below which these shares
// of its positions lie.
constexpr double kQuietShare = 0.1;
constexpr double kLoudShare = 0.9;
constexpr double kLeastLoudOverFloor = 1.25;

// The bursts of the envelope from start to first below end, by block
// positions (each block's offset advancing by its length); -1 when a work
// buffer cannot be had.
int scanEnvelope(std::FILE* file, uint32_t sampleCount, TONE_BURST* bursts, uint16_t maxBursts, double start,
                 double end) {
  EnvelopeBlocks blocks(file, sampleCount);
  if (!blocks.ok()) return -1;
  BurstSegmenter segmenter(bursts, maxBursts);
  bool full = false;
  uint32_t offset = 0;
  for (uint32_t f = blocks.next(); f != 0 && !full; f = blocks.next()) {
    const int32_t* e = blocks.envelope();
    for (uint32_t i = 0; i < f && !full; ++i) full = !segmenter.step(offset + i, e[i] > start, e[i] < end);
    offset += f;
  }
  return segmenter.finish(sampleCount);
}

}  // namespace

int burstsToMilliseconds(TONE_BURST* bursts, int32_t count) {
  for (int32_t i = 0; i < count; ++i) {
    // 64-bit, so that sample positions beyond 536 s do not wrap.
    bursts[i].startMs = static_cast<uint32_t>(uint64_t{bursts[i].startSample} * 1000 / kSampleRate);
    bursts[i].lengthMs = static_cast<uint32_t>(uint64_t{bursts[i].lengthSamples} * 1000 / kSampleRate);
  }
  return 1;
}

int segmentBursts(std::FILE* file, uint32_t sampleCount, TONE_BURST* bursts, uint16_t maxBursts, uint16_t threshold) {
  const int count = scanEnvelope(file, sampleCount, bursts, maxBursts, threshold, threshold >> 1);
  if (count >= 0) return count;
  std::printf("\nCannot allocate memory");
  return 0;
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

int segmentBurstsAboveFloor(std::FILE* file, uint32_t sampleCount, TONE_BURST* bursts, int32_t maxBursts) {
  LevelHistogram histogram;
  {
    EnvelopeBlocks blocks(file, sampleCount);
    if (!blocks.ok()) return 0;
    for (uint32_t f = blocks.next(); f != 0; f = blocks.next()) {
      for (uint32_t i = 0; i < f; ++i) histogram.add(blocks.envelope()[i]);
    }
  }
  const double floor = histogram.quantile(kQuietShare);
  const double loud = histogram.quantile(kLoudShare);
  if (loud < kLeastLoudOverFloor * floor) return 0;
  const double start = floor + 0.5 * (loud - floor);
  const double end = floor + 0.25 * (loud - floor);
  const int count =
      scanEnvelope(file, sampleCount, bursts, static_cast<uint16_t>(std::clamp(maxBursts, 0, 65535)), start, end);
  if (count <= 0) return 0;
  burstsToMilliseconds(bursts, count);
  return count;
}

}  // namespace kl::tone
