// The kit's device block and its request queue.
#include "zrpci/wkdev.h"

VOID WkDevInitialize(PWK_DEVICE kit, PDEVICE_OBJECT device, PDRIVER_STARTIO startIo, PDRIVER_CANCEL cancel) {
  kit->deviceObject = device;
  kit->interruptObject = NULL;
  InitializeListHead(&kit->queue);
  kit->currentIrp = NULL;
  KeInitializeSpinLock(&kit->lock);
  kit->startIo = startIo;
  kit->cancel = cancel;
  kit->win32Name.Buffer = NULL;
  kit->win32Name.Length = kit->win32Name.MaximumLength = 0;
}

VOID WkDevFree(PWK_DEVICE kit) {
  if (kit->interruptObject) {
    IoDisconnectInterrupt(static_cast<PKINTERRUPT>(kit->interruptObject));
    kit->interruptObject = NULL;
  }
  WkDevDeleteWin32Name(&kit->win32Name);
}

VOID WkDevStartPacket(PWK_DEVICE kit, PIRP irp) {
  KIRQL irql;
  IoAcquireCancelSpinLock(&irql);
  if (irp->Cancel) {
    IoReleaseCancelSpinLock(irql);
    irp->IoStatus.Status = STATUS_CANCELLED;
    irp->IoStatus.Information = 0;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return;
  }
  IoMarkIrpPending(irp);
  if (kit->currentIrp) {
    InsertTailList(&kit->queue, &irp->Tail.Overlay.ListEntry);
    IoSetCancelRoutine(irp, kit->cancel);
    IoReleaseCancelSpinLock(irql);
    return;
  }
  kit->currentIrp = irp;
  IoSetCancelRoutine(irp, kit->cancel);
  IoReleaseCancelSpinLock(irql);
  if (kit->startIo) kit->startIo(kit->deviceObject, irp);
}

VOID WkDevFlushQueue(PWK_DEVICE kit, PFILE_OBJECT file) {
  for (;;) {
    KIRQL irql;
    IoAcquireCancelSpinLock(&irql);
    PIRP found = NULL;
    for (PLIST_ENTRY e = kit->queue.Flink; e != &kit->queue; e = e->Flink) {
      PIRP irp = CONTAINING_RECORD(e, IRP, Tail.Overlay.ListEntry);
      if (IoGetCurrentIrpStackLocation(irp)->FileObject == file) {
        found = irp;
        break;
      }
    }
    if (!found) {
      IoReleaseCancelSpinLock(irql);
      return;
    }
    RemoveEntryList(&found->Tail.Overlay.ListEntry);
    InitializeListHead(&found->Tail.Overlay.ListEntry);
    IoSetCancelRoutine(found, NULL);
    IoReleaseCancelSpinLock(irql);
    found->IoStatus.Status = STATUS_CANCELLED;
    found->IoStatus.Information = 0;
    IoCompleteRequest(found, IO_NO_INCREMENT);
  }
}

BOOLEAN WkDevCheckIrpCanceled(PWK_DEVICE kit, PIRP irp) {
  KIRQL irql;
  IoAcquireCancelSpinLock(&irql);
  if (!irp->Cancel) {
    IoReleaseCancelSpinLock(irql);
    return FALSE;
  }
  // The cancel routine completes it, or has done so.
  IoReleaseCancelSpinLock(irql);
  return TRUE;
}

BOOLEAN WkDevRemoveQueued_Locked(PWK_DEVICE kit, PIRP irp) {
  for (PLIST_ENTRY e = kit->queue.Flink; e != &kit->queue; e = e->Flink) {
    if (e == &irp->Tail.Overlay.ListEntry) {
      RemoveEntryList(e);
      InitializeListHead(e);
      return TRUE;
    }
  }
  return FALSE;
}

VOID WkDevCompleteIrpAndStartNext(PWK_DEVICE kit, PIRP irp, NTSTATUS status) {
  KIRQL irql;
  IoAcquireCancelSpinLock(&irql);
  IoSetCancelRoutine(irp, NULL);
  if (kit->currentIrp == irp) kit->currentIrp = NULL;
  PIRP next = NULL;
  if (!kit->currentIrp && !IsListEmpty(&kit->queue)) {
    PLIST_ENTRY e = RemoveHeadList(&kit->queue);
    InitializeListHead(e);
    next = CONTAINING_RECORD(e, IRP, Tail.Overlay.ListEntry);
    kit->currentIrp = next;
  }
  IoReleaseCancelSpinLock(irql);
  irp->IoStatus.Status = status;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  if (next && kit->startIo) kit->startIo(kit->deviceObject, next);
}
