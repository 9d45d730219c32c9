// Objects behind user-mode handles, and the waiting machinery shared by every
// waitable kind (events, semaphores, mutexes, threads).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "win32/wintypes.h"

namespace kl::win32 {

enum class ObjectKind { Event, Semaphore, Mutex, Thread, File, Device };

class KernelObject {
 public:
  explicit KernelObject(ObjectKind kind) : kind_(kind) {}
  virtual ~KernelObject() = default;
  KernelObject(const KernelObject&) = delete;
  KernelObject& operator=(const KernelObject&) = delete;

  ObjectKind kind() const { return kind_; }
  virtual bool waitable() const { return false; }
  // Called when a handle to the object is closed (the object may live on
  // while other handles or operations still hold it).
  virtual void handleClosed() {}

 private:
  ObjectKind kind_;
};

struct Waiter;

// Every waitable object's state is guarded by one process-wide lock, so that a
// wait for several objects can test and take them all at once.
std::mutex& waitLock();

class Waitable : public KernelObject {
 public:
  using KernelObject::KernelObject;
  bool waitable() const override { return true; }

  // Both called with waitLock() held. acquire() takes the object for the
  // waiting thread once its wait is satisfied (auto-reset, count, ownership);
  // it returns true when the object was abandoned (a mutex whose owner ended).
  virtual bool signaledFor(DWORD threadId) const = 0;
  virtual bool acquire(DWORD threadId) = 0;

  // With waitLock() held: wakes every thread waiting on the object.
  void wakeWaiters();

  std::vector<Waiter*> waiters;  // guarded by waitLock()
};

// A thread blocked in a wait function.
struct Waiter {
  std::condition_variable cv;
  std::vector<Waitable*> objects;
  bool waitAll = false;
  DWORD threadId = 0;
  // Set by PulseEvent, which satisfies a waiter directly: the wait result.
  DWORD granted = WAIT_FAILED;
};

}  // namespace kl::win32
