// A channel's media counters, written by its DSP's firmware thread and read
// from any thread.
#pragma once

#include <atomic>
#include <cstdint>

#include "sim/board/media/media_functions.h"

namespace kl::sim::board::media {

struct ChannelCounters {
  std::atomic<uint64_t> playRequests{0}, playUnderrunFrames{0}, playLateHalves{0}, recordHalves{0}, recordOverwrites{0},
      refusedData{0};

  static void add(std::atomic<uint64_t>& c) { c.fetch_add(1, std::memory_order_relaxed); }
  MediaCounters snapshot() const {
    auto get = [](const std::atomic<uint64_t>& c) { return c.load(std::memory_order_relaxed); };
    return {get(playRequests), get(playUnderrunFrames), get(playLateHalves),
            get(recordHalves), get(recordOverwrites),   get(refusedData)};
  }
};

}  // namespace kl::sim::board::media
