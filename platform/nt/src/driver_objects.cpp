// Driver objects: creation, the entry point, shutdown notices and unload.
#include <chrono>
#include <vector>

#include "check.h"
#include "io_manager_parts.h"
#include "lock_order.h"
#include "utf.h"

namespace kl::nt::detail {

// Completes the request before returning. The status is returned as a constant because the IRP may
// no longer exist after IoCompleteRequest.
NTSTATUS defaultDispatch(PDEVICE_OBJECT device, PIRP irp) {
  irp->IoStatus.Status = STATUS_INVALID_DEVICE_REQUEST;
  irp->IoStatus.Information = 0;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return STATUS_INVALID_DEVICE_REQUEST;
}

}  // namespace kl::nt::detail

namespace kl::nt {

using namespace detail;

namespace {

// `s` borrows the buffer of `storage`, which must outlive it and not be resized. Lengths are in
// bytes: 5 characters give Length 10 and MaximumLength 12. The cap 0xFFFC leaves room for the
// terminator, so MaximumLength still fits a USHORT.
void setCounted(UNICODE_STRING& s, std::u16string& storage) {
  s.Buffer = storage.data();
  s.Length = static_cast<USHORT>(std::min<size_t>(storage.size() * sizeof(WCHAR), 0xFFFC));
  s.MaximumLength = static_cast<USHORT>(s.Length + sizeof(WCHAR));
}

void cancelDriverRequests(PDRIVER_OBJECT driver) {
  std::vector<IrpBlock*> blocks;
  {
    // The lock covers only the collecting; cancelling starts after it is released.
    std::lock_guard lock(ioLock());
    blocks = collectOutstandingLocked([driver](DeviceFile* f) { return f->device->DriverObject == driver; });
  }
  cancelCollected(blocks);
}

// Returns a copy of the list, so deleteDriverObject can delete devices without following
// NextDevice out of a deleted one.
std::vector<PDEVICE_OBJECT> devicesOf(PDRIVER_OBJECT driver) {
  std::lock_guard lock(ioLock());
  std::vector<PDEVICE_OBJECT> out;
  for (PDEVICE_OBJECT d = driver->DeviceObject; d; d = d->NextDevice) out.push_back(d);
  return out;
}

// Runs `body` on the calling thread at PASSIVE_LEVEL as the host itself.
template <class F>
auto asHostAtPassive(F body) {
  KL_NT_CHECK(KeGetCurrentIrql() == PASSIVE_LEVEL, "driver host call above PASSIVE_LEVEL");
  PKTHREAD self = KeGetCurrentThread();
  // Holds a reference to the token the thread was impersonating, if any, so that it survives until
  // it is put back below.
  PKL_CLIENT_TOKEN previous = PsReferenceImpersonationToken(self, nullptr, nullptr, nullptr);
  PsImpersonateClient(self, nullptr, FALSE, FALSE, SecurityImpersonation);
  auto result = body();
  KL_NT_CHECK(KeGetCurrentIrql() == PASSIVE_LEVEL, "driver routine returned above PASSIVE_LEVEL");
  KL_NT_CHECK(heldLockCount() == 0, "driver routine returned holding a spin lock");
  PsImpersonateClient(self, previous, FALSE, FALSE, SecurityImpersonation);
  if (previous) dereferenceObject(previous);
  return result;
}

}  // namespace

// The strings live in the same DriverBlock as the driver object, so its counted names stay valid
// until deleteDriverObject frees the block.
PDRIVER_OBJECT createDriverObject(const std::string& serviceName) {
  auto* b = new DriverBlock;
  b->name = u"\\Driver\\" + toUtf16(serviceName);
  b->serviceKey = toUtf16(serviceName);
  DRIVER_OBJECT& d = b->driver;
  d.Type = 4;
  d.Size = sizeof(DRIVER_OBJECT);
  setCounted(d.DriverName, b->name);
  b->extension.DriverObject = &d;
  setCounted(b->extension.ServiceKeyName, b->serviceKey);
  d.DriverExtension = &b->extension;
  // Fills each slot, so a major function the entry point does not set fails the request instead of
  // calling a null pointer.
  for (auto& fn : d.MajorFunction) fn = defaultDispatch;
  return &d;
}

NTSTATUS callDriverEntry(PDRIVER_OBJECT driver, PDRIVER_INITIALIZE entry, const std::string& registryPath) {
  // The path lives in this frame: a driver that needs it after its entry point must copy it.
  std::u16string path = toUtf16(registryPath);
  UNICODE_STRING counted;
  setCounted(counted, path);
  driver->DriverInit = entry;
  beginDriverEntry();
  NTSTATUS status = asHostAtPassive([&] { return entry(driver, &counted); });
  // Devices made during the entry point are ready once it returns.
  {
    std::lock_guard lock(ioLock());
    // Done whatever status the entry point returned.
    for (PDEVICE_OBJECT d = driver->DeviceObject; d; d = d->NextDevice) d->Flags &= ~DO_DEVICE_INITIALIZING;
  }
  endDriverEntry();
  return status;
}

void sendShutdownNotifications() {
  std::vector<PDEVICE_OBJECT> devices;
  {
    std::lock_guard lock(ioLock());
    // Copied under the lock and sent without it, because dispatchAndWait blocks.
    devices = shutdownDevicesLocked();
  }
  for (PDEVICE_OBJECT d : devices) {
    asHostAtPassive([&] { return dispatchAndWait(newIrp(d, nullptr, IRP_MJ_SHUTDOWN, nullptr)); });
  }
}

// On false the unload routine has not run and the driver still refuses dispatches. Each of the two
// waits has its own limit, so 500 ms can take about a second.
bool unloadDriver(PDRIVER_OBJECT driver, unsigned dispatchWaitMs) {
  refuseDispatches(driver);
  // Cancel what the driver holds of its devices' files (which also ends
  // dispatch calls that wait on a cancellable request), wait for the
  // dispatch calls still running, then cancel what they queued (and
  // what a dispatch still running waits on).
  const auto limit = std::chrono::milliseconds(dispatchWaitMs);
  cancelDriverRequests(driver);
  bool idle = waitForDispatches(driver, std::chrono::steady_clock::now() + limit);
  cancelDriverRequests(driver);
  if (!idle) idle = waitForDispatches(driver, std::chrono::steady_clock::now() + limit);
  if (!idle) return false;
  if (driver->DriverUnload) {
    asHostAtPassive([&] {
      driver->DriverUnload(driver);
      // asHostAtPassive stores the result of its body, so the body needs a value to return.
      return 0;
    });
  }
  // Waits behind the DPCs already queued, including those DriverUnload left, so that they have run
  // before the caller drops the driver.
  KeFlushQueuedDpcs();
  return true;
}

void deleteDriverObject(PDRIVER_OBJECT driver) {
  refuseDispatches(driver);
  // Devices go first, while the driver object they point to still exists.
  for (PDEVICE_OBJECT d : devicesOf(driver)) IoDeleteDevice(d);
  delete driverBlock(driver);
}

}  // namespace kl::nt
