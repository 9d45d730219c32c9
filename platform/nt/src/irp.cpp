// Request packets: cancel routines, the cancel lock, cancellation and
// completion.
#include <algorithm>
#include <string>
#include <thread>

#include "check.h"
#include "io_manager_parts.h"

namespace kl::nt::detail {
namespace {
// Creates request packets, cancels them and carries their results to the requester's callback.
// IoCompleteRequest stores the result in the block and then either runs deliverCompletion or
// leaves that to a dispatch call still in progress. The block is reference counted, so a canceller
// and a completer can hold it at once. One lock for the whole process covers cancellation.
KSPIN_LOCK cancelSpinLock = 0;
}

IrpBlock* newIrp(PDEVICE_OBJECT device, DeviceFile* file, UCHAR major, PKL_CLIENT_TOKEN token) {
  auto* b = new IrpBlock;
  IRP& irp = b->irp;
  irp.Type = 6;
  irp.Size = sizeof(IRP);
  irp.StackCount = 1;
  irp.CurrentLocation = 1;
  irp.RequestorMode = UserMode;
  InitializeListHead(&irp.ThreadListEntry);
  irp.Tail.Overlay.CurrentStackLocation = &b->stack;
  irp.Tail.Overlay.Thread = KeGetCurrentThread();
  irp.Tail.Overlay.OriginalFileObject = file ? &file->body->fo : nullptr;
  irp.Tail.Overlay.ListEntry.Flink = irp.Tail.Overlay.ListEntry.Blink = nullptr;
  // The packet holds its own token reference until deliverCompletion drops it.
  if (token) referenceObject(token);
  irp.ClientToken = token;
  b->clientPid = token ? token->ProcessId : 0;
  b->stack.MajorFunction = major;
  b->stack.DeviceObject = device;
  b->stack.FileObject = file ? &file->body->fo : nullptr;
  b->file = file;
  return b;
}

// Each block must arrive with a reference, as OutstandingRequests::collect takes it. A packet may
// complete right after the completed test, and that reference keeps it valid for IoCancelIrp.
void cancelCollected(std::vector<IrpBlock*>& blocks) {
  for (IrpBlock* b : blocks) {
    if (!b->completed.load()) IoCancelIrp(&b->irp);
    releaseIrp(b);
  }
}

void releaseIrp(IrpBlock* block) {
  if (block->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    block->magic = 0;
    delete block;
  }
}

void deliverCompletion(IrpBlock* b) {
  DeviceFile* closeNow = nullptr;
  if (b->tracked) {
    b->tracked = false;
    // True means this was the last request a waiting close counted, so this thread must start
    // finishClose. After false the file may already be gone.
    if (b->file->outstanding.remove(b)) closeNow = b->file;
  }
  releasePassedHandles(b->clientPid, std::move(b->passed));
  if (b->irp.ClientToken) {
    dereferenceObject(b->irp.ClientToken);
    b->irp.ClientToken = nullptr;
  }
  // Moved out first because releaseIrp may delete the block before the callback runs.
  IoCompletion done = std::move(b->done);
  IoResult result = std::move(b->result);
  releaseIrp(b);
  if (done) done(std::move(result));
  // A close that waited for this request runs at PASSIVE_LEVEL on its own thread.
  if (closeNow) std::thread(finishClose, closeNow).detach();
}

}  // namespace kl::nt::detail

using namespace kl::nt::detail;

extern "C" {

PDRIVER_CANCEL IoSetCancelRoutine(PIRP Irp, PDRIVER_CANCEL CancelRoutine) {
  return __atomic_exchange_n(&Irp->CancelRoutine, CancelRoutine, __ATOMIC_SEQ_CST);
}

VOID IoAcquireCancelSpinLock(PKIRQL Irql) { KeAcquireSpinLock(&cancelSpinLock, Irql); }

VOID IoReleaseCancelSpinLock(KIRQL Irql) { KeReleaseSpinLock(&cancelSpinLock, Irql); }

BOOLEAN IoCancelIrp(PIRP Irp) {
  KIRQL irql;
  IoAcquireCancelSpinLock(&irql);
  // Set before the routine is taken: a driver that installs a routine and then reads Cancel either
  // has it called here or sees TRUE.
  Irp->Cancel = TRUE;
  PDRIVER_CANCEL routine = IoSetCancelRoutine(Irp, nullptr);
  if (routine) {
    // The routine is entered with the cancel lock held and must release it with CancelIrql; this
    // path does not.
    Irp->CancelIrql = irql;
    routine(IoGetCurrentIrpStackLocation(Irp)->DeviceObject, Irp);
    return TRUE;
  }
  IoReleaseCancelSpinLock(irql);
  return FALSE;
}

VOID IoCompleteRequest(PIRP Irp, CCHAR PriorityBoost) {
  IrpBlock* b = irpBlock(Irp);
  if (!Irp || b->magic != kIrpMagic) {
    kl::nt::checkFailed("IoCompleteRequest of something that is not a request packet");
    return;
  }
  KL_NT_CHECK(KeGetCurrentIrql() <= DISPATCH_LEVEL,
              "IoCompleteRequest at level " + std::to_string(KeGetCurrentIrql()) + " above DISPATCH_LEVEL");
  if (b->completed.exchange(true)) {
    KL_NT_CHECK(false, "request packet completed twice");
    return;
  }
  if (__atomic_load_n(&Irp->CancelRoutine, __ATOMIC_SEQ_CST)) {
    KL_NT_CHECK(false, "request packet completed with its cancel routine still set");
    IoSetCancelRoutine(Irp, nullptr);
  }
  kl::nt::IoResult r;
  r.status = Irp->IoStatus.Status;
  r.information = Irp->IoStatus.Information;
  if (!NT_ERROR(r.status) && b->stack.MajorFunction == IRP_MJ_DEVICE_CONTROL) {
    // The system buffer becomes the output: the driver is done with it.
    if (b->pages) {
      // With information 100, outputLength 64 and 80 bytes of pages, 64 bytes are copied, while
      // r.information stays 100.
      size_t n = std::min<size_t>({static_cast<size_t>(r.information), b->outputLength, b->pages.size()});
      r.output.assign(b->pages.data(), b->pages.data() + n);
      b->pages = kl::ZeroPages();
    } else {
      size_t n = std::min<size_t>({static_cast<size_t>(r.information), b->outputLength, b->buffer.size()});
      r.output = std::move(b->buffer);
      r.output.resize(n);
    }
  }
  // Must be stored before kCompleted is set: from then on the dispatch may deliver and free the
  // block.
  b->result = std::move(r);
  // Completed within its dispatch call: the dispatch delivers it when it returns.
  if (b->phase.fetch_or(IrpBlock::kCompleted, std::memory_order_acq_rel) & IrpBlock::kInDispatch) return;
  b->result.pendingReturned = b->pendingReturned;
  deliverCompletion(b);
}

}  // extern "C"
