// The play side of a channel: asks the host for data half by half, decodes
// it at the format's real-time rate and drains or stops on command.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "channel_counters.h"
#include "sim/board/firmware.h"
#include "sim/board/media/voice_codec.h"
#include "sim/line/audio.h"

namespace kl::sim::board::media {

class PlayEngine {
 public:
  PlayEngine(FirmwareContext& fw, unsigned local, ChannelCounters& counters)
      : fw_(fw), local_(local), counters_(counters) {}

  bool active() const { return format_ != nullptr; }
  // HAPI_PLAY_START: a start supersedes a play that runs or drains.
  // False for a format the DSP does not code.
  bool start(uint16_t code);
  // HAPI_PLAY_DATA {half, words}.
  void data(unsigned half, unsigned words);
  // HAPI_PLAY_STOP.
  void stop(bool now);
  // The next 20 ms of the play into out (added).
  void mixNext(line::Frame& out);

 private:
  enum class Half : uint8_t { Free, Asked, Full };
  struct Segment {
    unsigned half;
    std::vector<uint8_t> bytes;
    size_t pos = 0;
  };

  void ask(unsigned half);
  void finish();

  FirmwareContext& fw_;
  const unsigned local_;
  ChannelCounters& counters_;
  const FormatInfo* format_ = nullptr;
  std::unique_ptr<Decoder> decoder_;
  std::array<Half, 2> halves_{};
  std::array<int, 2> retryFrames_{};  // an empty answer: ask again after a frame
  std::deque<Segment> queue_;         // handed-over data in play order
  std::vector<int16_t> samples_;      // decoded, not yet played
  bool draining_ = false;
  bool begun_ = false;  // audio has been played since the start
  bool dry_ = false;    // the last frame ran short of data
};

}  // namespace kl::sim::board::media
