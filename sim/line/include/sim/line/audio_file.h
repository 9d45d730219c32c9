// 8 kHz 16-bit mono audio files: WAVE (PCM) or headerless little-endian samples.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "sim/line/audio.h"

namespace kl::sim::line {

// Reads a whole file; a .wav must be PCM, 16-bit, mono, 8000 Hz. On failure
// returns nothing and sets error.
std::optional<std::vector<int16_t>> readAudioFile(const std::string& path, std::string& error);

// Writes frames to a WAVE file as they come; the header is completed on close.
class AudioFileWriter {
 public:
  AudioFileWriter() = default;
  ~AudioFileWriter();
  AudioFileWriter(const AudioFileWriter&) = delete;
  AudioFileWriter& operator=(const AudioFileWriter&) = delete;

  bool open(const std::string& path, std::string& error);
  bool isOpen() const { return file_ != nullptr; }
  void write(const Frame& frame);
  void close();
  uint64_t samples() const { return samples_; }

 private:
  std::FILE* file_ = nullptr;
  uint64_t samples_ = 0;
};

}  // namespace kl::sim::line
