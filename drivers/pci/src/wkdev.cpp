// The kit's device block and its request queue.
#include "zrpci/wkdev.h"

#include <klcore/kl_lock.h>

// Serialises a device's requests: one is current and the others wait in a list. The list and
// currentIrp are worked on under the cancel lock, so a flush, a cancel and a completion cannot
// take the same request. Completing a request picks the next one and hands it to the start
// routine.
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

VOID WkDevFlushQueue(PWK_DEVICE kit, PFILE_OBJECT file) {
  // One request is taken per pass, because completion must run without the cancel lock; the search
  // then restarts from the head, as the list may have changed.
  for (;;) {
    PIRP found = NULL;
    {
      KlCancelLock lock;
      for (PLIST_ENTRY e = kit->queue.Flink; e != &kit->queue; e = e->Flink) {
        PIRP irp = CONTAINING_RECORD(e, IRP, Tail.Overlay.ListEntry);
        if (IoGetCurrentIrpStackLocation(irp)->FileObject == file) {
          found = irp;
          break;
        }
      }
      if (!found) return;
      RemoveEntryList(&found->Tail.Overlay.ListEntry);
      InitializeListHead(&found->Tail.Overlay.ListEntry);
      IoSetCancelRoutine(found, NULL);
    }
    found->IoStatus.Status = STATUS_CANCELLED;
    found->IoStatus.Information = 0;
    IoCompleteRequest(found, IO_NO_INCREMENT);
  }
}

BOOLEAN WkDevCheckIrpCanceled(PWK_DEVICE kit, PIRP irp) {
  // A cancelled request: the cancel routine completes it, or has done so.
  KlCancelLock lock;
  return irp->Cancel;
}

// The caller holds the cancel lock. FALSE means that someone else has already taken the request
// off the list.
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
  PIRP next = NULL;
  {
    KlCancelLock lock;
    IoSetCancelRoutine(irp, NULL);
    if (kit->currentIrp == irp) kit->currentIrp = NULL;
    if (!kit->currentIrp && !IsListEmpty(&kit->queue)) {
      PLIST_ENTRY e = RemoveHeadList(&kit->queue);
      InitializeListHead(e);
      next = CONTAINING_RECORD(e, IRP, Tail.Overlay.ListEntry);
      // Claimed under the lock, so no second completion can start another request.
      kit->currentIrp = next;
    }
  }
  irp->IoStatus.Status = status;
  // The request must not be touched after this call, and its Information field is left as the
  // caller set it.
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  if (next && kit->startIo) kit->startIo(kit->deviceObject, next);
}
