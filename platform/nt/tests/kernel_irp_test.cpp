// Request packets through the I/O manager: device names, buffered device
// control, pending completion, cancellation under the cancel lock, client
// identity and client handles.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "kernel_test_support.h"
#include "kl/clock.h"
#include "nt/io_manager.h"

using namespace kl::nt::test;
using kl::nt::ClientIdentity;
using kl::nt::DeviceControlRequest;
using kl::nt::IoResult;

namespace {

// A small driver and the tests that send requests to it through the host-side calls. The fixture
// loads the driver for a test, opens files on its device and sends control requests whose code
// picks one behaviour in onControl. The packet is completed at once, parked on a queue or handed
// to a system thread, and its result arrives in a Completion. Driver and tests share the
// TestDevice in the device extension, so a test may read it only while the device exists. The
// cancel lock decides whether cancellation or completion gets a queued packet.
constexpr ULONG kEcho = CTL_CODE(0x8000, 0x800, METHOD_BUFFERED, FILE_ANY_ACCESS);
constexpr ULONG kFail = CTL_CODE(0x8000, 0x801, METHOD_BUFFERED, FILE_ANY_ACCESS);
constexpr ULONG kQueue = CTL_CODE(0x8000, 0x802, METHOD_BUFFERED, FILE_ANY_ACCESS);
constexpr ULONG kCompleteQueued = CTL_CODE(0x8000, 0x803, METHOD_BUFFERED, FILE_ANY_ACCESS);
constexpr ULONG kIdentity = CTL_CODE(0x8000, 0x804, METHOD_BUFFERED, FILE_ANY_ACCESS);
constexpr ULONG kReadHandle = CTL_CODE(0x8000, 0x805, METHOD_BUFFERED, FILE_ANY_ACCESS);
constexpr ULONG kCompleteElsewhere = CTL_CODE(0x8000, 0x806, METHOD_BUFFERED, FILE_ANY_ACCESS);
constexpr ULONG kKeepToken = CTL_CODE(0x8000, 0x807, METHOD_BUFFERED, FILE_ANY_ACCESS);

// Built in place inside the device extension by testDriverEntry. The counters and flags are atomic
// because dispatch and cancel code may run on other threads than the test that reads them.
struct TestDevice {
  LIST_ENTRY queue;  // guarded by the cancel lock
  std::atomic<int> creates{0}, cleanups{0}, closes{0}, cancelRuns{0};
  // Overwritten on each run of the cancel routine, so after several cancellations it tells about
  // the last one.
  std::atomic<bool> cancelLockHeldInRoutine{false};
  std::atomic<bool> tailWasZero{false};
  std::atomic<ULONG> lastEchoInfo{0};
  std::atomic<bool> unloaded{false};
  // Not atomic: a test sets it before it opens the device, while no create request is running.
  NTSTATUS createStatus = STATUS_SUCCESS;
  // Carries a reference taken by kKeepToken; whoever reads it must drop that reference when done.
  PACCESS_TOKEN keptToken = nullptr;
};

TestDevice* ext(PDEVICE_OBJECT d) { return static_cast<TestDevice*>(d->DeviceExtension); }

// The status is returned from the argument, not read back from the packet, because the packet may
// be freed as soon as IoCompleteRequest is called. Both IoStatus fields must be set before that
// call.
NTSTATUS complete(PIRP irp, NTSTATUS status, ULONG_PTR info) {
  irp->IoStatus.Status = status;
  irp->IoStatus.Information = info;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return status;
}

// Counts attempts, so an open that fails through createStatus is counted too.
NTSTATUS onCreate(PDEVICE_OBJECT d, PIRP irp) {
  ++ext(d)->creates;
  return complete(irp, ext(d)->createStatus, 0);
}
NTSTATUS onCleanup(PDEVICE_OBJECT d, PIRP irp) {
  ++ext(d)->cleanups;
  return complete(irp, STATUS_SUCCESS, 0);
}
NTSTATUS onClose(PDEVICE_OBJECT d, PIRP irp) {
  ++ext(d)->closes;
  return complete(irp, STATUS_SUCCESS, 0);
}

// Entered with the cancel lock held, as the I/O manager does for cancel routines, and must release
// it with the level saved in the packet. Probes from a second thread that the lock really is held.
VOID cancelQueued(PDEVICE_OBJECT d, PIRP irp) {
  ++ext(d)->cancelRuns;
  // While the routine holds the cancel lock no other thread can take it.
  std::atomic<bool> otherGotLock{false};
  std::thread other([&] {
    KIRQL irql;
    IoAcquireCancelSpinLock(&irql);
    otherGotLock = true;
    IoReleaseCancelSpinLock(irql);
  });
  kl::clock::sleepForMs(10);  // the other thread tries for the lock meanwhile
  // Sampled before the release below; afterwards the other thread may get the lock and the level
  // has dropped.
  ext(d)->cancelLockHeldInRoutine = !otherGotLock.load() && KeGetCurrentIrql() == DISPATCH_LEVEL;
  // Unlinked while the lock is still held, so that kCompleteQueued cannot pop a packet that is
  // being cancelled.
  RemoveEntryList(&irp->Tail.Overlay.ListEntry);
  // Released before the join: the other thread is waiting for this lock, and joining it first
  // would deadlock. Completion also has to happen without the lock.
  IoReleaseCancelSpinLock(irp->CancelIrql);
  other.join();
  complete(irp, STATUS_CANCELLED, 0);
}

// Lives on the stack of the dispatch call, which waits for the event before it returns.
struct ElsewhereContext {
  PIRP irp;
  KEVENT completed;
};

// The event sits in the context and not in the packet, so it can still be set once the packet is
// completed. Setting it last is what guarantees that completion comes before the dispatch returns
// STATUS_PENDING.
void completeElsewhere(PVOID context) {
  auto* c = static_cast<ElsewhereContext*>(context);
  PIRP irp = c->irp;
  std::memcpy(irp->AssociatedIrp.SystemBuffer, "late", 4);
  complete(irp, STATUS_SUCCESS, 4);
  KeSetEvent(&c->completed, 0, FALSE);
}

// The input is two 32-bit values, the client's handle and then the access wanted. The handle is
// turned into an object, the object into a kernel handle, and up to 4 bytes are read through that.
// A failing step completes the packet with its own status and no bytes.
NTSTATUS readClientHandle(PIRP irp, PIO_STACK_LOCATION sl) {
  if (sl->Parameters.DeviceIoControl.InputBufferLength < 8) return complete(irp, STATUS_BUFFER_TOO_SMALL, 0);
  ULONG value, access;
  // Both values are copied out first because the same system buffer later receives the file data.
  std::memcpy(&value, irp->AssociatedIrp.SystemBuffer, 4);
  std::memcpy(&access, static_cast<char*>(irp->AssociatedIrp.SystemBuffer) + 4, 4);
  PVOID object = nullptr;
  // UserMode makes the lookup check the requested access against what the client's handle grants.
  // A handle opened read-only and asked for FILE_WRITE_DATA fails here with STATUS_ACCESS_DENIED.
  NTSTATUS s = ObReferenceObjectByHandle(reinterpret_cast<HANDLE>(static_cast<uintptr_t>(value)), access,
                                         *IoFileObjectType, UserMode, &object, nullptr);
  if (!NT_SUCCESS(s)) return complete(irp, s, 0);
  HANDLE kernelHandle = nullptr;
  // ZwReadFile needs a handle, not an object pointer. OBJ_KERNEL_HANDLE keeps the new one out of
  // the client's reach.
  s = ObOpenObjectByPointer(object, OBJ_KERNEL_HANDLE, nullptr, GENERIC_READ, *IoFileObjectType, KernelMode,
                            &kernelHandle);
  // Dropped before the status is checked, so both outcomes release it; a handle that was opened
  // holds its own reference.
  ObDereferenceObject(object);
  if (!NT_SUCCESS(s)) return complete(irp, s, 0);
  IO_STATUS_BLOCK iosb{};
  // Offset zero: the read starts at the beginning of the file.
  LARGE_INTEGER at{};
  char data[4] = {};
  s = ZwReadFile(kernelHandle, nullptr, nullptr, nullptr, &iosb, data, sizeof data, &at, nullptr);
  ZwClose(kernelHandle);
  if (!NT_SUCCESS(s)) return complete(irp, s, 0);
  // Fits, since at most 4 bytes were read and the length check above ensured a buffer of at least
  // 8.
  std::memcpy(irp->AssociatedIrp.SystemBuffer, data, iosb.Information);
  return complete(irp, STATUS_SUCCESS, iosb.Information);
}

// With METHOD_BUFFERED one system buffer serves input and output and is as long as the larger of
// the two. A branch either completes the packet once or returns STATUS_PENDING after giving it to
// someone else; the packet must not be touched after either.
NTSTATUS onControl(PDEVICE_OBJECT d, PIRP irp) {
  PIO_STACK_LOCATION sl = IoGetCurrentIrpStackLocation(irp);
  auto& p = sl->Parameters.DeviceIoControl;
  auto* buf = static_cast<unsigned char*>(irp->AssociatedIrp.SystemBuffer);
  switch (p.IoControlCode) {
    case kEcho: {
      // The tail beyond the input is zeroed; answer with the input reversed
      // and claim 4 bytes more than were sent.
      bool zero = true;
      // For 3 bytes in and 8 out the buffer has 8 bytes and indexes 3 to 7 are checked for zero.
      // With both lengths zero no loop runs and buf is never dereferenced.
      ULONG size = std::max(p.InputBufferLength, p.OutputBufferLength);
      for (ULONG i = p.InputBufferLength; i < size; ++i) zero = zero && buf[i] == 0;
      ext(d)->tailWasZero = zero;
      std::reverse(buf, buf + p.InputBufferLength);
      // The claim is capped at the buffer size. 3 in and 8 out give min(8, 7) = 7; 6 in and 2 out
      // give min(6, 10) = 6, more than the caller has room for.
      ULONG info = std::min(size, p.InputBufferLength + 4);
      ext(d)->lastEchoInfo = info;
      return complete(irp, STATUS_SUCCESS, info);
    }
    case kFail:
      // Fills the buffer and claims 10 bytes with an error status, so output that was wrongly
      // copied back would show.
      if (buf) std::memset(buf, 0xAB, std::max(p.InputBufferLength, p.OutputBufferLength));
      return complete(irp, STATUS_INVALID_PARAMETER, 10);
    case kQueue: {
      KIRQL irql;
      IoAcquireCancelSpinLock(&irql);
      // Tested under the cancel lock: a cancel that came before the routine was set found nothing
      // to run, and queueing the packet now would leave it waiting.
      if (irp->Cancel) {
        IoReleaseCancelSpinLock(irql);
        return complete(irp, STATUS_CANCELLED, 0);
      }
      // Routine, pending mark and queue entry are set under one hold of the lock, so a canceller
      // sees none of them or all, and cancelQueued can rely on the entry being linked.
      IoSetCancelRoutine(irp, cancelQueued);
      IoMarkIrpPending(irp);
      InsertTailList(&ext(d)->queue, &irp->Tail.Overlay.ListEntry);
      IoReleaseCancelSpinLock(irql);
      // Once the lock is released another thread may complete the packet, so a constant is
      // returned and irp is not read.
      return STATUS_PENDING;
    }
    case kCompleteQueued: {
      KIRQL irql;
      IoAcquireCancelSpinLock(&irql);
      PIRP queued = nullptr;
      if (!IsListEmpty(&ext(d)->queue)) {
        queued = CONTAINING_RECORD(RemoveHeadList(&ext(d)->queue), IRP, Tail.Overlay.ListEntry);
        // Popping the packet and clearing its routine under the lock settles the race with
        // cancellation: a later cancel finds no routine, and an earlier one has already unlinked
        // the packet.
        IoSetCancelRoutine(queued, nullptr);
      }
      IoReleaseCancelSpinLock(irql);
      if (queued) {
        auto* qb = static_cast<unsigned char*>(queued->AssociatedIrp.SystemBuffer);
        // Needs a buffer of at least one byte; the tests that complete a queued request send one
        // byte of input.
        qb[0] = 0x5A;
        complete(queued, STATUS_SUCCESS, 1);
      }
      return complete(irp, queued ? STATUS_SUCCESS : STATUS_NO_MORE_ENTRIES, 0);
    }
    case kIdentity: {
      SECURITY_SUBJECT_CONTEXT ctx;
      SeCaptureSubjectContext(&ctx);
      PACCESS_TOKEN token = SeQuerySubjectContextToken(&ctx);
      // The subject token is the client's while the thread impersonates, otherwise the process's.
      // 0xFFFF stands for a packet without a client token. Values are copied out before the
      // context, and its hold on the token, is released.
      ULONG out[3] = {token->ProcessId, token->UserId, irp->ClientToken ? irp->ClientToken->GroupCount : 0xFFFF};
      SeReleaseSubjectContext(&ctx);
      std::memcpy(buf, out, sizeof out);
      return complete(irp, STATUS_SUCCESS, sizeof out);
    }
    case kReadHandle:
      return readClientHandle(irp, sl);
    case kKeepToken:
      // Without this reference the token could go away with the request, before the test's worker
      // uses it.
      ObReferenceObject(irp->ClientToken);
      ext(d)->keptToken = irp->ClientToken;
      return complete(irp, STATUS_SUCCESS, 0);
    case kCompleteElsewhere: {
      // Completed by a system thread before the dispatch returns STATUS_PENDING.
      ElsewhereContext c{irp, {}};
      KeInitializeEvent(&c.completed, NotificationEvent, FALSE);
      // Must come before the thread starts, because that thread may complete the packet at once.
      IoMarkIrpPending(irp);
      HANDLE h;
      PsCreateSystemThread(&h, THREAD_ALL_ACCESS, nullptr, nullptr, nullptr, completeElsewhere, &c);
      // Besides fixing the order, this keeps c alive: the thread uses it through a pointer into
      // this stack frame.
      KeWaitForSingleObject(&c.completed, Executive, KernelMode, FALSE, nullptr);
      ZwClose(h);
      return STATUS_PENDING;
    }
    default:
      return complete(irp, STATUS_NOT_IMPLEMENTED, 0);
  }
}

VOID onUnload(PDRIVER_OBJECT driver) {
  for (PDEVICE_OBJECT d = driver->DeviceObject; d;) {
    // Read before IoDeleteDevice, after which d may no longer be valid.
    PDEVICE_OBJECT next = d->NextDevice;
    ext(d)->unloaded = true;
    UNICODE_STRING link;
    RtlInitUnicodeString(&link, u"\\DosDevices\\KlTest0");
    IoDeleteSymbolicLink(&link);
    IoDeleteDevice(d);
    d = next;
  }
}

// A global because the entry routine has a fixed signature; it is read when the device is created,
// so changing it later does not affect an existing device.
BOOLEAN exclusiveDevice = FALSE;
// Taken inside the entry routine after the link is made. The test expects false: the name becomes
// visible only once the entry has returned.
std::atomic<bool> visibleDuringEntry{false};

NTSTATUS testDriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING registryPath) {
  UNICODE_STRING name, link;
  RtlInitUnicodeString(&name, u"\\Device\\KlTest0");
  RtlInitUnicodeString(&link, u"\\DosDevices\\KlTest0");
  PDEVICE_OBJECT device;
  NTSTATUS s = IoCreateDevice(driver, sizeof(TestDevice), &name, FILE_DEVICE_UNKNOWN, 0, exclusiveDevice, &device);
  if (!NT_SUCCESS(s)) return s;
  // The extension is raw memory, so the atomics and default values need a constructor run. The
  // list head is set up afterwards and must be ready before a request arrives.
  new (device->DeviceExtension) TestDevice;
  InitializeListHead(&ext(device)->queue);
  s = IoCreateSymbolicLink(&link, &name);
  if (!NT_SUCCESS(s)) return s;
  visibleDuringEntry = kl::nt::win32DeviceExists("KlTest0");
  driver->MajorFunction[IRP_MJ_CREATE] = onCreate;
  driver->MajorFunction[IRP_MJ_CLEANUP] = onCleanup;
  driver->MajorFunction[IRP_MJ_CLOSE] = onClose;
  driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = onControl;
  driver->DriverUnload = onUnload;
  return STATUS_SUCCESS;
}

