// The time-division bus that joins the channels of every board of one world:
// a channel that talks on a slot puts a 20 ms frame on it each frame; any
// channel of any board that listens to the slot takes the frames from it.
//
// Each DSP runs on its own frame clock, so every slot keeps the last frames
// put on it and each listener reads them through its own cursor, a frame or
// two behind the talker (as a bus's frame buffers would).
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <unordered_map>

#include "sim/line/audio.h"

namespace kl::sim::board::media {

class TdmBus {
 public:
  static constexpr unsigned kSlots = 4096;  // slot numbers 0-4095
  using TalkerId = uint64_t;                // 0 is no talker

  // A listener's position on one slot.
  struct Cursor {
    uint64_t next = 0;
  };

  // A new talker identity (unique for the life of the process).
  static TalkerId newTalker();

  // The talker drives the slot from now on (a slot has one driver: the last
  // one connected). False for a slot out of range.
  bool connectTalker(unsigned slot, TalkerId who);
  // Frees the slot when `who` drives it.
  void disconnectTalker(unsigned slot, TalkerId who);
  TalkerId talkerOf(unsigned slot) const;

  // Puts the talker's next frame on the slot (ignored unless it drives it).
  void put(unsigned slot, TalkerId who, const line::Frame& frame);
  // Adds the slot's next frame for the cursor into out; nothing while no
  // frame has been put on the slot.
  void mixNext(unsigned slot, Cursor& cursor, line::Frame& out);

 private:
  static constexpr unsigned kDepth = 8;  // frames kept per slot
  static constexpr unsigned kLag = 2;    // frames a new listener starts behind
  struct Slot {
    TalkerId talker = 0;
    uint64_t written = 0;
    std::array<line::Frame, kDepth> frames{};
  };

  mutable std::mutex mu_;
  std::unordered_map<unsigned, Slot> slots_;
};

}  // namespace kl::sim::board::media
