// The driver kit's device block: the device object, its interrupt object and
// the kit's own request queue with its current request (the StartIo queue).
#pragma once

#include <nt/ntddk.h>
#include <nt/wdk.h>

typedef struct _WK_DEVICE {
  PDEVICE_OBJECT deviceObject;
  PVOID interruptObject;
  LIST_ENTRY queue;  // requests waiting for StartIo; cancel spin lock
  PIRP currentIrp;   // the request StartIo runs; cancel spin lock
  KSPIN_LOCK lock;   // the kit's device lock
  PDRIVER_STARTIO startIo;
  PDRIVER_CANCEL cancel;
  UNICODE_STRING win32Name;  // the device's link for applications, or empty
} WK_DEVICE, *PWK_DEVICE;

VOID WkDevInitialize(PWK_DEVICE kit, PDEVICE_OBJECT device, PDRIVER_STARTIO startIo, PDRIVER_CANCEL cancel);
// Releases what the kit holds for the device: its interrupt, when still
// connected, and its Win32 name.
VOID WkDevFree(PWK_DEVICE kit);
// Cancels every queued request of the file object.
VOID WkDevFlushQueue(PWK_DEVICE kit, PFILE_OBJECT file);
// TRUE (and the request completed as cancelled) when it was cancelled
// before StartIo took it.
BOOLEAN WkDevCheckIrpCanceled(PWK_DEVICE kit, PIRP irp);
// Completes the current request and starts the next queued one.
VOID WkDevCompleteIrpAndStartNext(PWK_DEVICE kit, PIRP irp, NTSTATUS status);
// Removes a request from the queue under the held cancel spin lock; FALSE
// when it is not queued.
BOOLEAN WkDevRemoveQueued_Locked(PWK_DEVICE kit, PIRP irp);