// Collects one request's completion.
struct Completion {
  std::mutex mutex;
  std::optional<IoResult> result;
  std::atomic<int> calls{0};
  // The callback captures this, so the Completion must outlive the request. A second delivery
  // would replace the result but still raise calls, which is how tests notice it.
  kl::nt::IoCompletion callback() {
    return [this](IoResult&& r) {
      std::lock_guard lock(mutex);
      result = std::move(r);
      ++calls;
    };
  }
  bool done() {
    std::lock_guard lock(mutex);
    return result.has_value();
  }
  // Call only after done() returned true, since an empty optional is dereferenced. Returns a copy,
  // so it can be called repeatedly.
  IoResult get() {
    std::lock_guard lock(mutex);
    return *result;
  }
};

// The host's identity with another process id and two groups; kIdentity reports that group count
// as 2.
ClientIdentity client(uint32_t pid = 4242) {
  ClientIdentity c = kl::nt::hostIdentity();
  c.pid = pid;
  c.groups = {100, 200};
  return c;
}

class IoManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Registered before the driver loads, so that the device's arrival is recorded, and removed
    // last in TearDown because it captures the fixture.
    listenerId_ = kl::nt::addDeviceNameListener([this](const std::string& n, bool created) {
      std::lock_guard lock(namesMutex_);
      nameEvents_.push_back((created ? "+" : "-") + n);
    });
    driver_ = kl::nt::createDriverObject("KLTEST");
    ASSERT_EQ(kl::nt::callDriverEntry(driver_, testDriverEntry,
                                      "\\Registry\\Machine\\System\\CurrentControlSet\\Services\\KLTEST"),
              STATUS_SUCCESS);
    device_ = driver_->DeviceObject;
  }
  void TearDown() override {
    // Files go before the driver. After a test that unloaded the driver itself, this runs on files
    // whose device is gone and unloadDriver is called a second time.
    for (auto* f : open_) {
      kl::nt::cleanupDevice(f);
      kl::nt::closeDevice(f);
    }
    kl::nt::unloadDriver(driver_);
    kl::nt::deleteDriverObject(driver_);
    kl::nt::removeDeviceNameListener(listenerId_);
  }
  // Uses a lower-case name, so it also relies on names matching without case. The file is left to
  // TearDown unless the test calls forget().
  kl::nt::DeviceFile* open() {
    auto r = kl::nt::openDevice("kltest0", client());
    EXPECT_EQ(r.status, STATUS_SUCCESS);
    if (r.file) open_.push_back(r.file);
    return r.file;
  }
  // For a test that closes a file itself; otherwise TearDown would close it again.
  void forget(kl::nt::DeviceFile* f) { std::erase(open_, f); }
  // c is referenced until the request completes, which for a queued request is after this call
  // returns.
  NTSTATUS control(kl::nt::DeviceFile* f, ULONG code, std::vector<uint8_t> in, ULONG outLen, Completion& c,
                   std::vector<kl::nt::PassedHandle> handles = {}) {
    DeviceControlRequest req;
    req.ioControlCode = code;
    req.input = std::move(in);
    req.outputLength = outLen;
    req.client = client();
    req.handles = std::move(handles);
    return kl::nt::deviceControl(f, std::move(req), c.callback());
  }

  PDRIVER_OBJECT driver_ = nullptr;
  PDEVICE_OBJECT device_ = nullptr;
  std::vector<kl::nt::DeviceFile*> open_;
  int listenerId_ = 0;
  std::mutex namesMutex_;
  std::vector<std::string> nameEvents_;
};

