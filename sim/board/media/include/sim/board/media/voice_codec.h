// The voice coding formats of the DSP's media functions: what a format is in
// bytes and half blocks, and its encoder (line audio to data) and decoder
// (data to line audio), one 20 ms frame of 8 kHz audio at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "sim/line/audio.h"

namespace kl::sim::board::media {

enum class Coding : uint8_t { ALaw, MuLaw, Linear16, Adpcm8k, Adpcm6k, Gsm };

struct FormatInfo {
  uint16_t code;  // the DSP code (p2 of the start commands)
  Coding coding;
  const char* name;
  unsigned frameBytes;  // bytes per 20 ms frame
  unsigned unitBytes;   // data moves in whole units (a GSM pair of slots)
  unsigned halfBytes;   // bytes a half of the data area carries at most
  unsigned halfWords() const { return halfBytes / 2; }
};

// The format of a play or record code; nullptr for a code the DSP does not
// know. Plays take 37 and 38 as mu-law and A-law.
const FormatInfo* playFormat(uint16_t code);
const FormatInfo* recordFormat(uint16_t code);
// Every format the DSP codes, by code.
std::span<const FormatInfo> allFormats();

// Line audio to data: each frame appends frameBytes bytes.
class Encoder {
 public:
  virtual ~Encoder() = default;
  virtual void encode(const line::Frame& in, std::vector<uint8_t>& out) = 0;
};

// Data to line audio. `feed` takes at most one frame's bytes (a GSM slot) and
// appends the samples decoded; a GSM slot without the frame signature gives
// none.
class Decoder {
 public:
  virtual ~Decoder() = default;
  virtual void feed(std::span<const uint8_t> in, std::vector<int16_t>& out) = 0;
};

std::unique_ptr<Encoder> makeEncoder(const FormatInfo& f);
std::unique_ptr<Decoder> makeDecoder(const FormatInfo& f);

// Bytes of silence in a format (what an encoder gives for a silent frame).
std::vector<uint8_t> silence(const FormatInfo& f, unsigned frames);

}  // namespace kl::sim::board::media
