#include "dispatch_gate.h"

namespace kl::nt::detail {

unsigned threadSlot() {
  static std::atomic<unsigned> next{0};
  thread_local const unsigned mine = next.fetch_add(1, std::memory_order_relaxed);
  return mine;
}

bool DispatchGate::enter(unsigned slot) {
  // The refusal and every entry of a slot are read-modify-writes of one
  // word: an entry either sees the refusal or is seen by empty().
  if ((slots_[slot % kSlots].state.fetch_add(1) & kRefused) == 0) return true;
  slots_[slot % kSlots].state.fetch_sub(1);
  return false;
}

bool DispatchGate::leave(unsigned slot) { return (slots_[slot % kSlots].state.fetch_sub(1) & kRefused) != 0; }

void DispatchGate::refuse() {
  for (Slot& s : slots_) s.state.fetch_or(kRefused);
}

bool DispatchGate::refusing() const { return (slots_[0].state.load() & kRefused) != 0; }

bool DispatchGate::empty() const {
  for (const Slot& s : slots_)
    if ((s.state.load() & ~kRefused) != 0) return false;
  return true;
}

}  // namespace kl::nt::detail
