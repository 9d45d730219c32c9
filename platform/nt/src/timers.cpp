// Kernel timers: a queue ordered by due time (interrupt time) served by the
// host's timer thread, which signals expired timers and queues their DPCs.
#include <pthread.h>
#include <condition_variable>
#include <map>
#include <thread>

#include "dispatcher.h"
#include "kernel_objects.h"
#include "kl/clock.h"

namespace kl::nt::detail {
namespace {

// Guarded by the dispatcher lock.
struct TimerQueue {
  // Several timers may share a due time. The key must equal the timer's DueTime while it is
  // queued, because unlinkTimer searches by it.
  std::multimap<uint64_t, PKTIMER> byDue;
  std::condition_variable changed;
  bool started = false;
};

TimerQueue& timerQueue() {
  // Never freed, since the detached timer thread uses it until the process ends.
  static auto* q = new TimerQueue;
  return *q;
}

void unlinkTimer(TimerQueue& q, PKTIMER timer) {
  auto range = q.byDue.equal_range(timer->DueTime.QuadPart);
  for (auto it = range.first; it != range.second; ++it) {
    if (it->second == timer) {
      q.byDue.erase(it);
      break;
    }
  }
  timer->Header.Inserted = 0;
}

void insertTimer(TimerQueue& q, PKTIMER timer, uint64_t due) {
  timer->DueTime.QuadPart = due;
  timer->Header.Inserted = 1;
  // Checked before the insertion. The thread sleeps until the earliest due time, so only an
  // earlier one must wake it: with 500 at the head, 300 notifies and 700 does not.
  bool first = q.byDue.empty() || due < q.byDue.begin()->first;
  q.byDue.emplace(due, timer);
  if (first) q.changed.notify_one();
}

// Runs with the dispatcher lock held and the timer already off the queue, so a periodic timer can
// be inserted again without a second entry.
void expire(TimerQueue& q, PKTIMER timer, uint64_t now) {
  timer->Header.SignalState = 1;
  releaseWaiters(&timer->Header);
  if (timer->Dpc) {
    const uint64_t wall = kl::clock::wall100ns();
    // The DPC gets the wall time as its low and high 32 bits. Only a successful insertion sets the
    // flag that lets KeCancelTimer take the DPC back.
    if (KeInsertQueueDpc(timer->Dpc, reinterpret_cast<PVOID>(static_cast<uintptr_t>(wall & 0xFFFFFFFFu)),
                         reinterpret_cast<PVOID>(static_cast<uintptr_t>(wall >> 32))))
      timer->DpcQueuedByTimer = TRUE;
  }
  if (timer->Period > 0) {
    // Period is in milliseconds; widening it first keeps 500000 ms, or 5000000000 units, from
    // overflowing 32 bits.
    const uint64_t period = static_cast<uint64_t>(timer->Period) * 10000;
    uint64_t next = timer->DueTime.QuadPart + period;
    // With due 10000 and a period of 10000, an expiry handled at 12000 sets 20000 and keeps the
    // phase; one handled at 35000 sets 45000.
    if (next <= now) next = now + period;  // fell behind: keep the period, drop the missed expiries
    insertTimer(q, timer, next);
  }
}

void timerThreadMain() {
  pthread_setname_np(pthread_self(), "kl-timer");
  auto& q = timerQueue();
  std::unique_lock lock(dispatcherLock());
  for (;;) {
    if (q.byDue.empty()) {
      q.changed.wait(lock);
      continue;
    }
    const uint64_t now = kl::clock::now100ns();
    auto first = q.byDue.begin();
    if (first->first > now) {
      // The wait releases the dispatcher lock. Any wakeup just looks at the queue afresh, so an
      // earlier timer, a cancelled one or a spurious wakeup needs no special case.
      q.changed.wait_until(lock, kl::clock::steadyAt(first->first));
      continue;
    }
    PKTIMER timer = first->second;
    q.byDue.erase(first);
    timer->Header.Inserted = 0;
    expire(q, timer, now);
  }
}

}  // namespace
}  // namespace kl::nt::detail

using namespace kl::nt::detail;

extern "C" {

VOID KeInitializeTimer(PKTIMER Timer) { KeInitializeTimerEx(Timer, NotificationTimer); }

// Not for a queued timer: clearing DueTime would leave its entry under a key unlinkTimer can no
// longer find.
VOID KeInitializeTimerEx(PKTIMER Timer, TIMER_TYPE Type) {
  initializeHeader(&Timer->Header, Type == NotificationTimer ? TimerNotificationObject : TimerSynchronizationObject, 0);
  Timer->DueTime.QuadPart = 0;
  InitializeListHead(&Timer->TimerListEntry);
  Timer->Dpc = nullptr;
  Timer->Period = 0;
  Timer->DpcQueuedByTimer = FALSE;
}

BOOLEAN KeSetTimer(PKTIMER Timer, LARGE_INTEGER DueTime, PKDPC Dpc) { return KeSetTimerEx(Timer, DueTime, 0, Dpc); }

BOOLEAN KeSetTimerEx(PKTIMER Timer, LARGE_INTEGER DueTime, LONG Period, PKDPC Dpc) {
  const uint64_t due = deadlineFrom(DueTime.QuadPart);
  auto& q = timerQueue();
  std::lock_guard lock(dispatcherLock());
  const BOOLEAN wasSet = Timer->Header.Inserted ? TRUE : FALSE;
  // Must come before insertTimer overwrites DueTime, or the old entry would stay and the timer
  // would be queued twice.
  if (wasSet) unlinkTimer(q, Timer);
  Timer->Header.SignalState = 0;
  Timer->Header.Absolute = DueTime.QuadPart > 0;
  Timer->Dpc = Dpc;
  Timer->Period = Period > 0 ? Period : 0;
  insertTimer(q, Timer, due);
  // The first timer set starts the thread; the lock ensures that only one caller does.
  if (!q.started) {
    q.started = true;
    std::thread(timerThreadMain).detach();
  }
  return wasSet;
}

BOOLEAN KeCancelTimer(PKTIMER Timer) {
  auto& q = timerQueue();
  std::lock_guard lock(dispatcherLock());
  const BOOLEAN wasSet = Timer->Header.Inserted ? TRUE : FALSE;
  if (wasSet) unlinkTimer(q, Timer);
  // An expired one-shot timer may still have its DPC waiting. That is removed too, though the
  // result stays FALSE because the timer itself was no longer queued.
  if (Timer->Dpc && Timer->DpcQueuedByTimer) KeRemoveQueueDpc(Timer->Dpc);
  Timer->DpcQueuedByTimer = FALSE;
  return wasSet;
}

BOOLEAN KeReadStateTimer(PKTIMER Timer) {
  std::lock_guard lock(dispatcherLock());
  return Timer->Header.SignalState > 0 ? TRUE : FALSE;
}

}  // extern "C"
