// What a far-end party sends once it is connected: silence, a short spoken
// greeting, an answering machine's long greeting and beep, fax calling or
// answer tones, or an audio file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/line/audio.h"
#include "sim/line/tone_player.h"

namespace kl::sim::line {

enum class MediaKind { Silent, Voice, Machine, FaxCalling, FaxAnswer, File };

std::optional<MediaKind> mediaKindFromName(const std::string& name);

class MediaSource {
 public:
  // Starts the media; File plays samples (once, or for ever with loop).
  void start(MediaKind kind, std::vector<int16_t> samples = {}, bool loop = false);
  void stop();
  void mixNext(Frame& out);

 private:
  void mixSpeech(Frame& out);

  MediaKind kind_ = MediaKind::Silent;
  bool running_ = false;
  uint64_t pos_ = 0;  // samples since start
  std::vector<int16_t> samples_;
  bool loop_ = false;
  TonePlayer tone_;
  uint64_t speechEnd_ = 0;  // sample at which speech stops
  uint32_t seed_ = 1;
  double phase_ = 0.0;
};

}  // namespace kl::sim::line