TEST_F(IoManagerTest, DeviceNamesAppearWithTheirLinksAndMatchWithoutCase) {
  auto names = kl::nt::win32DeviceNames();
  EXPECT_NE(std::find(names.begin(), names.end(), "KlTest0"), names.end());
  EXPECT_TRUE(kl::nt::win32DeviceExists("KLTEST0"));
  EXPECT_FALSE(visibleDuringEntry.load());
  EXPECT_FALSE(kl::nt::win32DeviceExists("KlTest1"));
  {
    std::lock_guard lock(namesMutex_);
    EXPECT_EQ(nameEvents_, std::vector<std::string>{"+KlTest0"});
  }
  EXPECT_EQ(kl::nt::openDevice("KlTest1", client()).status, STATUS_OBJECT_NAME_NOT_FOUND);
  auto* f = open();
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(ext(device_)->creates.load(), 1);
  EXPECT_EQ(kl::nt::fileObject(f)->DeviceObject, device_);
  // The test driver does not clear this flag, so it has to be cleared for it after the entry.
  EXPECT_EQ(device_->Flags & DO_DEVICE_INITIALIZING, 0u);
  // A second link of the same name collides.
  UNICODE_STRING link, name;
  RtlInitUnicodeString(&link, u"\\??\\KLTEST0");
  RtlInitUnicodeString(&name, u"\\Device\\KlTest0");
  EXPECT_EQ(IoCreateSymbolicLink(&link, &name), STATUS_OBJECT_NAME_COLLISION);
}

