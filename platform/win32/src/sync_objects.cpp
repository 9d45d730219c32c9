/*
 * Implements events, semaphores and mutexes behind their Win32 calls. A call resolves its handle
 * to a shared object, changes that object's state under waitLock() and, where the change can
 * satisfy a wait, has the waiters woken before the lock is released. Each thread also keeps a list
 * of mutexes it has owned, which its exit uses to abandon those it still holds.
 */
#include "sync_objects.h"

#include <algorithm>
#include <memory>

#include "handle_table.h"
#include "thread_identity.h"
#include "win32/winbase.h"

namespace kl::win32 {
namespace {

// The mutexes a thread owns; a thread that ends while owning one abandons it.
struct OwnedMutexes {
  // Weak references, so that this list never keeps a mutex alive after its last real user is gone.
  std::vector<std::weak_ptr<Mutex>> held;
  // Runs when the thread ends, as the destructor of a thread_local object.
  ~OwnedMutexes() {
    std::lock_guard guard(waitLock());
    DWORD self = currentThreadId();
    for (auto& weak : held) {
      auto mutex = weak.lock();
      // Releasing a mutex leaves its entry in the list, so the owner decides: it may by now be 0
      // or another thread.
      if (!mutex || mutex->owner != self) continue;
      mutex->owner = 0;
      mutex->recursion = 0;
      // Set before the wake-up, so that the next thread to acquire the mutex learns of the
      // abandonment.
      mutex->abandoned = true;
      mutex->wakeWaiters();
    }
  }
};
thread_local OwnedMutexes ownedMutexes;

template <class T>
std::shared_ptr<T> objectOf(HANDLE handle, ObjectKind kind) {
  auto object = lookupHandleAs<T>(handle, kind);
  if (!object) SetLastError(ERROR_INVALID_HANDLE);
  return object;
}

HANDLE publish(std::shared_ptr<KernelObject> object) {
  HANDLE handle = insertHandle(std::move(object));
  if (!handle) {
    SetLastError(ERROR_NO_SYSTEM_RESOURCES);
    return nullptr;
  }
  return handle;
}

}  // namespace

// Expects waitLock() to be held and signaledFor() to be true for this thread, since it would
// otherwise overwrite another owner. Acquiring twice gives a recursion of 2 and needs two
// releases. The result is true just once after an abandonment, because the flag is cleared here.
bool Mutex::acquire(DWORD threadId) {
  if (owner == threadId) {
    ++recursion;
    return false;
  }
  owner = threadId;
  recursion = 1;
  bool wasAbandoned = abandoned;
  abandoned = false;
  return wasAbandoned;
}

void signalEvent(Event& event) {
  std::lock_guard guard(waitLock());
  event.signaled = true;
  event.wakeWaiters();
}

// Records ownership so that the thread's end abandons the mutex.
void rememberOwnedMutex(const std::shared_ptr<Mutex>& mutex) {
  auto& held = ownedMutexes.held;
  // Dropping dead entries keeps the list from growing in a thread that goes through many mutexes.
  // No lock is needed, as the list belongs to the calling thread.
  held.erase(std::remove_if(held.begin(), held.end(), [](auto& w) { return w.expired(); }), held.end());
  for (auto& w : held)
    if (w.lock() == mutex) return;
  held.push_back(mutex);
}

}  // namespace kl::win32

using namespace kl::win32;

extern "C" HANDLE CreateEventA(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCSTR) {
  return publish(std::make_shared<Event>(manualReset != FALSE, initialState != FALSE));
}

extern "C" BOOL SetEvent(HANDLE handle) {
  auto event = objectOf<Event>(handle, ObjectKind::Event);
  if (!event) return FALSE;
  signalEvent(*event);
  return TRUE;
}

extern "C" BOOL ResetEvent(HANDLE handle) {
  auto event = objectOf<Event>(handle, ObjectKind::Event);
  if (!event) return FALSE;
  std::lock_guard guard(waitLock());
  // Nobody is woken, since clearing an event cannot satisfy a wait.
  event->signaled = false;
  return TRUE;
}

