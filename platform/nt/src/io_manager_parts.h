// The I/O manager's own records, shared by the files of its parts: request
// packets, open device files and the device name space.
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "client_handles.h"
#include "dispatch_gate.h"
#include "kernel_objects.h"
#include "kl/zero_pages.h"
#include "nt/io_manager.h"

namespace kl::nt::detail {

constexpr uint32_t kIrpMagic = 0x50524949;  // "IIRP"

// One request packet and what the I/O manager keeps beside it.
struct IrpBlock {
  IRP irp{};  // first: a PIRP is a pointer to its block
  IO_STACK_LOCATION stack{};
  uint32_t magic = kIrpMagic;
  std::vector<uint8_t> buffer;
  // A large system buffer beyond the input (an output capacity) lies in
  // pages of its own instead, costing only what the driver writes.
  kl::ZeroPages pages;
  ULONG outputLength = 0;
  DeviceFile* file = nullptr;
  IoCompletion done;
  RequestIssuer* issuer = nullptr;
  PassedLease passed;
  uint32_t clientPid = 0;
  // One reference while outstanding, one per canceller at work.
  std::atomic<int> refs{1};
  std::atomic<bool> completed{false};
  // Completion during the dispatch call is held back until it returns:
  // whichever of the two comes second (the dispatch's return, clearing
  // kInDispatch, or the completion, setting kCompleted) delivers it.
  static constexpr uint8_t kInDispatch = 1, kCompleted = 2;
  std::atomic<uint8_t> phase{0};
  bool pendingReturned = false;  // written before kInDispatch is cleared
  IoResult result;
  // In its file's outstanding requests: the shard, arrival time and links
  // (guarded by the shard's lock).
  bool tracked = false;
  unsigned shard = 0;
  int64_t arrival = 0;
  IrpBlock* prevOutstanding = nullptr;
  IrpBlock* nextOutstanding = nullptr;
};

// The requests of one open file that have not completed. Threads sharing a
// handle each add to a shard of their own and write nothing they share; a
// close asked for while requests are outstanding waits for the last one.
class OutstandingRequests {
 public:
  void add(IrpBlock* b);
  // Takes a completed request out; true when it was the last and a close
  // waits for it (the caller then closes the file).
  bool remove(IrpBlock* b);
  // True when nothing is outstanding: the caller closes the file now.
  // Otherwise the last request's removal will.
  bool requestClose();
  size_t size() const;
  // Takes a reference on each request (for cancelling outside the locks) and
  // appends them in arrival order; with an issuer, only that issuer's.
  void collect(std::vector<IrpBlock*>& out, const RequestIssuer* issuer = nullptr) const;

 private:
  static constexpr unsigned kShards = 16;
  struct alignas(64) Shard {
    mutable std::mutex lock;
    IrpBlock* first = nullptr;
    IrpBlock* last = nullptr;
    size_t count = 0;
    bool closeRequested = false;
  };
  Shard shards_[kShards];
  // The requests outstanding when the close was asked for, counted down by
  // their removals (each shard's lock orders a removal against the close).
  std::atomic<size_t> leftAtClose_{0};
};

inline IrpBlock* irpBlock(PIRP irp) { return reinterpret_cast<IrpBlock*>(irp); }

// A new request for `device`, of `file` (nullptr for a shutdown notice).
IrpBlock* newIrp(PDEVICE_OBJECT device, DeviceFile* file, UCHAR major, PKL_CLIENT_TOKEN token);
void releaseIrp(IrpBlock* block);
// Hands a completed request's result to its owner.
void deliverCompletion(IrpBlock* block);

// The lock of the device name space and the set of open files (a file's
// shard locks are taken after it).
std::mutex& ioLock();

}  // namespace kl::nt::detail

namespace kl::nt {

class DeviceFile {
 public:
  detail::FileObjectBody* body = nullptr;  // referenced
  PDEVICE_OBJECT device = nullptr;
  PKL_CLIENT_TOKEN token = nullptr;  // the opener (referenced)
  detail::OutstandingRequests outstanding;
};

}  // namespace kl::nt

namespace kl::nt::detail {

// Device objects: the block the I/O manager keeps beside each one.
struct DeviceBlock {
  DEVICE_OBJECT device{};            // first
  std::u16string name;               // "\Device\..." or empty
  std::atomic<bool> deleted{false};  // set with the io lock held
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
// With the io lock held: takes a reference on each outstanding request of
// the open files `match` accepts, for cancelling outside the lock.
template <class Match>
std::vector<IrpBlock*> collectOutstandingLocked(Match match) {
  std::vector<IrpBlock*> out;
  for (DeviceFile* f : allFilesLocked()) {
    if (match(f)) f->outstanding.collect(out);
  }
  return out;
}
// Cancels collected requests that have not completed and drops the
// references collecting took.
void cancelCollected(std::vector<IrpBlock*>& blocks);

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
  // The dispatch calls running and the unload's refusal of new ones.
  DispatchGate dispatches;
  bool unloading() const { return dispatches.refusing(); }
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

}  // namespace kl::nt::detail

namespace kl::nt::detail {
// Refuses dispatch calls of the driver from now on.
void refuseDispatches(PDRIVER_OBJECT driver);
// After refuseDispatches: returns once no dispatch call of the driver is
// running (true), or at the deadline (false).
bool waitForDispatches(PDRIVER_OBJECT driver, std::chrono::steady_clock::time_point deadline);
}  // namespace kl::nt::detail

namespace kl::nt::detail {
// Completes a request with STATUS_INVALID_DEVICE_REQUEST.
NTSTATUS defaultDispatch(PDEVICE_OBJECT device, PIRP irp);
}  // namespace kl::nt::detail
