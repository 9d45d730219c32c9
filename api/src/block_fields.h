// Fields of a request block read at their byte offsets (blocks are packed
// and little-endian).
#pragma once

#include <cstddef>
#include <cstdint>

namespace kldsp {

inline uint32_t blockByte(const void* block, size_t at) { return static_cast<const uint8_t*>(block)[at]; }

inline uint32_t blockWord(const void* block, size_t at) {
  const auto* b = static_cast<const uint8_t*>(block);
  return static_cast<uint32_t>(b[at] | (b[at + 1] << 8));
}

}  // namespace kldsp
