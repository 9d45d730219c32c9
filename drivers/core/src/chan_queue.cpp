// The channel request queue: requests that take time wait on their
// channel's irpList, under the system cancel spin lock, for the worker.
#include <cstring>

#include "klcore/kl_chan.h"
#include "klcore/kl_lock.h"
#include "klcore/kl_misc.h"

namespace {

// The handle words of the entries before the end of the list.
template <typename F>
VOID ForEachIndexHandle(PIRP irp, F&& f) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  // Requests with other codes carry no handles, which lets the take and release functions be
  // called for any request.
  if (stack->Parameters.DeviceIoControl.IoControlCode != IOCTL_KLDSP_L_PLAY_INDEXHANDLE) return;
  PUCHAR buffer = (PUCHAR)irp->AssociatedIrp.SystemBuffer;
  const ULONG length = stack->Parameters.DeviceIoControl.InputBufferLength;
  // An entry must fit completely; a cut-off one at the end is ignored. A list without an end mark
  // stops at the input's length.
  for (ULONG at = KLDSP_INDEX_HEADER; buffer && at + sizeof(KLDSP_INDEX_ENTRY) <= length;
       at += sizeof(KLDSP_INDEX_ENTRY)) {
    KLDSP_INDEX_ENTRY entry;
    std::memcpy(&entry, buffer + at, sizeof entry);
    if (entry.PhraseOffset == KLDSP_INDEX_END) return;
    if (!f(buffer + at + offsetof(KLDSP_INDEX_ENTRY, fileHandle))) return;
  }
}

}  // namespace

// User handles mean something only in the caller's process, while the worker is a system thread.
// Each is therefore replaced in place by a kernel handle, and this must run in the caller's
// context.
NTSTATUS KlTakeIndexHandles(PIRP irp) {
  NTSTATUS status = STATUS_SUCCESS;
  ULONG converted = 0;
  ForEachIndexHandle(irp, [&](PUCHAR word) {
    ULONG value;
    std::memcpy(&value, word, sizeof value);
    PVOID object = NULL;
    // UserMode makes the system check the caller's own read access to the file.
    status =
        ObReferenceObjectByHandle((HANDLE)(ULONG_PTR)value, FILE_READ_DATA, *IoFileObjectType, UserMode, &object, NULL);
    HANDLE kernel = NULL;
    if (NT_SUCCESS(status)) {
      status =
          ObOpenObjectByPointer(object, 0, NULL, FILE_READ_DATA | SYNCHRONIZE, *IoFileObjectType, KernelMode, &kernel);
      ObDereferenceObject(object);  // the kernel handle keeps its own reference
    }
    // The first failure stops the walk with this word unchanged and status holding the reason.
    if (!NT_SUCCESS(status)) return false;
    const ULONG taken = ULONG((ULONG_PTR)kernel);  // kernel handles fit 32 bits
    std::memcpy(word, &taken, sizeof taken);
    ++converted;
    return true;
  });
  if (!NT_SUCCESS(status)) {
    // Close the kernel handles made so far; the other entries still hold
    // the caller's handles.
    ForEachIndexHandle(irp, [&](PUCHAR word) {
      // If the third of five entries failed, converted is 2: the first two are closed and zeroed
      // and the walk ends before the third.
      if (converted == 0) return false;
      --converted;
      ULONG value;
      std::memcpy(&value, word, sizeof value);
      ZwClose((HANDLE)(ULONG_PTR)value);
      const ULONG none = 0;
      std::memcpy(word, &none, sizeof none);
      return true;
    });
  }
  return status;
}

VOID KlReleaseIndexHandles(PIRP irp) {
  ForEachIndexHandle(irp, [](PUCHAR word) {
    ULONG value;
    std::memcpy(&value, word, sizeof value);
    // Zeroed words are skipped, so calling this again for the same request closes nothing twice.
    if (value != 0) ZwClose((HANDLE)(ULONG_PTR)value);
    const ULONG none = 0;
    std::memcpy(word, &none, sizeof none);
    return true;
  });
}

