/*
 * Smooths the absolute values of 16-bit little-endian samples into a running level, one block per
 * call. A caller repeats next() until it returns 0 and reads envelope() between calls, because the
 * next block overwrites the same buffer.
 */
#include "envelope_blocks.h"

#include <cmath>
#include <new>

#include "analyzer/tone_analysis.h"

namespace kl::tone {

EnvelopeBlocks::EnvelopeBlocks(std::FILE* file, uint32_t sampleCount)
    : file_(file),
      remaining_(sampleCount),
      samples_(new (std::nothrow) uint8_t[size_t(kBlockSamples) * 2]),
      envelope_(new (std::nothrow) int32_t[kBlockSamples]) {
  std::fseek(file_, 0, SEEK_SET);
}

uint32_t EnvelopeBlocks::next() {
  if (!ok() || remaining_ == 0) return 0;
  const uint32_t want = remaining_ < kBlockSamples ? remaining_ : kBlockSamples;
  const uint32_t got = static_cast<uint32_t>(std::fread(samples_.get(), 2, want, file_));
  // A short read sets the remainder to 0, so a file shorter than sampleCount ends the run after
  // this block.
  remaining_ = got == want ? remaining_ - got : 0;
  if (got == 0) return 0;

  const uint8_t* bytes = samples_.get();
  int32_t* e = envelope_.get();
  e[0] = carry_;
  for (uint32_t k = 1; k < got; ++k) {
    const int16_t x = static_cast<int16_t>(bytes[size_t(2) * (k - 1)] | (bytes[2 * (k - 1) + 1] << 8));
    const double magnitude = std::abs(static_cast<double>(x));
    e[k] = static_cast<int32_t>(0.015 * magnitude + 0.985 * static_cast<double>(e[k - 1]));
  }
  carry_ = e[got - 1];
  return got;
}

}  // namespace kl::tone
