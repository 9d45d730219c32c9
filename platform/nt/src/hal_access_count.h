// The count of register and port accesses the HAL has passed to the bus
// backend: each thread counts its own, without a shared cache line.
#pragma once

#include <atomic>
#include <cstdint>

#include "delay_account.h"

namespace kl::hal {

class ThreadAccessCount {
 public:
  ThreadAccessCount();
  ~ThreadAccessCount();
  ThreadAccessCount(const ThreadAccessCount&) = delete;
  ThreadAccessCount& operator=(const ThreadAccessCount&) = delete;

  // Only the owning thread adds; readers load.
  void add() { n_.store(n_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed); }
  uint64_t value() const { return n_.load(std::memory_order_relaxed); }

 private:
  std::atomic<uint64_t> n_{0};
};

enum AccessKind : bool { kWrite = false, kRead = true };

// Counts the access, and tells the thread's delay account that the thread
// looked at the board (a read) or acted on it (a write).
inline void countAccess(AccessKind kind) {
  thread_local ThreadAccessCount count;
  count.add();
  kl::nt::detail::noteBoardAccess(kind == kRead);
}

}  // namespace kl::hal
