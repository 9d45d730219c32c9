// The record side of a channel: encodes the record input at the format's
// real-time rate into the halves of the channel's data area and hands each
// filled half to the host. The host frees a half through the channel status
// word; the DSP never waits for that: a half still held is filled again.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "channel_counters.h"
#include "sim/board/firmware.h"
#include "sim/board/media/voice_codec.h"
#include "sim/line/audio.h"

namespace kl::sim::board::media {

class RecordEngine {
 public:
  RecordEngine(FirmwareContext& fw, unsigned local, ChannelCounters& counters)
      : fw_(fw), local_(local), counters_(counters) {}

  bool active() const { return format_ != nullptr; }
  // HAPI_RECORD_START; false for a format the DSP does not code.
  bool start(uint16_t code);
  // HAPI_RECORD_STOP: the part of a half recorded so far is handed over.
  void stop();
  // One 20 ms frame of record input.
  void push(const line::Frame& in);
  // Takes the host's answer from the channel status word.
  void pollStatus();

 private:
  void handOver(size_t bytes);

  FirmwareContext& fw_;
  const unsigned local_;
  ChannelCounters& counters_;
  const FormatInfo* format_ = nullptr;
  std::unique_ptr<Encoder> encoder_;
  std::vector<uint8_t> fill_;  // bytes recorded into the current half
  unsigned half_ = 0;
  std::array<bool, 2> held_{};  // handed over and not yet freed by the host
};

}  // namespace kl::sim::board::media
