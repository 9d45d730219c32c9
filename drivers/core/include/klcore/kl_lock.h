// A board context's ISR lock, hardware lock or extension lock held for a
// scope. A guard made UnlessDispatching takes nothing in the deferred
// routine's dispatch, which holds the ISR and hardware locks already. A
// function whose caller holds the lock says so in its name (_Locked) or takes
// the caller's guard, never returns holding a lock it took.
#pragma once

#include "klcore/kl_records.h"

// Hardware lock (board windows) and ISR lock (channel state against the
// message dispatch). Order: ISR lock, then hardware lock.
VOID KlHw_LockHardware(PKL_CONFIG_INFO ctx);
VOID KlHw_UnlockHardware(PKL_CONFIG_INFO ctx);
VOID KlHw_LockISR(PKL_CONFIG_INFO ctx);
VOID KlHw_UnlockISR(PKL_CONFIG_INFO ctx);
// Marks the current thread as the one dispatching messages with both locks
// held (NULL when the dispatch ends); the send routines then skip the
// hardware lock for it.
VOID KlHw_SetDpcThread(PKL_CONFIG_INFO ctx, PKTHREAD thread);
BOOLEAN KlHw_InDispatch(PKL_CONFIG_INFO ctx);

template <VOID (*Acquire)(PKL_CONFIG_INFO), VOID (*Release)(PKL_CONFIG_INFO)>
class KlContextLock {
 public:
  explicit KlContextLock(PKL_CONFIG_INFO ctx) : ctx_(ctx), owns_(true), held_(true) { Acquire(ctx_); }
  static KlContextLock UnlessDispatching(PKL_CONFIG_INFO ctx) { return KlContextLock(ctx, !KlHw_InDispatch(ctx)); }
  ~KlContextLock() {
    if (held_) Release(ctx_);
  }
  KlContextLock(const KlContextLock&) = delete;
  KlContextLock& operator=(const KlContextLock&) = delete;

  // A wait inside the scope gives the lock up and takes it again. Each acts
  // only on what this guard holds: the guard of a dispatching thread, which
  // took nothing, neither gives up the dispatch's hold nor takes the lock
  // again; a second Unlock, or a Relock while held, does nothing.
  VOID Unlock() {
    if (!held_) return;
    Release(ctx_);
    held_ = false;
  }
  VOID Relock() {
    if (!owns_ || held_) return;
    Acquire(ctx_);
    held_ = true;
  }

 private:
  KlContextLock(PKL_CONFIG_INFO ctx, bool take) : ctx_(ctx), owns_(take), held_(take) {
    if (held_) Acquire(ctx_);
  }
  PKL_CONFIG_INFO ctx_;
  bool owns_;  // the guard took the lock (not a dispatching thread's guard)
  bool held_;  // it holds it now
};

using KlIsrLock = KlContextLock<KlHw_LockISR, KlHw_UnlockISR>;
using KlHardwareLock = KlContextLock<KlHw_LockHardware, KlHw_UnlockHardware>;
using KlExtLock = KlContextLock<KlExt_Lock, KlExt_Unlock>;

// A channel's queue lock (its event, stream event and digit queues and its
// data ring) held for a scope.
class KlQueueLock {
 public:
  KlQueueLock(PKL_CONFIG_INFO ctx, ULONG channel) : lock_(&KlChanRec(ctx, channel)->queueLock) {
    KlLock_Acquire(lock_);
  }
  ~KlQueueLock() { KlLock_Release(lock_); }
  KlQueueLock(const KlQueueLock&) = delete;
  KlQueueLock& operator=(const KlQueueLock&) = delete;

 private:
  PKL_LOCK lock_;
};

// The system cancel spin lock held for a scope: the channels' queued
// requests, their cancel flags and routines, each channel's current request
// and owner file. A cancel routine is entered holding it and releases it
// itself, and a caller of a cancel routine hands it over the same way
// (KlQueuedIrpCancelRoutine, KlCancelAllIrps): those stay hand-paired.
class KlCancelLock {
 public:
  KlCancelLock() { IoAcquireCancelSpinLock(&irql_); }
  ~KlCancelLock() { IoReleaseCancelSpinLock(irql_); }
  KlCancelLock(const KlCancelLock&) = delete;
  KlCancelLock& operator=(const KlCancelLock&) = delete;

 private:
  KIRQL irql_;
};

// The deferred routine's hold while it dispatches the boards' messages: the
// ISR lock, then the hardware lock, and the mark that the thread is
// dispatching (KlHw_InDispatch), so what the dispatch calls takes neither
// lock again. Released in the reverse order.
class KlDispatchHold {
 public:
  explicit KlDispatchHold(PKL_CONFIG_INFO ctx) : isr_(ctx), hardware_(ctx), ctx_(ctx) {
    KlHw_SetDpcThread(ctx_, KeGetCurrentThread());
  }
  ~KlDispatchHold() { KlHw_SetDpcThread(ctx_, NULL); }
  KlDispatchHold(const KlDispatchHold&) = delete;
  KlDispatchHold& operator=(const KlDispatchHold&) = delete;

 private:
  KlIsrLock isr_;
  KlHardwareLock hardware_;
  PKL_CONFIG_INFO ctx_;
};

// Runs f under the ISR lock and gives its result.
template <typename F>
auto KlWithIsrLock(PKL_CONFIG_INFO ctx, F&& f) {
  KlIsrLock lock(ctx);
  return f();
}
