// WAVE voice files as a play reads them: the header walked by its chunk
// sizes up to the data chunk, and the forms each WAVE coding format plays.
// Shared by the drivers, which refuse a file they cannot play, and the board
// API library, which names what was wrong in its log.
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "kldsp/kldsp_formats.h"

// What the chunks of a WAVE file's header say.
struct KLDSP_WAVE_HEADER {
  uint16_t formatTag;  // the fmt chunk's tag; an extensible file's subformat
  uint16_t channels;
  uint32_t samplesPerSec;
  uint16_t blockAlign;
  uint16_t bitsPerSample;  // an extensible file's valid bits when it gives them
  uint8_t extensible;      // the fmt chunk is WAVE_FORMAT_EXTENSIBLE
  uint32_t dataOffset;     // the audio's first byte, from the header's first byte
  uint32_t dataSize;       // the data chunk's size
};

// Results of reading and checking a header, in the order a play meets them.
enum KLDSP_WAVE_CHECK : uint8_t {
  KLDSP_WAVE_OK = 0,
  KLDSP_WAVE_NOT_RIFF,       // no "RIFF" at the start: not a WAVE file at all
  KLDSP_WAVE_READ_FAILED,    // the file could not be read
  KLDSP_WAVE_NOT_WAVE,       // a RIFF file of another form
  KLDSP_WAVE_NO_FORMAT,      // no usable fmt chunk before the data
  KLDSP_WAVE_NO_DATA,        // the chunks end before a data chunk, or a million come before it
  KLDSP_WAVE_PAST_END,       // a chunk before the data chunk runs past the end of the file
  KLDSP_WAVE_BAD_CHUNK,      // a chunk before the data chunk has no chunk name: the header is corrupt
  KLDSP_WAVE_BAD_SUBFORMAT,  // an extensible file whose subformat is no format tag
  KLDSP_WAVE_BAD_TAG,        // a format tag the coding format does not play
  KLDSP_WAVE_BAD_RATE,       // not 8000 samples per second
  KLDSP_WAVE_BAD_CHANNELS,   // not one channel
  KLDSP_WAVE_BAD_BITS,       // bits per sample the tag does not take
  KLDSP_WAVE_BAD_BLOCK,      // block align the tag does not take
};

#define KLDSP_WAVE_TAG_PCM 1
#define KLDSP_WAVE_TAG_ALAW 6
#define KLDSP_WAVE_TAG_MULAW 7
#define KLDSP_WAVE_TAG_GSM 49
#define KLDSP_WAVE_TAG_EXTENSIBLE 0xFFFE
// Chunks walked before the data chunk at most: far more than any voice file
// holds, few enough that a walk over a file of tiny chunks stays short.
#define KLDSP_WAVE_MAX_CHUNKS (1u << 20)

inline bool KldspWave_IsWaveFormat(uint16_t format) {
  return format == KL_FMT_WAVE_LINEAR || format == KL_FMT_WAVE_MULAW || format == KL_FMT_WAVE_ALAW ||
         format == KL_FMT_WAVE_GSM;
}

namespace kldsp_wave_detail {
inline uint16_t U16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
inline uint32_t U32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// A chunk name: four printable ASCII characters.
inline bool IsChunkName(const uint8_t* id) {
  for (int i = 0; i < 4; ++i)
    if (id[i] < 0x20 || id[i] > 0x7E) return false;
  return true;
}

// The file as the walk reads it: one block read at a time, each small read
// served from the block that holds it, so a walk over many small chunks
// makes one read per block, not one per chunk. A block shorter than asked
// ends at the end of the file.
template <typename Read>
class BlockReader {
 public:
  static constexpr uint32_t kBlock = 4096;

  explicit BlockReader(Read& read) : read_(read) {}

  // Up to `length` (at most kBlock) bytes from `offset`: the count (fewer at
  // the end of the file), or a negative count when the read failed.
  long get(uint64_t offset, uint8_t* out, uint32_t length) {
    const bool inBlock = held_ >= 0 && offset >= start_ && offset + length <= start_ + uint64_t(held_);
    const bool pastEnd = held_ >= 0 && uint32_t(held_) < kBlock && offset >= start_;
    if (!inBlock && !pastEnd) {
      start_ = offset;
      held_ = read_(offset, block_, kBlock);
      if (held_ < 0) return held_;
    }
    const uint64_t end = start_ + uint64_t(held_);
    if (offset >= end) return 0;
    const uint32_t n = end - offset < length ? uint32_t(end - offset) : length;
    std::memcpy(out, block_ + (offset - start_), n);
    return long(n);
  }

 private:
  Read& read_;
  uint8_t block_[kBlock];
  uint64_t start_ = 0;
  long held_ = -1;  // bytes in the block; -1 before the first read
};
}  // namespace kldsp_wave_detail

