// Scheduler thread and timers.
#include "klcore/kl_hw.h"
#include "klcore/kl_schedul.h"

// Placeholder until the scheduler is built; refuses.
NTSTATUS KlMediaScheduler(PKL_CONFIG_INFO ctx) { return STATUS_NOT_IMPLEMENTED; }

// Placeholders until the channel timers are built.
VOID KlHw_ResetTimer(PKL_CONFIG_INFO ctx, ULONG channel) {}
ULONG KlHw_QueryTimer(PKL_CONFIG_INFO ctx, ULONG channel) { return 0; }
VOID KlHw_ResetCommandTimer(PKL_CONFIG_INFO ctx, ULONG channel) {}

// Placeholder until the scheduler is built: waits until asked to end.
VOID KlSchedulThread(PVOID threadRecord) {
  PKL_THREAD thread = (PKL_THREAD)threadRecord;
  while (!KlThreadTerminating(thread)) KeWaitForSingleObject(&thread->semaphore, Executive, KernelMode, FALSE, NULL);
}
