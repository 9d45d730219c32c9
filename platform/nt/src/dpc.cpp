// Deferred procedure calls: one FIFO queue at DISPATCH_LEVEL, served by the
// host's DPC thread, and by an interrupt thread for the DPCs its service
// routines queued; one DPC runs at a time.
#include <pthread.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "check.h"
#include "kernel_objects.h"
#include "lock_order.h"

namespace kl::nt::detail {
namespace {

// Marks a queued DPC (DpcData) with the queue itself.
struct DpcQueue {
  std::mutex mutex;
  std::condition_variable ready;
  LIST_ENTRY head;
  bool started = false;
  bool running = false;  // a thread runs queued DPCs
  DpcQueue() { InitializeListHead(&head); }
};

DpcQueue& queue() {
  static auto* q = new DpcQueue;
  return *q;
}

// Takes the next DPC off the queue (with the lock held) and runs it without the lock.
void runNext(DpcQueue& q, std::unique_lock<std::mutex>& lock, ThreadState& ts) {
  PLIST_ENTRY e = RemoveHeadList(&q.head);
  PKDPC dpc = CONTAINING_RECORD(e, KDPC, DpcListEntry);
  PKDEFERRED_ROUTINE routine = dpc->DeferredRoutine;
  PVOID context = dpc->DeferredContext, arg1 = dpc->SystemArgument1, arg2 = dpc->SystemArgument2;
  dpc->DpcData = nullptr;
  lock.unlock();
  routine(dpc, context, arg1, arg2);
  KL_NT_CHECK(ts.irql == DISPATCH_LEVEL, "a DPC returned at level " + std::to_string(ts.irql) + ", not DISPATCH_LEVEL");
  KL_NT_CHECK(ts.held.empty(), "a DPC returned holding a spin lock");
  ts.irql = DISPATCH_LEVEL;
  lock.lock();
}

void dpcThreadMain() {
  pthread_setname_np(pthread_self(), "kl-dpc");
  auto& ts = threadState();
  ts.dpcThread = true;
  ts.irql = DISPATCH_LEVEL;
  auto& q = queue();
  std::unique_lock lock(q.mutex);
  for (;;) {
    q.ready.wait(lock, [&] { return !IsListEmpty(&q.head) && !q.running; });
    q.running = true;
    runNext(q, lock, ts);
    q.running = false;
  }
}

void flushRoutine(PKDPC, PVOID context, PVOID, PVOID) { KeSetEvent(static_cast<PKEVENT>(context), 0, FALSE); }

}  // namespace

void runDpcsAfterInterrupt() {
  auto& ts = threadState();
  ts.servingInterrupt = false;
  auto& q = queue();
  std::unique_lock lock(q.mutex);
  if (q.running || IsListEmpty(&q.head)) return;  // the thread running DPCs takes these too
  q.running = true;
  const KIRQL level = ts.irql;
  ts.irql = DISPATCH_LEVEL;
  ts.dpcThread = true;
  while (!IsListEmpty(&q.head)) runNext(q, lock, ts);
  ts.dpcThread = false;
  ts.irql = level;
  q.running = false;
}

}  // namespace kl::nt::detail

using namespace kl::nt::detail;

extern "C" {

VOID KeInitializeDpc(PRKDPC Dpc, PKDEFERRED_ROUTINE DeferredRoutine, PVOID DeferredContext) {
  Dpc->Type = 0x13;
  Dpc->Importance = 1;
  Dpc->Number = 0;
  Dpc->DpcListEntry.Flink = Dpc->DpcListEntry.Blink = nullptr;
  Dpc->DeferredRoutine = DeferredRoutine;
  Dpc->DeferredContext = DeferredContext;
  Dpc->SystemArgument1 = Dpc->SystemArgument2 = nullptr;
  Dpc->DpcData = nullptr;
}

BOOLEAN KeInsertQueueDpc(PRKDPC Dpc, PVOID SystemArgument1, PVOID SystemArgument2) {
  auto& q = queue();
  std::lock_guard lock(q.mutex);
  if (Dpc->DpcData) return FALSE;
  Dpc->SystemArgument1 = SystemArgument1;
  Dpc->SystemArgument2 = SystemArgument2;
  Dpc->DpcData = &q;
  InsertTailList(&q.head, &Dpc->DpcListEntry);
  if (!q.started) {
    q.started = true;
    std::thread(dpcThreadMain).detach();
  }
  // An interrupt thread runs what its service routines queue once they return.
  if (!threadState().servingInterrupt) q.ready.notify_one();
  return TRUE;
}

BOOLEAN KeRemoveQueueDpc(PRKDPC Dpc) {
  auto& q = queue();
  std::lock_guard lock(q.mutex);
  if (!Dpc->DpcData) return FALSE;
  RemoveEntryList(&Dpc->DpcListEntry);
  Dpc->DpcData = nullptr;
  return TRUE;
}

VOID KeFlushQueuedDpcs(void) {
  KL_NT_CHECK(!threadState().dpcThread && KeGetCurrentIrql() == PASSIVE_LEVEL,
              "KeFlushQueuedDpcs above PASSIVE_LEVEL or on the DPC thread");
  KEVENT done;
  KeInitializeEvent(&done, NotificationEvent, FALSE);
  KDPC marker;
  KeInitializeDpc(&marker, flushRoutine, &done);
  KeInsertQueueDpc(&marker, nullptr, nullptr);
  KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
}

}  // extern "C"
