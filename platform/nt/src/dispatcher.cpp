// The dispatcher: waits on events, semaphores, timers and threads. Each
// waiting thread has its own wait record and condition variable; signalling
// an object walks its wait list and wakes only the waits it satisfies.
#include "dispatcher.h"

#include <array>
#include <condition_variable>
#include <string>

#include "check.h"
#include "kernel_objects.h"
#include "kl/clock.h"
#include "nt/ke_host.h"

namespace kl::nt::detail {
namespace {

// Blocks threads on dispatcher objects and hands the objects over when they are signalled. One
// process-wide lock guards signal states and wait lists. waitForObjects first tries to take what
// it needs at once, and otherwise links one block per object and sleeps. A signalling call sets
// SignalState and then runs releaseWaiters, which takes the objects on the sleeper's behalf,
// unlinks its blocks and stores its status, so the woken thread only has to return.
struct Wait;

// Ties one wait to one of its objects. index is the object's place in the caller's array and
// becomes the result of a WaitAny wait.
struct WaitBlock {
  LIST_ENTRY entry;  // in the object's WaitListHead
  Wait* wait;
  DISPATCHER_HEADER* object;
  ULONG index;
};

// Lives on the waiting thread's stack, so its blocks must be off every object's list before
// waitForObjects returns.
struct Wait {
  std::condition_variable wake;
  WAIT_TYPE type = WaitAny;
  ULONG count = 0;
  std::array<WaitBlock, MAXIMUM_WAIT_OBJECTS> blocks;
  bool done = false;
  NTSTATUS status = STATUS_TIMEOUT;
};

bool signalled(const DISPATCHER_HEADER* object) { return object->SignalState > 0; }

// The side effect of satisfying one wait.
void consume(DISPATCHER_HEADER* object) {
  // Synchronization events and timers let one wait through and reset; a semaphore gives up one
  // count. Other types stay signalled, so further waits pass too.
  switch (object->Type) {
    case EventSynchronizationObject:
    case TimerSynchronizationObject:
      object->SignalState = 0;
      break;
    case SemaphoreObject:
      --object->SignalState;
      break;
    default:
      break;
  }
}

bool allSignalled(const Wait& w) {
  for (ULONG i = 0; i < w.count; ++i)
    if (!signalled(w.blocks[i].object)) return false;
  return true;
}

void unlinkBlocks(Wait& w) {
  for (ULONG i = 0; i < w.count; ++i) RemoveEntryList(&w.blocks[i].entry);
}

// Runs under the dispatcher lock, which keeps the waiter from returning, and w from vanishing,
// before notify_one is done.
void finish(Wait& w, NTSTATUS status) {
  unlinkBlocks(w);
  w.done = true;
  w.status = status;
  w.wake.notify_one();
}

}  // namespace

std::mutex& dispatcherLock() {
  static auto* m = new std::mutex;
  return *m;
}

void initializeHeader(DISPATCHER_HEADER* header, UCHAR type, LONG signalState) {
  header->Type = type;
  header->Absolute = 0;
  header->Size = 0;
  header->Inserted = 0;
  header->SignalState = signalState;
  InitializeListHead(&header->WaitListHead);
}

// The caller holds the dispatcher lock. Each pass satisfies at most one wait, until the object is
// used up or no wait can be met: a semaphore at 2 with three WaitAny waiters releases the first
// two and ends at 0.
void releaseWaiters(DISPATCHER_HEADER* object) {
  bool progress = true;
  while (progress && signalled(object)) {
    progress = false;
    for (PLIST_ENTRY e = object->WaitListHead.Flink; e != &object->WaitListHead; e = e->Flink) {
      auto* block = CONTAINING_RECORD(e, WaitBlock, entry);
      Wait& w = *block->wait;
      if (w.type == WaitAny) {
        consume(object);
        finish(w, STATUS_WAIT_0 + static_cast<NTSTATUS>(block->index));
        progress = true;
        // finish has unlinked e, so the scan must start again from the head.
        break;
      }
      // A WaitAll wait that still lacks an object takes nothing and is passed over, so it does not
      // hold up those behind it.
      if (allSignalled(w)) {
        for (ULONG i = 0; i < w.count; ++i) consume(w.blocks[i].object);
        finish(w, STATUS_SUCCESS);
        progress = true;
        break;
      }
    }
  }
}

// A negative time is relative, in units of 100 ns: -10000000 ends one second from now. A positive
// one is a wall-clock time, converted to a distance from now; one already past gives now.
uint64_t deadlineFrom(LONGLONG dueTime) {
  const uint64_t now = kl::clock::now100ns();
  if (dueTime < 0) {
    // -2^63 cannot be negated: treat it as the longest wait.
    uint64_t span = dueTime == INT64_MIN ? UINT64_MAX / 2 : static_cast<uint64_t>(-dueTime);
    return now + span;
  }
  const uint64_t wall = kl::clock::wall100ns();
  if (static_cast<uint64_t>(dueTime) <= wall) return now;
  return now + (static_cast<uint64_t>(dueTime) - wall);
}

namespace {

NTSTATUS waitForObjects(ULONG count, DISPATCHER_HEADER* const* objects, WAIT_TYPE type, PLARGE_INTEGER timeout,
                        const char* caller) {
  const bool poll = timeout && timeout->QuadPart == 0;
  KL_NT_CHECK(KeGetCurrentIrql() <= APC_LEVEL || (KeGetCurrentIrql() == DISPATCH_LEVEL && poll),
              std::string(caller) + " at level " + std::to_string(KeGetCurrentIrql()) +
                  (KeGetCurrentIrql() == DISPATCH_LEVEL ? " with a non-zero time-out" : ""));
  if (count == 0 || count > MAXIMUM_WAIT_OBJECTS) return STATUS_INVALID_PARAMETER;
  for (ULONG i = 0; i < count; ++i)
    if (!objects[i]) return STATUS_INVALID_PARAMETER;

  // Computed before locking, so time spent getting the lock counts towards the time-out.
  const uint64_t deadline = timeout && !poll ? deadlineFrom(timeout->QuadPart) : 0;
  // Held from the first test until the thread sleeps, so no signal can fall between finding an
  // object unsignalled and joining its list.
  std::unique_lock lock(dispatcherLock());
  if (type == WaitAny) {
    // The lowest index wins: with objects 1 and 3 signalled the result is STATUS_WAIT_0 + 1, and
    // object 3 is left untouched.
    for (ULONG i = 0; i < count; ++i) {
      if (signalled(objects[i])) {
        consume(objects[i]);
        return STATUS_WAIT_0 + static_cast<NTSTATUS>(i);
      }
    }
  } else {
    // All objects are tested before any is consumed, so a failed attempt changes nothing.
    bool all = true;
    for (ULONG i = 0; i < count && all; ++i) all = signalled(objects[i]);
    if (all) {
      for (ULONG i = 0; i < count; ++i) consume(objects[i]);
      return STATUS_SUCCESS;
    }
  }
  if (poll) return STATUS_TIMEOUT;

  Wait w;
  w.type = type;
  w.count = count;
  for (ULONG i = 0; i < count; ++i) {
    w.blocks[i].wait = &w;
    w.blocks[i].object = objects[i];
    w.blocks[i].index = i;
    // Added at the tail, so waits are considered in order of arrival.
    InsertTailList(&objects[i]->WaitListHead, &w.blocks[i].entry);
  }
  if (!timeout) {
    w.wake.wait(lock, [&] { return w.done; });
    return w.status;
  }
  const auto until = kl::clock::steadyAt(deadline);
  // False means that no signaller finished this wait, so its blocks are still linked. After finish
  // they are already off the lists and must not be removed again.
  if (!w.wake.wait_until(lock, until, [&] { return w.done; })) {
    unlinkBlocks(w);
    return STATUS_TIMEOUT;
  }
  return w.status;
}

}  // namespace
}  // namespace kl::nt::detail

