// Events, semaphores and mutexes.
#pragma once

#include <memory>

#include "kernel_object.h"

namespace kl::win32 {

class Event final : public Waitable {
 public:
  Event(bool manual, bool initiallySignaled)
      : Waitable(ObjectKind::Event), manualReset(manual), signaled(initiallySignaled) {}
  bool signaledFor(DWORD) const override { return signaled; }
  bool acquire(DWORD) override {
    if (!manualReset) signaled = false;
    return false;
  }
  const bool manualReset;
  bool signaled;  // guarded by waitLock()
};

class Semaphore final : public Waitable {
 public:
  Semaphore(LONG initialCount, LONG maximumCount)
      : Waitable(ObjectKind::Semaphore), count(initialCount), maximum(maximumCount) {}
  bool signaledFor(DWORD) const override { return count > 0; }
  bool acquire(DWORD) override {
    --count;
    return false;
  }
  LONG count;  // guarded by waitLock()
  const LONG maximum;
};

class Mutex final : public Waitable {
 public:
  Mutex() : Waitable(ObjectKind::Mutex) {}
  bool signaledFor(DWORD threadId) const override { return owner == 0 || owner == threadId; }
  bool acquire(DWORD threadId) override;
  DWORD owner = 0;  // guarded by waitLock()
  DWORD recursion = 0;
  bool abandoned = false;
};

// Sets a manual or auto-reset event from inside the platform (completion of
// overlapped requests), without a handle.
void signalEvent(Event& event);

}  // namespace kl::win32

namespace kl::win32 {
// Records that the calling thread owns the mutex, so that its end abandons it.
void rememberOwnedMutex(const std::shared_ptr<Mutex>& mutex);
}  // namespace kl::win32