extern "C" BOOL PulseEvent(HANDLE handle) {
  auto event = objectOf<Event>(handle, ObjectKind::Event);
  if (!event) return FALSE;
  std::lock_guard guard(waitLock());
  // Satisfy the threads waiting right now (all of them, or one for an
  // auto-reset event), then leave the event reset.
  event->signaled = true;
  for (Waiter* waiter : std::vector<Waiter*>(event->waiters)) {
    // WAIT_FAILED marks a waiter not yet granted. Acquiring an auto-reset event clears signaled,
    // so later waiters are skipped; a manual-reset event stays signalled for the whole loop.
    if (waiter->granted != WAIT_FAILED || !event->signaled) continue;
    bool satisfied = true;
    DWORD index = 0;
    for (DWORD i = 0; i < waiter->objects.size(); ++i) {
      Waitable* object = waiter->objects[i];
      if (object == event.get()) index = i;
      // A wait for all objects takes nothing until every one of them is signalled.
      if (waiter->waitAll && !object->signaledFor(waiter->threadId)) satisfied = false;
    }
    if (!waiter->waitAll) {
      // A wait for any object is satisfied by the first one signalled.
      for (DWORD i = 0; i < waiter->objects.size(); ++i)
        if (waiter->objects[i]->signaledFor(waiter->threadId)) {
          index = i;
          break;
        }
    }
    if (!satisfied) continue;
    // A wait for any object reports its position: the third object gives WAIT_OBJECT_0 + 2. A wait
    // for all reports WAIT_OBJECT_0.
    DWORD result = WAIT_OBJECT_0 + (waiter->waitAll ? 0 : index);
    if (waiter->waitAll) {
      for (Waitable* object : waiter->objects)
        if (object->acquire(waiter->threadId)) result = WAIT_ABANDONED_0;
    } else if (waiter->objects[index]->acquire(waiter->threadId)) {
      result = WAIT_ABANDONED_0 + index;
    }
    waiter->granted = result;
    waiter->cv.notify_one();
  }
  event->signaled = false;
  return TRUE;
}

extern "C" HANDLE CreateSemaphoreA(LPSECURITY_ATTRIBUTES, LONG initialCount, LONG maximumCount, LPCSTR) {
  if (maximumCount <= 0 || initialCount < 0 || initialCount > maximumCount) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return publish(std::make_shared<Semaphore>(initialCount, maximumCount));
}

extern "C" BOOL ReleaseSemaphore(HANDLE handle, LONG releaseCount, LPLONG previousCount) {
  auto semaphore = objectOf<Semaphore>(handle, ObjectKind::Semaphore);
  if (!semaphore) return FALSE;
  if (releaseCount <= 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard guard(waitLock());
  // Subtracting avoids the overflow that count + releaseCount could cause. With count 3 and
  // maximum 5, releasing 2 succeeds; releasing 3 fails and changes nothing.
  if (releaseCount > semaphore->maximum - semaphore->count) {
    SetLastError(ERROR_TOO_MANY_POSTS);
    return FALSE;
  }
  if (previousCount) *previousCount = semaphore->count;
  semaphore->count += releaseCount;
  semaphore->wakeWaiters();
  return TRUE;
}

extern "C" HANDLE CreateMutexA(LPSECURITY_ATTRIBUTES, BOOL initialOwner, LPCSTR) {
  auto mutex = std::make_shared<Mutex>();
  if (initialOwner) {
    std::lock_guard guard(waitLock());
    mutex->acquire(currentThreadId());
  }
  // Needs no lock, and keeps only a weak reference, which expires if publishing the handle fails.
  if (initialOwner) rememberOwnedMutex(mutex);
  return publish(mutex);
}

extern "C" BOOL ReleaseMutex(HANDLE handle) {
  auto mutex = objectOf<Mutex>(handle, ObjectKind::Mutex);
  if (!mutex) return FALSE;
  std::lock_guard guard(waitLock());
  if (mutex->owner != currentThreadId()) {
    SetLastError(ERROR_NOT_OWNER);
    return FALSE;
  }
  // Only the release that matches the first acquire frees the mutex and wakes waiters.
  if (--mutex->recursion == 0) {
    mutex->owner = 0;
    mutex->wakeWaiters();
  }
  return TRUE;
}
