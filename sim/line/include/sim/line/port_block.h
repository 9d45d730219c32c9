// The state of one line port as both of its sides see it: flags, and rings
// of audio frames, hook changes and line events. Each field is written by
// one side only and each ring has one producer and one consumer, so the
// block needs no lock and may lie in memory that the world process and a
// driver host share (port_memory.h).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "sim/line/audio.h"

namespace kl::sim::line {

static_assert(std::atomic<uint64_t>::is_always_lock_free && std::atomic<uint32_t>::is_always_lock_free,
              "the port block is shared between processes");

// A ring of N entries with one producer and one consumer. A full ring
// refuses what is pushed; the consumer keeps what it wants of the rest.
template <typename T, size_t N>
class SpscRing {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  // ---- Producer ----
  bool push(const T& v) {
    const uint64_t h = head_.load(std::memory_order_relaxed);
    if (h - tail_.load(std::memory_order_acquire) >= N) return false;
    slots_[h % N] = v;
    head_.store(h + 1, std::memory_order_release);
    return true;
  }

  // ---- Consumer ----
  size_t size() const { return size_t(head_.load(std::memory_order_acquire) - tail_.load(std::memory_order_relaxed)); }
  bool pop(T& out) {
    const uint64_t t = tail_.load(std::memory_order_relaxed);
    if (head_.load(std::memory_order_acquire) == t) return false;
    out = slots_[t % N];
    tail_.store(t + 1, std::memory_order_release);
    return true;
  }
  // Drops all but the newest `keep` entries.
  void keepNewest(size_t keep) {
    const uint64_t h = head_.load(std::memory_order_acquire);
    if (h - tail_.load(std::memory_order_relaxed) > keep) tail_.store(h - keep, std::memory_order_release);
  }
  void clear() { keepNewest(0); }

 private:
  alignas(64) std::atomic<uint64_t> head_{0};
  alignas(64) std::atomic<uint64_t> tail_{0};
  alignas(64) T slots_[N];
};

struct PortBlock {
  // A second of audio; the consumer keeps fewer (line_port.cpp).
  static constexpr size_t kFrameSlots = 64;
  static constexpr size_t kHookSlots = 64;
  static constexpr size_t kEventSlots = 256;

  // Written by the equipment (the board channel).
  std::atomic<uint32_t> offHook{0};
  std::atomic<uint32_t> feed{1};
  std::atomic<uint32_t> ringVoltage{0};
  // Written by the far side (the exchange, or the phone of a station).
  std::atomic<uint32_t> loop{0};
  std::atomic<uint32_t> ringing{0};

  SpscRing<Frame, kFrameSlots> tx;            // equipment to far side
  SpscRing<Frame, kFrameSlots> rx;            // far side to equipment
  SpscRing<uint8_t, kHookSlots> hookChanges;  // equipment to far side: 1 off hook, 0 on hook
  SpscRing<uint8_t, kEventSlots> events;      // far side to equipment: LineEventKind
};

}  // namespace kl::sim::line