// Reads the header through read(offset, buffer, length), which returns the
// bytes read (fewer at the end of the file) or a negative count when the
// read failed; it is called for whole blocks of the file, not chunk by
// chunk. Offsets
// are from the header's first byte. Chunks before the data chunk are
// skipped by their sizes, an odd size with its pad byte, as many as the file
// holds; the walk ends at the end of the file, at a chunk without a name
// (zeros where a chunk should start: a corrupt file), or after
// KLDSP_WAVE_MAX_CHUNKS chunks.
template <typename Read>
KLDSP_WAVE_CHECK KldspWave_ReadHeader(Read&& readFile, KLDSP_WAVE_HEADER* header) {
  using kldsp_wave_detail::U16;
  using kldsp_wave_detail::U32;
  *header = KLDSP_WAVE_HEADER{};
  kldsp_wave_detail::BlockReader<std::remove_reference_t<Read>> blocks(readFile);
  auto read = [&](uint64_t offset, uint8_t* out, uint32_t length) { return blocks.get(offset, out, length); };
  uint8_t head[12];
  const long got = read(uint64_t(0), head, uint32_t(sizeof head));
  if (got < 0) return KLDSP_WAVE_READ_FAILED;
  if (got < 4 || std::memcmp(head, "RIFF", 4) != 0) return KLDSP_WAVE_NOT_RIFF;
  if (got < 12 || std::memcmp(head + 8, "WAVE", 4) != 0) return KLDSP_WAVE_NOT_WAVE;
  bool haveFormat = false;
  uint64_t at = 12;
  uint64_t bodyEnd = 0;  // where the last chunk's own bytes end (its pad byte aside)
  for (uint32_t chunks = 0;; ++chunks) {
    if (chunks == KLDSP_WAVE_MAX_CHUNKS) return KLDSP_WAVE_NO_DATA;
    uint8_t id[8];
    const long n = read(at, id, uint32_t(sizeof id));
    if (n < 0) return KLDSP_WAVE_READ_FAILED;
    if (n < long(sizeof id)) {
      // The chunks end here: at the end of the file, or before it when the
      // last chunk's size ran past it.
      if (n == 0 && bodyEnd != 0) {
        uint8_t last;
        const long m = read(bodyEnd - 1, &last, 1);
        if (m < 0) return KLDSP_WAVE_READ_FAILED;
        if (m == 0) return KLDSP_WAVE_PAST_END;
      }
      return KLDSP_WAVE_NO_DATA;
    }
    if (!kldsp_wave_detail::IsChunkName(id)) return KLDSP_WAVE_BAD_CHUNK;
    const uint32_t size = U32(id + 4);
    if (std::memcmp(id, "data", 4) == 0) {
      if (!haveFormat) return KLDSP_WAVE_NO_FORMAT;
      header->dataOffset = uint32_t(at + 8);
      header->dataSize = size;
      return KLDSP_WAVE_OK;
    }
    if (std::memcmp(id, "fmt ", 4) == 0) {
      uint8_t f[40] = {};
      const uint32_t want = size < sizeof f ? size : uint32_t(sizeof f);
      const long m = read(at + 8, f, want);
      if (m < 0) return KLDSP_WAVE_READ_FAILED;
      if (size < 16 || m < 16) return KLDSP_WAVE_NO_FORMAT;
      header->formatTag = U16(f);
      header->channels = U16(f + 2);
      header->samplesPerSec = U32(f + 4);
      header->blockAlign = U16(f + 12);
      header->bitsPerSample = U16(f + 14);
      header->extensible = 0;
      if (header->formatTag == KLDSP_WAVE_TAG_EXTENSIBLE) {
        // The subformat GUID: a format tag, then the standard suffix.
        static const uint8_t kSuffix[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                            0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
        if (m < 40 || U16(f + 16) < 22) return KLDSP_WAVE_NO_FORMAT;
        if (std::memcmp(f + 26, kSuffix, sizeof kSuffix) != 0) return KLDSP_WAVE_BAD_SUBFORMAT;
        header->extensible = 1;
        header->formatTag = U16(f + 24);
        if (U16(f + 18) != 0) header->bitsPerSample = U16(f + 18);
      }
      haveFormat = true;
    }
    bodyEnd = at + 8 + uint64_t(size);
    at = bodyEnd + (size & 1);
    // A RIFF file holds at most 4 GB: a chunk that ends beyond runs past it.
    if (at + 8 > 0xFFFFFFFFu) return KLDSP_WAVE_PAST_END;
  }
}

// Whether a play of coding format `format` (34, 37, 38 or 49) plays a file of
// this header; *playFormat the format the play goes on in (a format-34 play
// of mu-law or A-law audio goes on as 256 or 16).
inline KLDSP_WAVE_CHECK KldspWave_Check(uint16_t format, const KLDSP_WAVE_HEADER& h, uint16_t* playFormat) {
  uint16_t plays = 0;
  uint16_t bits = 8;
  switch (h.formatTag) {
    case KLDSP_WAVE_TAG_PCM:
      if (format == KL_FMT_WAVE_LINEAR) plays = KL_FMT_WAVE_LINEAR;
      bits = 16;
      break;
    case KLDSP_WAVE_TAG_MULAW:
      if (format == KL_FMT_WAVE_LINEAR) plays = KL_FMT_MULAW;
      if (format == KL_FMT_WAVE_MULAW) plays = KL_FMT_WAVE_MULAW;
      break;
    case KLDSP_WAVE_TAG_ALAW:
      if (format == KL_FMT_WAVE_LINEAR) plays = KL_FMT_ALAW;
      if (format == KL_FMT_WAVE_ALAW) plays = KL_FMT_WAVE_ALAW;
      break;
    case KLDSP_WAVE_TAG_GSM:
      if (format == KL_FMT_WAVE_GSM) plays = KL_FMT_WAVE_GSM;
      break;
    default:
      break;
  }
  if (plays == 0) return KLDSP_WAVE_BAD_TAG;
  if (h.samplesPerSec != 8000) return KLDSP_WAVE_BAD_RATE;
  if (h.channels != 1) return KLDSP_WAVE_BAD_CHANNELS;
  if (plays == KL_FMT_WAVE_GSM) {
    if (h.blockAlign != 65) return KLDSP_WAVE_BAD_BLOCK;
  } else {
    if (h.bitsPerSample != bits) return KLDSP_WAVE_BAD_BITS;
    if (h.blockAlign != bits / 8) return KLDSP_WAVE_BAD_BLOCK;
  }
  *playFormat = plays;
  return KLDSP_WAVE_OK;
}
