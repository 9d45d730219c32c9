// The channel request queue: requests that take time wait on their
// channel's irpList, under the system cancel spin lock, for the worker.
#include "klcore/kl_chan.h"
#include "klcore/kl_misc.h"

NTSTATUS KlChan_IrpArrived(PKL_CONFIG_INFO ctx, PIRP irp) {
  irp->IoStatus.Information = 0;
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  const PUSHORT block = (PUSHORT)irp->AssociatedIrp.SystemBuffer;
  if (!block || stack->Parameters.DeviceIoControl.InputBufferLength < sizeof(USHORT)) {
    return STATUS_BUFFER_TOO_SMALL;
  }
  const ULONG channel = block[0];
  if (channel >= ULONG(ctx->channels) + ctx->extraChannels) return NTSTATUS(KL_RET_INVALID_CHANNEL);
  PKL_CHANNEL_RECORD rec = KlChanRec(ctx, channel);

  KIRQL irql;
  IoAcquireCancelSpinLock(&irql);
  if (irp->Cancel) {
    IoReleaseCancelSpinLock(irql);
    return STATUS_CANCELLED;
  }
  InsertTailList(&rec->irpList, &irp->Tail.Overlay.ListEntry);
  IoSetCancelRoutine(irp, KlQueuedIrpCancelRoutine);
  irp->IoStatus.Status = STATUS_PENDING;
  IoMarkIrpPending(irp);
  IoReleaseCancelSpinLock(irql);

  KlWakeupThread(&rec->thread);
  return STATUS_PENDING;
}

VOID KlQueuedIrpCancelRoutine(PDEVICE_OBJECT device, PIRP irp) {
  RemoveEntryList(&irp->Tail.Overlay.ListEntry);
  InitializeListHead(&irp->Tail.Overlay.ListEntry);
  IoSetCancelRoutine(irp, NULL);
  IoReleaseCancelSpinLock(irp->CancelIrql);
  irp->IoStatus.Status = STATUS_CANCELLED;
  irp->IoStatus.Information = 0;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
}

PIRP KlGetFirstIrp(PLIST_ENTRY list) {
  if (IsListEmpty(list)) return NULL;
  PLIST_ENTRY entry = RemoveHeadList(list);
  InitializeListHead(entry);
  PIRP irp = CONTAINING_RECORD(entry, IRP, Tail.Overlay.ListEntry);
  IoSetCancelRoutine(irp, NULL);
  return irp;
}

ULONG KlCancelAllIrps(PDEVICE_OBJECT device, PLIST_ENTRY list, PIRP* currentSlot, ULONG flag) {
  ULONG hooks = 0;
  KIRQL irql;
  for (;;) {
    IoAcquireCancelSpinLock(&irql);
    if (IsListEmpty(list)) break;
    PLIST_ENTRY entry = list->Blink;  // the newest request first
    PIRP irp = CONTAINING_RECORD(entry, IRP, Tail.Overlay.ListEntry);
    if (IoGetCurrentIrpStackLocation(irp)->Parameters.DeviceIoControl.IoControlCode == IOCTL_KLDSP_L_HOOK) {
      ++hooks;
    }
    RemoveEntryList(entry);
    InitializeListHead(entry);  // the cancel routine's unlink is then harmless
    PDRIVER_CANCEL routine = IoSetCancelRoutine(irp, NULL);
    irp->CancelIrql = irql;
    irp->Cancel = TRUE;
    if (routine) {
      routine(device, irp);  // releases the cancel lock and completes
    } else {
      IoReleaseCancelSpinLock(irql);
      irp->IoStatus.Status = STATUS_CANCELLED;
      irp->IoStatus.Information = 0;
      IoCompleteRequest(irp, IO_NO_INCREMENT);
    }
  }
  // The cancel lock is held here.
  if (flag == 0 && currentSlot && *currentSlot) {
    PIRP current = *currentSlot;
    current->Cancel = TRUE;
    PDRIVER_CANCEL routine = IoSetCancelRoutine(current, NULL);
    if (routine) {
      current->CancelIrql = irql;
      routine(device, current);
      return hooks;
    }
  }
  IoReleaseCancelSpinLock(irql);
  return hooks;
}
