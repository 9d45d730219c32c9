// The I/O manager's host side: opening devices, device control requests,
// cancellation, cleanup and close.
#include <pthread.h>
#include <algorithm>
#include <cstring>

#include "check.h"
#include "io_manager_parts.h"

namespace kl::nt {
namespace {

using namespace detail;
using kl::ZeroPages;

// The caller owns the returned reference: deviceControl() drops it once the request exists, and an
// open file keeps it until releaseFile().
PKL_CLIENT_TOKEN tokenFor(const ClientIdentity& client) {
  return createToken(client.pid, client.uid, client.gid, client.groups);
}

// Undoes what openDevice() set up, so the file must already be listed and counted. The device may
// be freed by the reaping and must not be touched after it.
void releaseFile(DeviceFile* f) {
  {
    std::lock_guard lock(ioLock());
    std::erase(allFilesLocked(), f);
    --f->device->ReferenceCount;
    reapDeviceLocked(f->device);
  }
  dereferenceObject(f->body);
  dereferenceObject(f->token);
  delete f;
}

// Waits for the driver to complete the request, and runs it under the opener's token.
NTSTATUS sendFileRequest(DeviceFile* f, UCHAR major) { return dispatchAndWait(newIrp(f->device, f, major, f->token)); }

}  // namespace

OpenResult openDevice(const std::string& win32Name, const ClientIdentity& client) {
  auto* f = new DeviceFile;
  {
    // Lookup, checks and counting share one hold of the lock, so two opens of an exclusive device
    // cannot both see a count of 0.
    std::lock_guard lock(ioLock());
    PDEVICE_OBJECT device = findWin32DeviceLocked(win32Name);
    if (!device) {
      // A plain delete is right on these early exits: the file is not yet listed or counted, which
      // releaseFile() would try to undo.
      delete f;
      return {STATUS_OBJECT_NAME_NOT_FOUND, nullptr};
    }
    if (driverBlock(device->DriverObject)->unloading()) {
      delete f;
      return {STATUS_NO_SUCH_DEVICE, nullptr};
    }
    if (deviceBlock(device)->exclusive && device->ReferenceCount > 0) {
      delete f;
      return {STATUS_ACCESS_DENIED, nullptr};
    }
    // The count keeps a deleted device from being reaped while the create request runs.
    ++device->ReferenceCount;
    f->device = device;
    allFilesLocked().push_back(f);
  }
  f->token = tokenFor(client);
  f->body = createObject<FileObjectBody>(ObjectKind::File);
  FILE_OBJECT& fo = f->body->fo;
  fo.Type = 5;
  fo.Size = sizeof(FILE_OBJECT);
  fo.DeviceObject = f->device;
  fo.ReadAccess = fo.WriteAccess = TRUE;
  fo.SharedRead = fo.SharedWrite = TRUE;
  NTSTATUS status = sendFileRequest(f, IRP_MJ_CREATE);
  if (!NT_SUCCESS(status)) {
    // A refused create is undone without sending a cleanup or close request.
    releaseFile(f);
    return {status, nullptr};
  }
  return {status, f};
}

NTSTATUS cleanupDevice(DeviceFile* file) {
  cancelFileIo(file);
  return sendFileRequest(file, IRP_MJ_CLEANUP);
}

void closeDevice(DeviceFile* file) {
  // If requests are outstanding, the removal of the last one leads to the close instead. Either
  // way the caller must not use the file afterwards.
  if (file->outstanding.requestClose()) detail::finishClose(file);
}

PFILE_OBJECT fileObject(DeviceFile* file) { return &file->body->fo; }

size_t systemBufferBytes(size_t input, size_t outputLength) {
  // Guards the unsigned subtraction: with input 100 and output 50 the tail is 0 and the result
  // 100.
  const size_t tail = outputLength > input ? outputLength - input : 0;
  return input + std::min(tail, kPagedTailFrom);
}

NTSTATUS deviceControl(DeviceFile* file, DeviceControlRequest&& request, IoCompletion done) {
  IrpBlock* b;
  if (request.token) {
    b = newIrp(file->device, file, IRP_MJ_DEVICE_CONTROL, request.token);
  } else {
    PKL_CLIENT_TOKEN token = tokenFor(request.client);
    b = newIrp(file->device, file, IRP_MJ_DEVICE_CONTROL, token);
    dereferenceObject(token);  // the request holds it
  }
  const size_t inputLength = request.inputPages ? request.inputPages.size() : request.input.size();
  // Input and output share one buffer, so it is as long as the larger: 16 bytes in and 64 out give
  // 64, the last 48 zero.
  const size_t size = std::max<size_t>(inputLength, request.outputLength);
  // The input becomes the system buffer, its tail zeroed; a large tail is
  // zero pages, which a client's claim of output alone does not make cost,
  // and so is a large input that came in pages.
  bool buffered = true;
  if (request.inputPages) {
    b->pages = std::move(request.inputPages);
    buffered = b->pages.grow(size);
  } else if (size - inputLength >= kPagedTailFrom) {
    b->pages = ZeroPages(size);
    buffered = bool(b->pages);
    if (buffered && inputLength) std::memcpy(b->pages.data(), request.input.data(), inputLength);
  } else {
    b->buffer = std::move(request.input);
    b->buffer.resize(size, 0);
  }
  // Taken only after the buffer has its final size, since growing it can move the data. With
  // neither input nor output the pointer is null.
  b->irp.AssociatedIrp.SystemBuffer = b->pages ? b->pages.data() : size ? b->buffer.data() : nullptr;
  b->outputLength = request.outputLength;
  auto& p = b->stack.Parameters.DeviceIoControl;
  p.OutputBufferLength = request.outputLength;
  p.InputBufferLength = static_cast<ULONG>(inputLength);
  p.IoControlCode = request.ioControlCode;
  b->done = std::move(done);
  b->passed = enterPassedHandles(b->clientPid, std::move(request.handles));
  b->tracked = true;
  b->issuer = request.issuer;
  // Once listed, the request can be found by a canceller on another thread, so its fields are
  // filled in before this.
  file->outstanding.add(b);
  // A request of an issuer that has ended arrives cancelled (the issuer's
  // cancel either found it above or is seen here).
  if (!buffered) {
    // No pages to be had: refused, never made up out of the heap.
    b->irp.IoStatus.Status = STATUS_INSUFFICIENT_RESOURCES;
    b->irp.IoStatus.Information = 0;
    // The request is already listed, so it is ended by completing it, without the driver being
    // called.
    IoCompleteRequest(&b->irp, IO_NO_INCREMENT);
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  if (b->issuer && b->issuer->ended.load()) {
    KIRQL irql;
    IoAcquireCancelSpinLock(&irql);
    // The driver has not seen this request yet, so setting the flag is enough; it finds Cancel
    // already TRUE when called.
    b->irp.Cancel = TRUE;
    IoReleaseCancelSpinLock(irql);
  }
  return dispatchRequest(b);
}

void cancelFileIo(DeviceFile* file) {
  std::vector<IrpBlock*> blocks;
  // Collecting takes a reference on each request, so one that completes meanwhile stays valid
  // until cancelCollected() drops it.
  file->outstanding.collect(blocks);
  cancelCollected(blocks);
}

void cancelIssuerIo(DeviceFile* file, RequestIssuer* issuer) {
  // Set before the requests are collected, while deviceControl() lists its request before reading
  // the flag. Swapping either order would let a request slip through uncancelled.
  issuer->ended.store(true);
  std::vector<IrpBlock*> blocks;
  file->outstanding.collect(blocks, issuer);
  cancelCollected(blocks);
}

void cancelAllIo() {
  std::vector<IrpBlock*> blocks;
  {
    std::lock_guard lock(ioLock());
    blocks = collectOutstandingLocked([](DeviceFile*) { return true; });
  }
  // Runs after the io lock is released: cancelling can complete a file's last request and so lead
  // to releaseFile(), which takes that lock.
  cancelCollected(blocks);
}

size_t outstandingRequests(DeviceFile* file) { return file->outstanding.size(); }

size_t outstandingRequests() {
  // Holding the lock keeps the listed files alive during the sum, as releaseFile() needs it to
  // unlist one.
  std::lock_guard lock(ioLock());
  size_t n = 0;
  for (DeviceFile* f : allFilesLocked()) n += f->outstanding.size();
  return n;
}

}  // namespace kl::nt

namespace kl::nt::detail {

void finishClose(DeviceFile* file) {
  pthread_setname_np(pthread_self(), "kl-close");
  // The driver's status is ignored: the file is freed even if it fails the close.
  sendFileRequest(file, IRP_MJ_CLOSE);
  releaseFile(file);
}

}  // namespace kl::nt::detail
