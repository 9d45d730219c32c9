// Dispatch entry points of the PCI driver.
#include <klcore/kl_kldsp.h>

#include "zrpci/zrpci_dispatch.h"

namespace {

// Answers the I/O manager's requests for a board device out of its device extension, which holds
// the kit's request queue and the board context. Device controls go to KLDSP_BoardControl and are
// completed here unless they stay pending. A request that reaches StartIo does no work and ends as
// not implemented, and the cancel routine ends a request whether it is current or still queued.
PZRPCI_DEVICE_EXTENSION Extension(PDEVICE_OBJECT device) { return (PZRPCI_DEVICE_EXTENSION)device->DeviceExtension; }

}  // namespace

NTSTATUS ZrpciDefaultDispatch(PDEVICE_OBJECT device, PIRP irp) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  // A cleanup also ends what the file's requests started on the channels
  // (the I/O manager has cancelled the file's requests before it).
  if (stack->MajorFunction == IRP_MJ_CLEANUP) {
    WkDevFlushQueue(&Extension(device)->kit, stack->FileObject);
    KLDSP_Cleanup(&Extension(device)->ctx, stack->FileObject);
  }
  irp->IoStatus.Status = STATUS_SUCCESS;
  irp->IoStatus.Information = 0;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return STATUS_SUCCESS;
}

NTSTATUS ZrpciIoctlDispatch(PDEVICE_OBJECT device, PIRP irp) {
  NTSTATUS status = KLDSP_BoardControl(&Extension(device)->ctx, irp);
  // A pending request is completed later elsewhere, so it must not be touched here.
  if (status != STATUS_PENDING) {
    irp->IoStatus.Status = status;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
  }
  return status;
}

VOID ZrpciStartIo(PDEVICE_OBJECT device, PIRP irp) {
  PWK_DEVICE kit = &Extension(device)->kit;
  if (WkDevCheckIrpCanceled(kit, irp)) return;
  KIRQL irql;
  KeAcquireSpinLock(&kit->lock, &irql);
  irp->IoStatus.Information = 0;
  KeReleaseSpinLock(&kit->lock, irql);
  WkDevCompleteIrpAndStartNext(kit, irp, STATUS_NOT_IMPLEMENTED);
}

VOID ZrpciIrpCancelCallback(PDEVICE_OBJECT device, PIRP irp) {
  PWK_DEVICE kit = &Extension(device)->kit;
  // The I/O manager calls this with the cancel spin lock held, which guards currentIrp; both paths
  // release it before completing the request.
  if (kit->currentIrp == irp) {
    IoReleaseCancelSpinLock(irp->CancelIrql);
    irp->IoStatus.Information = 0;
    WkDevCompleteIrpAndStartNext(kit, irp, STATUS_CANCELLED);
    return;
  }
  WkDevRemoveQueued_Locked(kit, irp);
  IoReleaseCancelSpinLock(irp->CancelIrql);
  irp->IoStatus.Status = STATUS_CANCELLED;
  irp->IoStatus.Information = 0;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
}
