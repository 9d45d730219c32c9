/*
 * Implements a small driver whose device control requests exercise the ways a request can end: at
 * once, after blocking in the dispatch, later from a queue, or by cancellation. Entry prepares the
 * queue and the gate, creates the device and its link, then registers the dispatch routines.
 * Queued requests wait on a list until a later request completes them or their cancel routine
 * runs, and the cancel spin lock decides which of the two owns each one. Counters kept along the
 * way let a client see what the driver did.
 */
#include "test_driver.h"

#include <atomic>
#include <cstring>

namespace kltest {
namespace {

// Atomic because dispatch and cancel routines change them without holding a common lock.
std::atomic<uint32_t> creates{0}, cleanups{0}, closes{0}, cancelled{0}, blocked{0};
LIST_ENTRY queue;  // guarded by the cancel spin lock
// Changed under the same lock as the queue, so that it matches the list's length whenever the lock
// is free.
uint32_t queuedCount = 0;
KEVENT gate;

// Returns the status it stored so a dispatch routine can return the same value. The request must
// not be touched after this call.
NTSTATUS completeWith(PIRP irp, NTSTATUS status, ULONG_PTR information) {
  irp->IoStatus.Status = status;
  irp->IoStatus.Information = information;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return status;
}

// Entered with the cancel spin lock held, and must release it at the IRQL saved in the request.
// The entry is unlinked before the release, so completeOldest cannot find it any more.
VOID cancelQueued(PDEVICE_OBJECT, PIRP irp) {
  RemoveEntryList(&irp->Tail.Overlay.ListEntry);
  --queuedCount;
  IoReleaseCancelSpinLock(irp->CancelIrql);
  ++cancelled;
  completeWith(irp, STATUS_CANCELLED, 0);
}

NTSTATUS queueRequest(PIRP irp) {
  KIRQL irql;
  IoAcquireCancelSpinLock(&irql);
  // A request cancelled before its cancel routine is set would never have that routine called and
  // would stay queued, so this is checked under the lock.
  if (irp->Cancel) {
    IoReleaseCancelSpinLock(irql);
    return completeWith(irp, STATUS_CANCELLED, 0);
  }
  IoSetCancelRoutine(irp, cancelQueued);
  // Marked before the lock is released, since from then on another thread may complete the
  // request.
  IoMarkIrpPending(irp);
  InsertTailList(&queue, &irp->Tail.Overlay.ListEntry);
  ++queuedCount;
  IoReleaseCancelSpinLock(irql);
  return STATUS_PENDING;
}

// Ends two requests: the oldest queued one, which receives this request's input as its output, and
// then this one. With nothing to complete, only this one ends, with an error.
NTSTATUS completeOldest(PIRP irp, ULONG inLength) {
  KIRQL irql;
  PIRP oldest = nullptr;
  IoAcquireCancelSpinLock(&irql);
  for (PLIST_ENTRY e = queue.Flink; e != &queue; e = e->Flink) {
    PIRP candidate = CONTAINING_RECORD(e, IRP, Tail.Overlay.ListEntry);
    // Taking the routine away claims the request; a null result means cancellation claimed it
    // first, and the entry is left to cancelQueued.
    if (IoSetCancelRoutine(candidate, nullptr)) {  // not being cancelled
      RemoveEntryList(e);
      --queuedCount;
      oldest = candidate;
      break;
    }
  }
  IoReleaseCancelSpinLock(irql);
  if (!oldest) return completeWith(irp, STATUS_INVALID_DEVICE_STATE, 0);
  ULONG outLength = IoGetCurrentIrpStackLocation(oldest)->Parameters.DeviceIoControl.OutputBufferLength;
  // The shorter length wins: 64 bytes of input for an 8-byte output buffer copies and reports 8.
  ULONG n = inLength < outLength ? inLength : outLength;
  if (n) std::memcpy(oldest->AssociatedIrp.SystemBuffer, irp->AssociatedIrp.SystemBuffer, n);
  completeWith(oldest, STATUS_SUCCESS, n);
  return completeWith(irp, STATUS_SUCCESS, 0);
}

NTSTATUS readHandle(PIRP irp, ULONG inLength, ULONG outLength) {
  // Two bytes of offset plus a four-byte handle make 6. The handle is unaligned, so it is copied
  // out with memcpy.
  if (inLength < 6) return completeWith(irp, STATUS_INVALID_PARAMETER, 0);
  uint32_t value;
  std::memcpy(&value, static_cast<uint8_t*>(irp->AssociatedIrp.SystemBuffer) + 2, 4);
  PVOID object = nullptr;
  // UserMode has the handle checked for read access as the client's own, so one opened without it
  // fails here.
  NTSTATUS status = ObReferenceObjectByHandle(reinterpret_cast<HANDLE>(uintptr_t(value)), FILE_READ_DATA,
                                              *IoFileObjectType, UserMode, &object, nullptr);
  if (!NT_SUCCESS(status)) return completeWith(irp, status, 0);
  HANDLE kernelHandle = nullptr;
  // ZwReadFile takes a handle rather than an object, so the referenced file gets a kernel handle
  // of its own for the read.
  status = ObOpenObjectByPointer(object, 0, nullptr, FILE_READ_DATA, *IoFileObjectType, KernelMode, &kernelHandle);
  ULONG_PTR information = 0;
  if (NT_SUCCESS(status)) {
    IO_STATUS_BLOCK iosb{};
    // A zero offset reads from the start of the file, wherever the client's file position is.
    LARGE_INTEGER offset{};
    status = ZwReadFile(kernelHandle, nullptr, nullptr, nullptr, &iosb, irp->AssociatedIrp.SystemBuffer, outLength,
                        &offset, nullptr);
    information = iosb.Information;
    ZwClose(kernelHandle);
  }
  ObDereferenceObject(object);
  return completeWith(irp, status, information);
}

NTSTATUS dispatchControl(PDEVICE_OBJECT, PIRP irp) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  const ULONG code = stack->Parameters.DeviceIoControl.IoControlCode;
  const ULONG inLength = stack->Parameters.DeviceIoControl.InputBufferLength;
  const ULONG outLength = stack->Parameters.DeviceIoControl.OutputBufferLength;
  // Input and output share this one buffer. An echo therefore has nothing to copy, while other
  // codes must read their input before writing output.
  auto* buffer = static_cast<uint8_t*>(irp->AssociatedIrp.SystemBuffer);
  switch (code) {
    case kEcho:
      return completeWith(irp, STATUS_SUCCESS, inLength);
    case kBlock:
      // Counted before the wait, so a client can poll kCounters until the expected number of
      // requests is at the gate.
      ++blocked;
      KeWaitForSingleObject(&gate, Executive, KernelMode, FALSE, nullptr);
      --blocked;
      if (outLength >= 4) std::memcpy(buffer, "open", 4);
      return completeWith(irp, STATUS_SUCCESS, outLength >= 4 ? 4 : 0);
    case kOpenGate:
      // The gate is a notification event: it stays open for all present and later waiters until
      // kCloseGate clears it.
      KeSetEvent(&gate, IO_NO_INCREMENT, FALSE);
      return completeWith(irp, STATUS_SUCCESS, 0);
    case kCloseGate:
      KeClearEvent(&gate);
      return completeWith(irp, STATUS_SUCCESS, 0);
    case kQueue:
      return queueRequest(irp);
    case kComplete:
      return completeOldest(irp, inLength);
    case kStatus: {
      if (inLength < 4) return completeWith(irp, STATUS_INVALID_PARAMETER, 0);
      NTSTATUS status;
      std::memcpy(&status, buffer, 4);
      // Overwrites the input, so the status has to be taken out first.
      if (outLength) std::memset(buffer, 0xAB, outLength);
      return completeWith(irp, status, outLength);
    }
    case kCounters: {
      Counters c = testDriverCounters();
      if (outLength < sizeof c) return completeWith(irp, STATUS_BUFFER_TOO_SMALL, 0);
      std::memcpy(buffer, &c, sizeof c);
      return completeWith(irp, STATUS_SUCCESS, sizeof c);
    }
    case kReadHandle:
      return readHandle(irp, inLength, outLength);
    case kIdentity: {
      if (outLength < 8 || !irp->ClientToken) return completeWith(irp, STATUS_INVALID_PARAMETER, 0);
      uint32_t ids[2] = {irp->ClientToken->ProcessId, irp->ClientToken->UserId};
      std::memcpy(buffer, ids, sizeof ids);
      return completeWith(irp, STATUS_SUCCESS, sizeof ids);
    }
    case kPendComplete:
      // Has to come before completion, after which the request is no longer the driver's. The
      // STATUS_PENDING returned below agrees with this mark.
      IoMarkIrpPending(irp);
      completeWith(irp, STATUS_SUCCESS, inLength);
      return STATUS_PENDING;
    case kAddLink:
    case kRemoveLink: {
      UNICODE_STRING alias, name;
      RtlInitUnicodeString(&alias, u"\\DosDevices\\KlTestAlias");
      RtlInitUnicodeString(&name, u"\\Device\\KlTest0");
      NTSTATUS status = code == kAddLink ? IoCreateSymbolicLink(&alias, &name) : IoDeleteSymbolicLink(&alias);
      return completeWith(irp, status, 0);
    }
    default:
      return completeWith(irp, STATUS_INVALID_DEVICE_REQUEST, 0);
  }
}

NTSTATUS dispatchOpenClose(PDEVICE_OBJECT, PIRP irp) {
  switch (IoGetCurrentIrpStackLocation(irp)->MajorFunction) {
    case IRP_MJ_CREATE:
      ++creates;
      break;
    case IRP_MJ_CLEANUP:
      ++cleanups;
      break;
    case IRP_MJ_CLOSE:
      ++closes;
      break;
  }
  return completeWith(irp, STATUS_SUCCESS, 0);
}

VOID unload(PDRIVER_OBJECT driver) {
  UNICODE_STRING link;
  RtlInitUnicodeString(&link, u"\\DosDevices\\KlTest0");
  IoDeleteSymbolicLink(&link);
  // The alias exists only if a client added it, so the result of deleting it is ignored.
  RtlInitUnicodeString(&link, u"\\DosDevices\\KlTestAlias");
  IoDeleteSymbolicLink(&link);
  while (driver->DeviceObject) IoDeleteDevice(driver->DeviceObject);
}

}  // namespace

