// Calling a driver's dispatch routine for a request.
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <string>

#include "check.h"
#include "io_manager_parts.h"
#include "lock_order.h"

namespace kl::nt::detail {
namespace {

// Unloads waiting for their driver's running dispatch calls. Process-wide
// and never freed: a dispatch call that ends wakes them without touching its
// driver's block, which the unload may free as soon as it wakes.
std::mutex& unloadWaitLock() {
  static auto* m = new std::mutex;
  return *m;
}

std::condition_variable& dispatchIdle() {
  static auto* cv = new std::condition_variable;
  return *cv;
}

// Wakes an unload waiting for its driver's dispatch calls to end; touches no
// driver block.
void wakeUnload() {
  std::lock_guard lock(unloadWaitLock());
  dispatchIdle().notify_all();
}

// Reserves a dispatch call on the request's device; false when the device
// is gone or its driver is unloading.
bool enterDispatch(PDEVICE_OBJECT device, unsigned slot) {
  if (deviceBlock(device)->deleted.load()) return false;
  if (driverBlock(device->DriverObject)->dispatches.enter(slot)) return true;
  wakeUnload();
  return false;
}

void leaveDispatch(PDRIVER_OBJECT driver, unsigned slot) {
  // The block may be freed once its last call has left under an unload.
  if (driverBlock(driver)->dispatches.leave(slot)) wakeUnload();
}

}  // namespace

void refuseDispatches(PDRIVER_OBJECT driver) { driverBlock(driver)->dispatches.refuse(); }

bool waitForDispatches(PDRIVER_OBJECT driver, std::chrono::steady_clock::time_point deadline) {
  DriverBlock* b = driverBlock(driver);
  std::unique_lock lock(unloadWaitLock());
  return dispatchIdle().wait_until(lock, deadline, [&] { return b->dispatches.empty(); });
}

NTSTATUS dispatchRequest(IrpBlock* b) {
  PDEVICE_OBJECT device = b->stack.DeviceObject;
  const unsigned slot = threadSlot();
  if (!enterDispatch(device, slot)) {
    b->irp.IoStatus.Status = STATUS_NO_SUCH_DEVICE;
    b->irp.IoStatus.Information = 0;
    IoCompleteRequest(&b->irp, IO_NO_INCREMENT);
    return STATUS_NO_SUCH_DEVICE;
  }
  PDRIVER_OBJECT driver = device->DriverObject;
  PDRIVER_DISPATCH routine = driver->MajorFunction[b->stack.MajorFunction];
  if (!routine) routine = defaultDispatch;

  PKTHREAD self = KeGetCurrentThread();
  PKL_CLIENT_TOKEN previous = PsReferenceImpersonationToken(self, nullptr, nullptr, nullptr);
  PsImpersonateClient(self, b->irp.ClientToken, FALSE, FALSE, SecurityImpersonation);
  b->phase.store(IrpBlock::kInDispatch, std::memory_order_release);
  const KIRQL levelBefore = KeGetCurrentIrql();
  const NTSTATUS status = routine(device, &b->irp);
  KL_NT_CHECK(KeGetCurrentIrql() == levelBefore,
              "dispatch routine returned at level " + std::to_string(KeGetCurrentIrql()));
  PsImpersonateClient(self, previous, FALSE, FALSE, SecurityImpersonation);
  if (previous) dereferenceObject(previous);
  leaveDispatch(driver, slot);

  b->pendingReturned = status == STATUS_PENDING;
  // Once kInDispatch is cleared without kCompleted, the completion may free
  // the block at any time.
  if (b->phase.fetch_and(uint8_t(~IrpBlock::kInDispatch), std::memory_order_acq_rel) & IrpBlock::kCompleted) {
    b->result.pendingReturned = b->pendingReturned;
    const NTSTATUS final = b->result.status;
    deliverCompletion(b);
    return final;
  }
  KL_NT_CHECK(
      status == STATUS_PENDING, "dispatch routine returned status 0x" + [status] {
        char text[16];
        std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(status));
        return std::string(text);
      }() + " without completing the request");
  return STATUS_PENDING;
}

NTSTATUS dispatchAndWait(IrpBlock* b) {
  struct Waiter {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
    NTSTATUS status = STATUS_UNSUCCESSFUL;
  };
  auto w = std::make_shared<Waiter>();
  b->done = [w](IoResult&& r) {
    std::lock_guard lock(w->mutex);
    w->status = r.status;
    w->done = true;
    w->cv.notify_all();
  };
  dispatchRequest(b);
  std::unique_lock lock(w->mutex);
  w->cv.wait(lock, [&] { return w->done; });
  return w->status;
}

}  // namespace kl::nt::detail
