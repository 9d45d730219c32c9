// Streams a recording from its start in blocks of kBlockSamples and gives
// each block's envelope: value 0 carries the previous block's last value
// (0 for the first block), value k = truncate(0.015 |x[k-1]| + 0.985 e[k-1]);
// a block's last sample does not enter the envelope.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>

namespace kl::tone {

class EnvelopeBlocks {
 public:
  EnvelopeBlocks(std::FILE* file, uint32_t sampleCount);

  // False when a work buffer could not be had.
  bool ok() const { return samples_ != nullptr && envelope_ != nullptr; }

  // Reads and processes the next block; returns its sample count, 0 at the end.
  uint32_t next();

  const int32_t* envelope() const { return envelope_.get(); }

 private:
  std::FILE* file_;
  uint32_t remaining_;
  int32_t carry_ = 0;
  std::unique_ptr<uint8_t[]> samples_;
  std::unique_ptr<int32_t[]> envelope_;
};

}  // namespace kl::tone