using namespace kl::nt::detail;

extern "C" {

VOID KeInitializeEvent(PRKEVENT Event, EVENT_TYPE Type, BOOLEAN State) {
  initializeHeader(&Event->Header, Type == NotificationEvent ? EventNotificationObject : EventSynchronizationObject,
                   State ? 1 : 0);
}

LONG KeSetEvent(PRKEVENT Event, KPRIORITY Increment, BOOLEAN Wait) {
  std::lock_guard lock(dispatcherLock());
  LONG previous = Event->Header.SignalState;
  // Set before the call because releaseWaiters stops at once on an unsignalled object. A
  // synchronization event ends at 0 again if a waiter took it.
  Event->Header.SignalState = 1;
  releaseWaiters(&Event->Header);
  return previous;
}

LONG KeResetEvent(PRKEVENT Event) {
  std::lock_guard lock(dispatcherLock());
  LONG previous = Event->Header.SignalState;
  Event->Header.SignalState = 0;
  return previous;
}

VOID KeClearEvent(PRKEVENT Event) {
  std::lock_guard lock(dispatcherLock());
  Event->Header.SignalState = 0;
}

LONG KeReadStateEvent(PRKEVENT Event) {
  std::lock_guard lock(dispatcherLock());
  return Event->Header.SignalState;
}

LONG KePulseEvent(PRKEVENT Event, KPRIORITY Increment, BOOLEAN Wait) {
  std::lock_guard lock(dispatcherLock());
  LONG previous = Event->Header.SignalState;
  Event->Header.SignalState = 1;
  releaseWaiters(&Event->Header);
  // The lock is held throughout, so only waits already listed can see the pulse.
  Event->Header.SignalState = 0;
  return previous;
}

VOID KeInitializeSemaphore(PRKSEMAPHORE Semaphore, LONG Count, LONG Limit) {
  initializeHeader(&Semaphore->Header, SemaphoreObject, Count);
  Semaphore->Limit = Limit;
}

LONG KeReleaseSemaphore(PRKSEMAPHORE Semaphore, KPRIORITY Increment, LONG Adjustment, BOOLEAN Wait) {
  std::unique_lock lock(dispatcherLock());
  LONG previous = Semaphore->Header.SignalState;
  // Subtracting from the limit avoids overflow in the sum. With a limit of 5 and an adjustment of
  // 2, a count of 4 is refused because 4 > 3.
  if (Adjustment <= 0 || previous > Semaphore->Limit - Adjustment) {
    // Released first because the check may run a handler, which could use the dispatcher itself.
    lock.unlock();
    KL_NT_CHECK(false, "KeReleaseSemaphore by " + std::to_string(Adjustment) + " beyond the limit " +
                           std::to_string(Semaphore->Limit) + " (count " + std::to_string(previous) + ")");
    return previous;
  }
  Semaphore->Header.SignalState = previous + Adjustment;
  releaseWaiters(&Semaphore->Header);
  return previous;
}

LONG KeReadStateSemaphore(PRKSEMAPHORE Semaphore) {
  std::lock_guard lock(dispatcherLock());
  return Semaphore->Header.SignalState;
}

NTSTATUS KeWaitForSingleObject(PVOID Object, KWAIT_REASON WaitReason, KPROCESSOR_MODE WaitMode, BOOLEAN Alertable,
                               PLARGE_INTEGER Timeout) {
  auto* header = static_cast<DISPATCHER_HEADER*>(Object);
  return waitForObjects(1, &header, WaitAny, Timeout, "KeWaitForSingleObject");
}

NTSTATUS KeWaitForMultipleObjects(ULONG Count, PVOID Object[], WAIT_TYPE WaitType, KWAIT_REASON WaitReason,
                                  KPROCESSOR_MODE WaitMode, BOOLEAN Alertable, PLARGE_INTEGER Timeout,
                                  PKWAIT_BLOCK WaitBlockArray) {
  // Checked before the copy below, which would otherwise overrun the fixed array.
  if (Count == 0 || Count > MAXIMUM_WAIT_OBJECTS || !Object) return STATUS_INVALID_PARAMETER;
  std::array<DISPATCHER_HEADER*, MAXIMUM_WAIT_OBJECTS> headers{};
  for (ULONG i = 0; i < Count; ++i) headers[i] = static_cast<DISPATCHER_HEADER*>(Object[i]);
  return waitForObjects(Count, headers.data(), WaitType, Timeout, "KeWaitForMultipleObjects");
}

}  // extern "C"

namespace kl::nt {

// Counts blocks, not threads: a wait that names the object twice counts twice.
ULONG waitersOf(PVOID object) {
  auto* header = static_cast<DISPATCHER_HEADER*>(object);
  std::lock_guard<std::mutex> hold(detail::dispatcherLock());
  ULONG n = 0;
  for (PLIST_ENTRY e = header->WaitListHead.Flink; e != &header->WaitListHead; e = e->Flink) ++n;
  return n;
}

}  // namespace kl::nt