// Only the queue length needs the lock. The other counts are loaded one after another, so together
// they may not show a single instant.
Counters testDriverCounters() {
  KIRQL irql;
  IoAcquireCancelSpinLock(&irql);
  uint32_t q = queuedCount;
  IoReleaseCancelSpinLock(irql);
  return Counters{creates.load(), cleanups.load(), closes.load(), q, cancelled.load(), blocked.load()};
}

NTSTATUS TestDriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING) {
  // The queue and gate must be ready before the device exists and requests can arrive. The atomic
  // counters are not reset here and carry on if entry runs again in the same process.
  InitializeListHead(&queue);
  queuedCount = 0;
  KeInitializeEvent(&gate, NotificationEvent, FALSE);
  UNICODE_STRING name, link;
  RtlInitUnicodeString(&name, u"\\Device\\KlTest0");
  RtlInitUnicodeString(&link, u"\\DosDevices\\KlTest0");
  PDEVICE_OBJECT device = nullptr;
  NTSTATUS status = IoCreateDevice(driver, 0, &name, FILE_DEVICE_UNKNOWN, 0, FALSE, &device);
  if (!NT_SUCCESS(status)) return status;
  status = IoCreateSymbolicLink(&link, &name);
  if (!NT_SUCCESS(status)) {
    IoDeleteDevice(device);
    return status;
  }
  driver->MajorFunction[IRP_MJ_CREATE] = dispatchOpenClose;
  driver->MajorFunction[IRP_MJ_CLEANUP] = dispatchOpenClose;
  driver->MajorFunction[IRP_MJ_CLOSE] = dispatchOpenClose;
  driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = dispatchControl;
  driver->DriverUnload = unload;
  return STATUS_SUCCESS;
}

}  // namespace kltest