TEST_F(IoManagerTest, CleanupAndCloseReachTheDriver) {
  auto* f = open();
  EXPECT_EQ(kl::nt::cleanupDevice(f), STATUS_SUCCESS);
  kl::nt::closeDevice(f);
  forget(f);
  EXPECT_EQ(ext(device_)->cleanups.load(), 1);
  EXPECT_EQ(ext(device_)->closes.load(), 1);
  EXPECT_EQ(device_->ReferenceCount, 0);
}

TEST_F(IoManagerTest, FailedCreateLeavesNoOpenFile) {
  ext(device_)->createStatus = STATUS_DEVICE_NOT_READY;
  auto r = kl::nt::openDevice("KlTest0", client());
  EXPECT_EQ(r.status, STATUS_DEVICE_NOT_READY);
  EXPECT_EQ(r.file, nullptr);
  EXPECT_EQ(device_->ReferenceCount, 0);
}

struct BufferCase {
  const char* what;
  ULONG code;
  std::vector<uint8_t> input;
  ULONG outputLength;
  NTSTATUS status;
  // What the driver claimed, reported unchanged even where fewer bytes come back: the second case
  // has information 6 but only 2 bytes of output.
  ULONG_PTR information;
  std::vector<uint8_t> output;
};

TEST_F(IoManagerTest, BufferedRequestsCopyBackMinOfInformationAndCapacityOnSuccessOnly) {
  const BufferCase cases[] = {
      {"output larger than input", kEcho, {1, 2, 3}, 8, STATUS_SUCCESS, 7, {3, 2, 1, 0, 0, 0, 0}},
      {"output smaller than information", kEcho, {1, 2, 3, 4, 5, 6}, 2, STATUS_SUCCESS, 6, {6, 5}},
      {"no output", kEcho, {9, 8}, 0, STATUS_SUCCESS, 2, {}},
      {"no buffers at all", kEcho, {}, 0, STATUS_SUCCESS, 0, {}},
      {"error status returns no bytes", kFail, {1, 2}, 16, STATUS_INVALID_PARAMETER, 10, {}},
      {"unknown code",
       CTL_CODE(0x8000, 0x8FF, METHOD_BUFFERED, FILE_ANY_ACCESS),
       {1},
       4,
       STATUS_NOT_IMPLEMENTED,
       0,
       {}},
  };
  auto* f = open();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Completion done;
    NTSTATUS returned = control(f, c.code, c.input, c.outputLength, done);
    ASSERT_TRUE(done.done()) << "a request completed in its dispatch has its result at once";
    EXPECT_EQ(returned, c.status);
    IoResult r = done.get();
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.information, c.information);
    EXPECT_EQ(r.output, c.output);
    EXPECT_FALSE(r.pendingReturned);
    if (c.code == kEcho) {
      EXPECT_TRUE(ext(device_)->tailWasZero.load());
    }
  }
}

