// Synchronous channel functions.
#include "klcore/kl_chan.h"

// Placeholder until the channel functions are built; refuses.
NTSTATUS KlChan_funcs(PKL_CONFIG_INFO ctx, PIRP irp) { return STATUS_NOT_IMPLEMENTED; }

// Placeholder until the channel worker is built: ends every queued request
// as not implemented and returns when asked to end.
VOID KlChan_FuncThread(PVOID threadRecord) {
  PKL_THREAD thread = (PKL_THREAD)threadRecord;
  PKL_CHANNEL_RECORD rec = CONTAINING_RECORD(thread, KL_CHANNEL_RECORD, thread);
  for (;;) {
    KeWaitForSingleObject(&thread->semaphore, Executive, KernelMode, FALSE, NULL);
    if (KlThreadTerminating(thread)) return;
    KIRQL irql;
    IoAcquireCancelSpinLock(&irql);
    PIRP irp = KlGetFirstIrp(&rec->irpList);
    IoReleaseCancelSpinLock(irql);
    if (!irp) continue;
    irp->IoStatus.Status = STATUS_NOT_IMPLEMENTED;
    irp->IoStatus.Information = 0;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
  }
}
