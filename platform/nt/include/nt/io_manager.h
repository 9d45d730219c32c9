// The I/O manager's host-side interface: what the device transport and the
// driver host frame call to drive the drivers' devices. Drivers never call
// these.
//
// Threads: every call here is made at PASSIVE_LEVEL from a host thread.
// Dispatch routines run in the calling thread, impersonating the request's
// client. Completion callbacks run in the thread that completes the request
// (a driver worker, the DPC thread at DISPATCH_LEVEL, or the caller itself):
// they must not block; copy the result and hand it on.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "kl/zero_pages.h"
#include "nt/io.h"
#include "nt/passed_handle.h"

namespace kl::nt {

// The Linux identity of a requesting process (from SO_PEERCRED and the
// peer's supplementary groups).
struct ClientIdentity {
  uint32_t pid = 0;
  uint32_t uid = 0;
  uint32_t gid = 0;
  std::vector<uint32_t> groups;  // supplementary groups (the first KL_MAX_CLIENT_GROUPS are kept)
};

// The identity of the host process itself.
ClientIdentity hostIdentity();

// A client token for an identity (referenced: release it with
// ObDereferenceObject), for host-side work done for a client outside a
// request (PsImpersonateClient accepts it).
PKL_CLIENT_TOKEN createClientToken(const ClientIdentity& client);

// One open of a device by a client: the FILE_OBJECT behind a client handle.
class DeviceFile;

struct OpenResult {
  NTSTATUS status = STATUS_UNSUCCESSFUL;
  DeviceFile* file = nullptr;  // set when NT_SUCCESS(status)
};

// ---- Win32-visible device names --------------------------------------------
// Names made visible by IoCreateSymbolicLink ("\DosDevices\Zrpci0" gives
// "Zrpci0"), in creation order, spelled as created. A link made during a
// driver's entry point becomes visible (and is announced) when the entry
// point returns, so that no client opens a device still being set up;
// links made later are visible at once.
std::vector<std::string> win32DeviceNames();
// The listener is called (outside every kernel lock) for each name that
// appears (created = true) or disappears. Returns an id for the removal.
using DeviceNameListener = std::function<void(const std::string& name, bool created)>;
int addDeviceNameListener(DeviceNameListener listener);
void removeDeviceNameListener(int id);
// Whether a name (any case) is visible and its device exists.
bool win32DeviceExists(const std::string& name);

// ---- Opening and closing ---------------------------------------------------
// Opens the device visible as `win32Name` (any case): creates a FILE_OBJECT
// and sends IRP_MJ_CREATE. STATUS_OBJECT_NAME_NOT_FOUND for an unknown name,
// STATUS_ACCESS_DENIED for a second open of an exclusive device, else the
// driver's status (the file is not created when it fails).
OpenResult openDevice(const std::string& win32Name, const ClientIdentity& client);
// The client handle is closing: cancels the file's outstanding requests
// (their cancel routines), then sends IRP_MJ_CLEANUP and returns its status.
NTSTATUS cleanupDevice(DeviceFile* file);
// Sends IRP_MJ_CLOSE and frees the file object. `file` is invalid after the
// call. When requests are still outstanding (a driver that ignored the
// cancel), the close waits for their completion on a thread of its own.
void closeDevice(DeviceFile* file);
// The FILE_OBJECT of an open file.
PFILE_OBJECT fileObject(DeviceFile* file);

// ---- Device control requests -----------------------------------------------
// The requests of one client thread (one connection of the transport). NT
// cancels the requests a thread still has outstanding when it ends; here
// `cancelIssuerIo` does, once the thread's connection has ended, and a
// request it sends later is cancelled as it arrives.
struct RequestIssuer {
  std::atomic<bool> ended{false};
};

struct DeviceControlRequest {
  ULONG ioControlCode = 0;
  std::vector<uint8_t> input;
  // Or, for a large input, its bytes in pages of their own (`input` left
  // empty): they become the system buffer as they are, grown to the output
  // capacity.
  kl::ZeroPages inputPages;
  ULONG outputLength = 0;  // the caller's output capacity
  ClientIdentity client;
  // The client's token, when the caller keeps one for all its requests
  // (createClientToken): the request references it, and `client` is not
  // read. Otherwise the request gets a token made from `client`.
  PKL_CLIENT_TOKEN token = nullptr;
  std::vector<PassedHandle> handles;
  // The issuing client thread, when the caller tracks it; it outlives the
  // request.
  RequestIssuer* issuer = nullptr;
};

struct IoResult {
  NTSTATUS status = STATUS_UNSUCCESSFUL;
  ULONG_PTR information = 0;
  // On a status that is not an error, min(information, outputLength) bytes
  // of the system buffer; empty on an error status.
  std::vector<uint8_t> output;
  // The dispatch routine returned STATUS_PENDING (an overlapped caller gets
  // ERROR_IO_PENDING first, then this completion).
  bool pendingReturned = false;
};

// Called exactly once per request, never before the dispatch routine has
// returned.
using IoCompletion = std::function<void(IoResult&& result)>;

// A system buffer's zeroed tail this long or longer lies in zero pages of
// its own, which cost only what the driver writes there.
constexpr size_t kPagedTailFrom = size_t{64} * 1024;
// What the system buffer of a request holds of the host's memory: its input
// and a tail up to its output capacity. A tail in zero pages counts as
// kPagedTailFrom: the driver writes little of it (outputs are records, or
// media the line paces), and each holds a mapping of the host's.
size_t systemBufferBytes(size_t input, size_t outputLength);

// Builds an IRP_MJ_DEVICE_CONTROL request (system buffer of
// max(input, outputLength) bytes, input copied in, tail zeroed; the IRP's
// ClientToken from request.client; RequestorMode UserMode) and calls the
// driver's dispatch routine in this thread, impersonating the client.
// Returns STATUS_PENDING while the request is outstanding when the call
// returns: `done` fires later in the completing thread. A system buffer
// whose pages cannot be had fails the request with
// STATUS_INSUFFICIENT_RESOURCES before the driver sees it. Any other return
// means `done` has already run (in this thread) with the final result,
// which includes the case of a dispatch that returned STATUS_PENDING and
// whose request completed before the dispatch returned
// (result.pendingReturned tells).
NTSTATUS deviceControl(DeviceFile* file, DeviceControlRequest&& request, IoCompletion done);

// Cancels (IoCancelIrp) every outstanding request of one open file (CancelIo).
void cancelFileIo(DeviceFile* file);
// The issuer has ended: cancels every request of it outstanding on the file,
// and those it sends from now on.
void cancelIssuerIo(DeviceFile* file, RequestIssuer* issuer);
// Cancels every outstanding request of every open file (host shutdown).
void cancelAllIo();
// Outstanding requests of one file, of all files.
size_t outstandingRequests(DeviceFile* file);
size_t outstandingRequests();

// ---- Driver host frame -----------------------------------------------------
// The delays the calling thread has asked for since it began: the sleeps
// (KeDelayExecutionThread) with what they asked and the time they took, and
// the busy waits (KeStallExecutionProcessor). Of the sleeps, those of polls:
// a sleep after which the thread's next board access reads (it looks again
// at what it waits for) is a poll's; one followed by a write (it acts after
// a fixed wait) or by no access is not. The host tells how much of a
// driver's start its own waits were.
struct DelayAccount {
  uint64_t sleepAsked100ns = 0;
  uint64_t sleepTaken100ns = 0;
  uint32_t sleeps = 0;
  uint64_t pollAsked100ns = 0;
  uint64_t pollTaken100ns = 0;
  uint32_t pollSleeps = 0;
  uint64_t stalled100ns = 0;
  uint32_t stalls = 0;
};
DelayAccount threadDelays();
// Keeps `count` system threads made ahead of use until it is called again,
// so that PsCreateSystemThread starts its routine on one at once (a driver's
// entry point creating many threads waits for none being made); 0 lets the
// waiting ones end.
void reserveSystemThreads(unsigned count);

// A driver object named "\Driver\<serviceName>" with every MajorFunction
// entry set to the default routine.
PDRIVER_OBJECT createDriverObject(const std::string& serviceName);
// Calls the driver's entry point at PASSIVE_LEVEL with the registry path
// ("\Registry\Machine\System\CurrentControlSet\Services\<service>").
NTSTATUS callDriverEntry(PDRIVER_OBJECT driver, PDRIVER_INITIALIZE entry, const std::string& registryPath);
// Sends IRP_MJ_SHUTDOWN to the devices registered for it.
void sendShutdownNotifications();
// Stops the driver: refuses new requests (STATUS_NO_SUCH_DEVICE), cancels
// the outstanding ones, waits for dispatch calls still running (at most
// `dispatchWaitMs`, then cancels again what they queued and waits as long
// again), calls DriverUnload (when set) at PASSIVE_LEVEL, then waits for
// queued DPCs. False, without the unload routine, when dispatch calls still
// run after that: the driver cannot be unloaded, and the host must end
// without freeing what they use.
bool unloadDriver(PDRIVER_OBJECT driver, unsigned dispatchWaitMs = 5000);
// Frees the driver object and any devices it left.
void deleteDriverObject(PDRIVER_OBJECT driver);

}  // namespace kl::nt
