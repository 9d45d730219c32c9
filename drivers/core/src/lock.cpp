/*
 * Spin locks that keep the IRQL to restore in the lock itself, so callers carry nothing from
 * acquire to release. The extLock, hwLock and isrLock of the context all go through this one pair.
 * The dispatching thread is tracked apart from them, in an atomic pointer that a thread compares
 * with itself.
 */
#include "klcore/kl_lock.h"
#include "klcore/kl_records.h"

VOID KlLock_Init(PKL_LOCK lock) {
  KeInitializeSpinLock(&lock->lock);
  lock->savedIrql = PASSIVE_LEVEL;
}

VOID KlLock_Acquire(PKL_LOCK lock) {
  if (KeGetCurrentIrql() >= DISPATCH_LEVEL) {
    // At DISPATCH_LEVEL or above there is no IRQL to raise; storing DISPATCH_LEVEL makes the
    // release leave the caller's level alone.
    KeAcquireSpinLockAtDpcLevel(&lock->lock);
    lock->savedIrql = DISPATCH_LEVEL;
  } else {
    KIRQL previous;
    KeAcquireSpinLock(&lock->lock, &previous);
    lock->savedIrql = previous;
  }
}

VOID KlLock_Release(PKL_LOCK lock) {
  // Read while the lock is still held: once it is free, the next owner may overwrite savedIrql.
  KIRQL saved = lock->savedIrql;
  if (saved >= DISPATCH_LEVEL) {
    KeReleaseSpinLockFromDpcLevel(&lock->lock);
  } else {
    KeReleaseSpinLock(&lock->lock, saved);
  }
}

VOID KlExt_Lock(PKL_CONFIG_INFO ctx) { KlLock_Acquire(&ctx->extLock); }
VOID KlExt_Unlock(PKL_CONFIG_INFO ctx) { KlLock_Release(&ctx->extLock); }

UCHAR KlPendingOp(PKL_CONFIG_INFO ctx, ULONG channel) {
  KlExtLock lock(ctx);
  return ctx->pendingOp[channel];
}

VOID KlSetPendingOp(PKL_CONFIG_INFO ctx, ULONG channel, UCHAR value) {
  KlExtLock lock(ctx);
  ctx->pendingOp[channel] = value;
}

VOID KlHw_LockHardware(PKL_CONFIG_INFO ctx) { KlLock_Acquire(&ctx->hwLock); }
VOID KlHw_UnlockHardware(PKL_CONFIG_INFO ctx) { KlLock_Release(&ctx->hwLock); }
VOID KlHw_LockISR(PKL_CONFIG_INFO ctx) { KlLock_Acquire(&ctx->isrLock); }
VOID KlHw_UnlockISR(PKL_CONFIG_INFO ctx) { KlLock_Release(&ctx->isrLock); }

VOID KlHw_SetDpcThread(PKL_CONFIG_INFO ctx, PKTHREAD thread) {
  __atomic_store_n(&ctx->dpcThread, thread, __ATOMIC_RELEASE);
}

BOOLEAN KlHw_InDispatch(PKL_CONFIG_INFO ctx) {
  PKTHREAD dispatching = __atomic_load_n(&ctx->dpcThread, __ATOMIC_ACQUIRE);
  return dispatching != NULL && dispatching == KeGetCurrentThread();
}