TEST_F(IoManagerTest, PendingRequestCompletesLaterInTheCompletingThread) {
  auto* f = open();
  Completion queued;
  EXPECT_EQ(control(f, kQueue, {7}, 4, queued), STATUS_PENDING);
  EXPECT_FALSE(queued.done());
  EXPECT_EQ(kl::nt::outstandingRequests(f), 1u);
  std::thread other([&] {
    Completion c;
    EXPECT_EQ(control(f, kCompleteQueued, {}, 0, c), STATUS_SUCCESS);
  });
  other.join();
  ASSERT_TRUE(queued.done());
  IoResult r = queued.get();
  EXPECT_EQ(r.status, STATUS_SUCCESS);
  EXPECT_TRUE(r.pendingReturned);
  EXPECT_EQ(r.output, std::vector<uint8_t>{0x5A});
  EXPECT_EQ(queued.calls.load(), 1);
  EXPECT_EQ(kl::nt::outstandingRequests(f), 0u);
}

TEST_F(IoManagerTest, CompletionBeforeThePendingDispatchReturnsIsDeliveredAfterIt) {
  auto* f = open();
  Completion c;
  NTSTATUS returned = control(f, kCompleteElsewhere, {}, 8, c);
  ASSERT_TRUE(c.done());
  // The dispatch returned STATUS_PENDING, yet the caller gets the final status because the result
  // was already there; only pendingReturned shows the packet was marked.
  EXPECT_EQ(returned, STATUS_SUCCESS);
  IoResult r = c.get();
  EXPECT_TRUE(r.pendingReturned);
  EXPECT_EQ(std::string(r.output.begin(), r.output.end()), "late");
}

