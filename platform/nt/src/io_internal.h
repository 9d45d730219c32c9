// Internal: request packets, open device files and the device name space of
// the I/O manager.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "client_handles.h"
#include "kernel_objects.h"
#include "nt/io_manager.h"

namespace kl::nt::detail {

constexpr uint32_t kIrpMagic = 0x50524949;  // "IIRP"

// One request packet and what the I/O manager keeps beside it.
struct IrpBlock {
  IRP irp{};  // first: a PIRP is a pointer to its block
  IO_STACK_LOCATION stack{};
  uint32_t magic = kIrpMagic;
  std::vector<uint8_t> buffer;
  ULONG outputLength = 0;
  DeviceFile* file = nullptr;
  IoCompletion done;
  PassedLease passed;
  uint32_t clientPid = 0;
  // One reference while outstanding, one per canceller at work.
  std::atomic<int> refs{1};
  std::atomic<bool> completed{false};
  // Completion during the dispatch call is held back until it returns.
  std::mutex phaseMutex;
  bool inDispatch = false;
  bool completedInDispatch = false;
  bool pendingReturned = false;
  IoResult result;
  bool tracked = false;  // in the file's outstanding list (io lock)
};

inline IrpBlock* irpBlock(PIRP irp) { return reinterpret_cast<IrpBlock*>(irp); }

// A new request for `device`, of `file` (nullptr for a shutdown notice).
IrpBlock* newIrp(PDEVICE_OBJECT device, DeviceFile* file, UCHAR major, PKL_CLIENT_TOKEN token);
void releaseIrp(IrpBlock* block);
// Hands a completed request's result to its owner.
void deliverCompletion(IrpBlock* block);

// The lock of the device name space, the open files and their lists.
std::mutex& ioLock();

}  // namespace kl::nt::detail

namespace kl::nt {

class DeviceFile {
 public:
  detail::FileObjectBody* body = nullptr;  // referenced
  PDEVICE_OBJECT device = nullptr;
  PKL_CLIENT_TOKEN token = nullptr;  // the opener (referenced)
  std::vector<detail::IrpBlock*> outstanding;  // io lock
  bool closeRequested = false;
};

}  // namespace kl::nt

namespace kl::nt::detail {

// Device objects: the block the I/O manager keeps beside each one.
struct DeviceBlock {
  DEVICE_OBJECT device{};  // first
  std::u16string name;     // "\Device\..." or empty
  bool deleted = false;
  bool shutdownNotify = false;
  bool exclusive = false;
  void* extension = nullptr;
  PIO_DPC_ROUTINE ioDpcRoutine = nullptr;
};

inline DeviceBlock* deviceBlock(PDEVICE_OBJECT d) { return reinterpret_cast<DeviceBlock*>(d); }

// With the io lock held: the device visible as a Win32 name, or nullptr.
PDEVICE_OBJECT findWin32DeviceLocked(const std::string& win32Name);
// With the io lock held: frees a deleted device with no open files.
void reapDeviceLocked(PDEVICE_OBJECT device);
// Brackets a driver's entry point on the calling thread: the links it makes
// become visible (and are announced) when it ends.
void beginDriverEntry();
void endDriverEntry();
// Devices registered for shutdown notification.
std::vector<PDEVICE_OBJECT> shutdownDevicesLocked();
// All open device files (io lock).
std::vector<DeviceFile*>& allFilesLocked();

// Case-insensitive key of a name.
std::u16string foldName(std::u16string_view name);

}  // namespace kl::nt::detail

namespace kl::nt::detail {
// Sends IRP_MJ_CLOSE for a file whose close waited for its requests, and
// frees it.
void finishClose(DeviceFile* file);
}  // namespace kl::nt::detail

namespace kl::nt::detail {

// Driver objects: the block the I/O manager keeps beside each one.
struct DriverBlock {
  DRIVER_OBJECT driver{};  // first
  DRIVER_EXTENSION extension{};
  std::u16string name;
  std::u16string serviceKey;
  // Guarded by the io lock.
  bool unloading = false;
  int dispatchesInFlight = 0;
};

inline DriverBlock* driverBlock(PDRIVER_OBJECT d) { return reinterpret_cast<DriverBlock*>(d); }

// Calls the driver's routine for the request in this thread, impersonating
// the request's client, and settles a completion made meanwhile. Returns
// STATUS_PENDING while the request is outstanding, else its final status.
// A device that is deleted or whose driver is unloading fails the request
// with STATUS_NO_SUCH_DEVICE without calling the driver.
NTSTATUS dispatchRequest(IrpBlock* block);
// dispatchRequest, then waits for the completion; returns its status.
NTSTATUS dispatchAndWait(IrpBlock* block);
// Wakes unloadDriver when the driver's last dispatch call returns.
void dispatchFinished(PDRIVER_OBJECT driver);

}  // namespace kl::nt::detail

namespace kl::nt::detail {
// Returns once no dispatch call of the driver is running.
void waitForDispatches(PDRIVER_OBJECT driver);
}  // namespace kl::nt::detail

namespace kl::nt::detail {
// Completes a request with STATUS_INVALID_DEVICE_REQUEST.
NTSTATUS defaultDispatch(PDEVICE_OBJECT device, PIRP irp);
}  // namespace kl::nt::detail
