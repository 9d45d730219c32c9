// The dispatch calls running in one driver, and the refusal of new ones
// that an unload starts with. Calls are counted per thread slot, each slot on
// a cache line of its own, so that threads dispatching at once write nothing
// they share.
#pragma once

#include <atomic>
#include <cstdint>

namespace kl::nt::detail {

// A small number for the calling thread, fixed for its life: the slot it
// uses in per-thread counters.
unsigned threadSlot();

class DispatchGate {
 public:
  // Reserves a dispatch call in the caller's slot. False once calls are
  // refused: nothing is reserved, and the caller wakes the one waiting for
  // the gate to empty, as after leave().
  bool enter(unsigned slot);
  // Ends a call entered with the same slot. True when calls are refused
  // meanwhile: the caller then wakes the one waiting for the gate to empty,
  // without touching the gate again (it may be freed as soon as it empties).
  bool leave(unsigned slot);
  // Refuses every call from now on.
  void refuse();
  bool refusing() const;
  // No call is running.
  bool empty() const;

 private:
  static constexpr unsigned kSlots = 16;
  static constexpr uint32_t kRefused = 0x80000000u;
  struct alignas(64) Slot {
    // Calls running in the slot, and kRefused.
    std::atomic<uint32_t> state{0};
  };
  Slot slots_[kSlots];
};

}  // namespace kl::nt::detail