TEST_F(IoManagerTest, CancelRunsTheCancelRoutineOnceUnderTheCancelLock) {
  auto* f = open();
  Completion a, b;
  EXPECT_EQ(control(f, kQueue, {1}, 4, a), STATUS_PENDING);
  EXPECT_EQ(control(f, kQueue, {2}, 4, b), STATUS_PENDING);
  kl::nt::cancelFileIo(f);
  ASSERT_TRUE(a.done());
  ASSERT_TRUE(b.done());
  EXPECT_EQ(a.get().status, STATUS_CANCELLED);
  EXPECT_EQ(b.get().status, STATUS_CANCELLED);
  EXPECT_TRUE(a.get().output.empty());
  EXPECT_EQ(ext(device_)->cancelRuns.load(), 2);
  EXPECT_TRUE(ext(device_)->cancelLockHeldInRoutine.load());
  // Nothing left to cancel: the routine does not run again.
  kl::nt::cancelFileIo(f);
  kl::nt::cancelAllIo();
  EXPECT_EQ(ext(device_)->cancelRuns.load(), 2);
  EXPECT_EQ(a.calls.load(), 1);
  EXPECT_EQ(b.calls.load(), 1);
}

TEST_F(IoManagerTest, CancelReachesOnlyTheFileItNames) {
  auto* f1 = open();
  auto* f2 = open();
  Completion a, b;
  control(f1, kQueue, {1}, 0, a);
  control(f2, kQueue, {2}, 0, b);
  kl::nt::cancelFileIo(f1);
  EXPECT_TRUE(a.done());
  EXPECT_FALSE(b.done());
  // Closing the handle cancels the rest (cleanup).
  EXPECT_EQ(kl::nt::cleanupDevice(f2), STATUS_SUCCESS);
  EXPECT_TRUE(b.done());
  EXPECT_EQ(b.get().status, STATUS_CANCELLED);
}

TEST_F(IoManagerTest, CancelAndCompletionRaceCompletesExactlyOnce) {
  auto* f = open();
  for (int round = 0; round < 50; ++round) {
    Completion c;
    ASSERT_EQ(control(f, kQueue, {1}, 1, c), STATUS_PENDING);
    std::thread completer([&] {
      Completion x;
      // The status is ignored: when the cancel wins, the queue is empty and this gets
      // STATUS_NO_MORE_ENTRIES.
      control(f, kCompleteQueued, {}, 0, x);
    });
    kl::nt::cancelFileIo(f);
    completer.join();
    ASSERT_TRUE(c.done());
    EXPECT_EQ(c.calls.load(), 1);
    NTSTATUS s = c.get().status;
    EXPECT_TRUE(s == STATUS_SUCCESS || s == STATUS_CANCELLED) << s;
  }
  EXPECT_EQ(kl::nt::outstandingRequests(), 0u);
}