NTSTATUS KlChan_IrpArrived(PKL_CONFIG_INFO ctx, PIRP irp) {
  irp->IoStatus.Information = 0;
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  const PUSHORT block = (PUSHORT)irp->AssociatedIrp.SystemBuffer;
  // The channel number is read from the first word, so at least that word must be present.
  if (!block || stack->Parameters.DeviceIoControl.InputBufferLength < sizeof(USHORT)) {
    return STATUS_BUFFER_TOO_SMALL;
  }
  const ULONG channel = block[0];
  // With 4 channels and 1 extra, the numbers 0 to 4 are accepted.
  if (channel >= ULONG(ctx->channels) + ctx->extraChannels) return NTSTATUS(KL_RET_INVALID_CHANNEL);
  PKL_CHANNEL_RECORD rec = KlChanRec(ctx, channel);

  {
    KlCancelLock lock;
    // Only a worker that takes requests can carry out one that outlives its
    // cancel; otherwise the cancel completes it, as any other.
    const bool runs = rec->workerTakes && KlChan_RunsWhenCancelled(irp);
    // A cancel that came before the lock was taken would never call the routine set below, so it
    // is answered here without queueing.
    if (irp->Cancel && !runs) return STATUS_CANCELLED;
    InsertTailList(&rec->irpList, &irp->Tail.Overlay.ListEntry);
    if (!runs) IoSetCancelRoutine(irp, KlQueuedIrpCancelRoutine);
    irp->IoStatus.Status = STATUS_PENDING;
    // Done before the lock is released: the worker may take and complete the request right after
    // that, and it is not touched here again.
    IoMarkIrpPending(irp);
  }

  KlWakeupThread(&rec->thread);
  return STATUS_PENDING;
}

BOOLEAN KlChan_RunsWhenCancelled(PIRP irp) {
  // A hook change is carried out even when its request was cancelled.
  return IoGetCurrentIrpStackLocation(irp)->Parameters.DeviceIoControl.IoControlCode == IOCTL_KLDSP_L_HOOK;
}

VOID KlQueuedIrpCancelRoutine(PDEVICE_OBJECT device, PIRP irp) {
  // Entered with the cancel lock held. The entry may already be unlinked by KlCancelAllIrps, but
  // it then points to itself and the removal does no harm.
  RemoveEntryList(&irp->Tail.Overlay.ListEntry);
  InitializeListHead(&irp->Tail.Overlay.ListEntry);
  IoSetCancelRoutine(irp, NULL);
  IoReleaseCancelSpinLock(irp->CancelIrql);
  // Closing handles must wait until the spin lock is released, because ZwClose cannot be called at
  // the raised level.
  KlReleaseIndexHandles(irp);
  irp->IoStatus.Status = STATUS_CANCELLED;
  irp->IoStatus.Information = 0;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
}

BOOLEAN KlIrpCancelled(PIRP irp) {
  KlCancelLock lock;
  return irp->Cancel;
}

VOID KlChan_SetOwner(PKL_CONFIG_INFO ctx, ULONG channel, PIRP irp) {
  // The same lock guards the request list and the current request.
  KlCancelLock lock;
  KlChanRec(ctx, channel)->ownerFile = IoGetCurrentIrpStackLocation(irp)->FileObject;
}

PIRP KlGetFirstIrp_Locked(PLIST_ENTRY list) {
  if (IsListEmpty(list)) return NULL;
  PLIST_ENTRY entry = RemoveHeadList(list);
  InitializeListHead(entry);
  PIRP irp = CONTAINING_RECORD(entry, IRP, Tail.Overlay.ListEntry);
  // The caller holds the cancel lock. Without its routine the request can no longer be completed
  // by a cancel; a later one only sets the Cancel flag, which the worker checks.
  IoSetCancelRoutine(irp, NULL);
  return irp;
}

ULONG KlCancelAllIrps(PDEVICE_OBJECT device, PLIST_ENTRY list, PIRP* currentSlot, ULONG flag) {
  ULONG hooks = 0;
  KIRQL irql;
  for (;;) {
    // Taken anew for each request, because completing one releases it. The loop leaves with the
    // lock held.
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
    // The cancel routine restores this level when it releases the lock, so it must be set before
    // the call.
    irp->CancelIrql = irql;
    irp->Cancel = TRUE;
    // Queued hook requests may have no cancel routine; they are completed in the other branch by
    // the same steps.
    if (routine) {
      routine(device, irp);  // releases the cancel lock and completes
    } else {
      IoReleaseCancelSpinLock(irql);
      KlReleaseIndexHandles(irp);
      irp->IoStatus.Status = STATUS_CANCELLED;
      irp->IoStatus.Information = 0;
      IoCompleteRequest(irp, IO_NO_INCREMENT);
    }
  }
  // The cancel lock is held here.
  if (flag == 0 && currentSlot && *currentSlot) {
    PIRP current = *currentSlot;
    // A request the worker is running normally has no cancel routine, so the flag is all it gets
    // and the worker completes it.
    current->Cancel = TRUE;
    PDRIVER_CANCEL routine = IoSetCancelRoutine(current, NULL);
    if (routine) {
      current->CancelIrql = irql;
      routine(device, current);
      // The routine has already released the cancel lock, so the release below must be skipped.
      return hooks;
    }
  }
  IoReleaseCancelSpinLock(irql);
  return hooks;
}
