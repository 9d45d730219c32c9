/*
 * Blocks a thread until one or all of a set of objects can be taken. The public calls turn handles
 * into shared references, which keep the objects alive during the wait, and waitForObjects does
 * the rest under waitLock(). It tries once, then queues a Waiter on the objects and sleeps until
 * it is granted a result, can take the objects itself, or times out. Mutexes it obtained are
 * recorded after the lock is released.
 */
#include <algorithm>
#include <memory>
#include <vector>

#include "handle_table.h"
#include "kernel_object.h"
#include "kl/clock.h"
#include "sync_objects.h"
#include "thread_identity.h"
#include "win32/winbase.h"

namespace kl::win32 {

std::mutex& waitLock() {
  static std::mutex* lock = new std::mutex;  // outlives every thread-exit hook
  return *lock;
}

// Call with waitLock() held, as the lists change under it. Woken threads test their own condition
// again.
void Waitable::wakeWaiters() {
  for (Waiter* waiter : waiters) waiter->cv.notify_one();
}

namespace {

// Takes the objects the wait is satisfied by, with waitLock() held; returns
// the wait result, or WAIT_TIMEOUT when it is not satisfied yet.
DWORD trySatisfy(const std::vector<std::shared_ptr<Waitable>>& objects, bool waitAll, DWORD threadId) {
  // Tests all objects before taking any, so a wait for all never holds just some of them.
  if (waitAll) {
    for (auto& object : objects)
      if (!object->signaledFor(threadId)) return WAIT_TIMEOUT;
    DWORD result = WAIT_OBJECT_0;
    for (auto& object : objects)
      if (object->acquire(threadId)) result = WAIT_ABANDONED_0;
    return result;
  }
  // The lowest signaled index wins and later objects stay untouched: with 1 and 2 signaled, the
  // result is WAIT_OBJECT_0 + 1.
  for (DWORD i = 0; i < objects.size(); ++i) {
    if (!objects[i]->signaledFor(threadId)) continue;
    return objects[i]->acquire(threadId) ? WAIT_ABANDONED_0 + i : WAIT_OBJECT_0 + i;
  }
  return WAIT_TIMEOUT;
}

void noteMutexes(const std::vector<std::shared_ptr<Waitable>>& objects, DWORD result, bool waitAll) {
  // Both values are numerically above WAIT_ABANDONED_0, so they must be ruled out before the index
  // is computed. For example, 0x82 gives index 2.
  if (result == WAIT_TIMEOUT || result == WAIT_FAILED) return;
  DWORD index = result >= WAIT_ABANDONED_0 ? result - WAIT_ABANDONED_0 : result - WAIT_OBJECT_0;
  for (DWORD i = 0; i < objects.size(); ++i) {
    if (!waitAll && i != index) continue;
    if (objects[i]->kind() == ObjectKind::Mutex) rememberOwnedMutex(std::static_pointer_cast<Mutex>(objects[i]));
  }
}

DWORD waitForObjects(const std::vector<std::shared_ptr<Waitable>>& objects, bool waitAll, DWORD milliseconds) {
  DWORD self = currentThreadId();
  std::unique_lock guard(waitLock());
  DWORD result = trySatisfy(objects, waitAll, self);
  if (result != WAIT_TIMEOUT || milliseconds == 0) {
    guard.unlock();
    noteMutexes(objects, result, waitAll);
    return result;
  }
  // Lives on this stack frame, so it has to leave every object's list before the function returns.
  Waiter waiter;
  waiter.waitAll = waitAll;
  waiter.threadId = self;
  for (auto& object : objects) {
    waiter.objects.push_back(object.get());
    object->waiters.push_back(&waiter);
  }
  const bool forever = milliseconds == INFINITE;
  // Converts milliseconds to 100 ns units: 250 becomes 2500000. The deadline is fixed once, so
  // early wakeups do not lengthen the wait.
  const auto deadline = kl::clock::steadyAt(kl::clock::now100ns() + uint64_t(milliseconds) * 10000);
  for (;;) {
    // WAIT_FAILED marks that nothing was granted. A granted result is final, and trying again here
    // could take the objects a second time.
    if (waiter.granted != WAIT_FAILED) {
      result = waiter.granted;
      break;
    }
    result = trySatisfy(objects, waitAll, self);
    if (result != WAIT_TIMEOUT) break;
    if (forever) {
      waiter.cv.wait(guard);
    } else if (waiter.cv.wait_until(guard, deadline) == std::cv_status::timeout) {
      // A grant or a signal can arrive between the timeout and retaking the lock, so both are
      // checked before reporting WAIT_TIMEOUT.
      if (waiter.granted != WAIT_FAILED) {
        result = waiter.granted;
      } else {
        result = trySatisfy(objects, waitAll, self);
      }
      break;
    }
  }
  for (auto& object : objects) {
    auto& list = object->waiters;
    // Removes one entry per pass, which matches the pushes above even when a wait for any lists an
    // object twice.
    list.erase(std::find(list.begin(), list.end(), &waiter));
  }
  guard.unlock();
  noteMutexes(objects, result, waitAll);
  return result;
}

}  // namespace
}  // namespace kl::win32

using namespace kl::win32;

extern "C" DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds) {
  if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || !handles) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  std::vector<std::shared_ptr<Waitable>> objects;
  objects.reserve(count);
  for (DWORD i = 0; i < count; ++i) {
    auto object = lookupHandle(handles[i]);
    if (!object || !object->waitable()) {
      SetLastError(ERROR_INVALID_HANDLE);
      return WAIT_FAILED;
    }
    auto waitable = std::static_pointer_cast<Waitable>(object);
    if (waitAll && std::find(objects.begin(), objects.end(), waitable) != objects.end()) {
      SetLastError(ERROR_INVALID_PARAMETER);  // one object twice in a wait for all
      return WAIT_FAILED;
    }
    objects.push_back(std::move(waitable));
  }
  return waitForObjects(objects, waitAll != FALSE, milliseconds);
}

extern "C" DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  return WaitForMultipleObjects(1, &handle, FALSE, milliseconds);
}