TEST_F(IoManagerTest, RequestsOfThreadsSharingAFileAreCancelledInArrivalOrder) {
  auto* f = open();
  constexpr int kThreads = 4, kEach = 4;
  // The threads take turns, one request each, so that arrival order is known
  // and interleaves them.
  std::mutex turn;
  std::condition_variable turnTaken;
  int arrived = 0;
  std::mutex orderMutex;
  std::vector<int> cancelled;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        std::unique_lock lock(turn);
        // Request number 6 belongs to thread 6 % 4 = 2 and is its second. Cancelling thread by
        // thread would give 0, 4, 8, 12 and so on, which the final comparison rejects.
        turnTaken.wait(lock, [&] { return arrived % kThreads == t; });
        const int mine = arrived;
        DeviceControlRequest req;
        req.ioControlCode = kQueue;
        req.client = client();
        auto done = [&, mine](IoResult&& r) {
          std::lock_guard order(orderMutex);
          // -1 matches no arrival number, so a request that ended in another way fails the
          // comparison.
          cancelled.push_back(r.status == STATUS_CANCELLED ? mine : -1);
        };
        // Sent while turn is held, so the number in mine agrees with the order in which requests
        // reach the driver.
        EXPECT_EQ(kl::nt::deviceControl(f, std::move(req), done), STATUS_PENDING);
        ++arrived;
        turnTaken.notify_all();
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(kl::nt::outstandingRequests(f), size_t(kThreads * kEach));
  kl::nt::cancelFileIo(f);
  std::vector<int> expected(size_t(kThreads) * kEach);
  for (int i = 0; i < kThreads * kEach; ++i) expected[size_t(i)] = i;
  std::lock_guard order(orderMutex);
  EXPECT_EQ(cancelled, expected);
  EXPECT_EQ(kl::nt::outstandingRequests(f), 0u);
}

TEST_F(IoManagerTest, CloseWaitsForTheLastOutstandingRequest) {
  auto* f = open();
  // Forgotten at once because the test closes f itself below. The later count is taken over all
  // files, as f must not be used after the close.
  forget(f);
  Completion queued;
  ASSERT_EQ(control(f, kQueue, {1}, 1, queued), STATUS_PENDING);
  kl::nt::closeDevice(f);  // without cleanup: the driver still holds the request
  EXPECT_EQ(ext(device_)->closes.load(), 0);
  EXPECT_EQ(kl::nt::outstandingRequests(), 1u);
  auto* other = open();
  Completion c;
  EXPECT_EQ(control(other, kCompleteQueued, {}, 0, c), STATUS_SUCCESS);
  ASSERT_TRUE(queued.done());
  EXPECT_EQ(queued.get().status, STATUS_SUCCESS);
  // The close may reach the driver after the completing call has returned, so the test waits for
  // it.
  EXPECT_TRUE(eventually([&] { return ext(device_)->closes.load() == 1; }));
}

TEST_F(IoManagerTest, DispatchRunsAsTheClientAndTheHostThreadRevertsAfterwards) {
  auto* f = open();
  Completion c;
  DeviceControlRequest req;
  req.ioControlCode = kIdentity;
  req.outputLength = 12;
  req.client = client(777);
  req.client.uid = 12345;
  kl::nt::deviceControl(f, std::move(req), c.callback());
  ASSERT_TRUE(c.done());
  auto out = c.get().output;
  ASSERT_EQ(out.size(), 12u);
  ULONG values[3];
  std::memcpy(values, out.data(), sizeof values);
  EXPECT_EQ(values[0], 777u);
  EXPECT_EQ(values[1], 12345u);
  EXPECT_EQ(values[2], 2u);
  // An impersonation left on the test's own thread would make later work run as the client.
  EXPECT_EQ(PsReferenceImpersonationToken(PsGetCurrentThread(), nullptr, nullptr, nullptr), nullptr);
}

struct ImpersonationContext {
  PACCESS_TOKEN token;
  ULONG seenUid = 0;
  bool revertedToHost = false;
};

// Runs on a system thread that starts without a client. It records the user seen while
// impersonating, then checks that reverting brings back the host's own process.
void impersonatingWorker(PVOID context) {
  auto* c = static_cast<ImpersonationContext*>(context);
  PsImpersonateClient(PsGetCurrentThread(), c->token, FALSE, FALSE, SecurityImpersonation);
  SECURITY_SUBJECT_CONTEXT s;
  SeCaptureSubjectContext(&s);
  c->seenUid = SeQuerySubjectContextToken(&s)->UserId;
  SeReleaseSubjectContext(&s);
  PsRevertToSelf();
  // A captured context is a snapshot, so the effect of the revert shows only in a new capture.
  SeCaptureSubjectContext(&s);
  c->revertedToHost = s.ClientToken == nullptr && s.PrimaryToken->ProcessId == static_cast<ULONG>(::getpid());
  SeReleaseSubjectContext(&s);
}

TEST_F(IoManagerTest, DriverThreadActsForTheClientOfARequestAndReverts) {
  auto* f = open();
  Completion c;
  DeviceControlRequest req;
  req.ioControlCode = kKeepToken;
  req.client = client(99);
  req.client.uid = 54321;
  kl::nt::deviceControl(f, std::move(req), c.callback());
  ASSERT_TRUE(c.done());
  ImpersonationContext ctx{ext(device_)->keptToken};
  ASSERT_NE(ctx.token, nullptr);
  HANDLE h;
  ASSERT_EQ(PsCreateSystemThread(&h, THREAD_ALL_ACCESS, nullptr, nullptr, nullptr, impersonatingWorker, &ctx),
            STATUS_SUCCESS);
  PVOID thread;
  // Waiting uses the thread object, so the handle can be closed first. The wait must end before
  // ctx goes out of scope, because the worker writes to it.
  ASSERT_EQ(ObReferenceObjectByHandle(h, 0, *PsThreadType, KernelMode, &thread, nullptr), STATUS_SUCCESS);
  ZwClose(h);
  KeWaitForSingleObject(thread, Executive, KernelMode, FALSE, nullptr);
  ObDereferenceObject(thread);
  // The token outlived its request through the driver's reference.
  EXPECT_EQ(ctx.seenUid, 54321u);
  EXPECT_TRUE(ctx.revertedToHost);
  ObDereferenceObject(ext(device_)->keptToken);
}

TEST_F(IoManagerTest, ClientHandleIsReferencedWithTheAccessItWasOpenedWith) {
  char path[] = "/tmp/kl_nt_handle_XXXXXX";
  int fd = ::mkstemp(path);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, "data", 4), 4);
  ::close(fd);
  auto* f = open();
  // Passes the descriptor under handle value 0x44, or no handle when passedFd is negative. The
  // value asked for is separate, so 0x48 tests a handle that was not passed.
  auto request = [&](ULONG value, ULONG access, int passedFd) {
    std::vector<uint8_t> in(8);
    std::memcpy(in.data(), &value, 4);
    std::memcpy(in.data() + 4, &access, 4);
    Completion c;
    std::vector<kl::nt::PassedHandle> handles;
    if (passedFd >= 0) handles.push_back({0x44, passedFd});
    control(f, kReadHandle, in, 4, c, std::move(handles));
    EXPECT_TRUE(c.done());
    return c.get();
  };
  IoResult ok = request(0x44, FILE_READ_DATA, ::open(path, O_RDONLY));
  EXPECT_EQ(ok.status, STATUS_SUCCESS);
  EXPECT_EQ(std::string(ok.output.begin(), ok.output.end()), "data");
  EXPECT_EQ(request(0x44, FILE_WRITE_DATA, ::open(path, O_RDONLY)).status, STATUS_ACCESS_DENIED);
  EXPECT_EQ(request(0x44, FILE_READ_DATA, ::open(path, O_WRONLY)).status, STATUS_ACCESS_DENIED);
  EXPECT_EQ(request(0x48, FILE_READ_DATA, ::open(path, O_RDONLY)).status, STATUS_INVALID_HANDLE);
  // The handle lives only as long as the request that passed it.
  EXPECT_EQ(request(0x44, FILE_READ_DATA, -1).status, STATUS_INVALID_HANDLE);
  // Descriptors that are not regular files are refused.
  EXPECT_EQ(request(0x44, FILE_READ_DATA, ::open("/dev/null", O_RDONLY)).status, STATUS_OBJECT_TYPE_MISMATCH);
  ::unlink(path);
}

TEST_F(IoManagerTest, ExclusiveDeviceAllowsOneOpenFile) {
  // Exclusivity is fixed when the device is created, so the fixture's driver is replaced by one
  // loaded with the flag set.
  kl::nt::unloadDriver(driver_);
  kl::nt::deleteDriverObject(driver_);
  exclusiveDevice = TRUE;
  driver_ = kl::nt::createDriverObject("KLTEST");
  ASSERT_EQ(kl::nt::callDriverEntry(driver_, testDriverEntry, "\\Registry\\Machine\\X"), STATUS_SUCCESS);
  // Reset so that drivers loaded by later tests are not exclusive.
  exclusiveDevice = FALSE;
  device_ = driver_->DeviceObject;
  auto* f = open();
  EXPECT_EQ(kl::nt::openDevice("KlTest0", client()).status, STATUS_ACCESS_DENIED);
  kl::nt::cleanupDevice(f);
  kl::nt::closeDevice(f);
  forget(f);
  // The limit is on files open at the same time: after the close the device can be opened again.
  EXPECT_NE(open(), nullptr);
}

TEST_F(IoManagerTest, UnloadCancelsOutstandingRequestsAndRefusesNewOnes) {
  auto* f = open();
  Completion c;
  control(f, kQueue, {}, 0, c);
  kl::nt::unloadDriver(driver_);
  EXPECT_TRUE(c.done());
  EXPECT_EQ(c.get().status, STATUS_CANCELLED);
  EXPECT_FALSE(kl::nt::win32DeviceExists("KlTest0"));
  Completion late;
  // The file is still open although its device is gone. The refusal is returned and also delivered
  // through the callback, so a caller waiting on either learns of it.
  EXPECT_EQ(control(f, kEcho, {1}, 1, late), STATUS_NO_SUCH_DEVICE);
  EXPECT_TRUE(late.done());
  {
    std::lock_guard lock(namesMutex_);
    EXPECT_EQ(nameEvents_.back(), "-KlTest0");
  }
}

}  // namespace
