/*
 * Turns DeviceIoControl, GetOverlappedResult and CancelIo into framed requests on socket
 * connections to a driver host. A request first finds its handle in a per-thread cache. On a
 * synchronous handle it is then sent and answered on the thread's own connection; on an overlapped
 * one it is entered in outstanding_, sent on the shared primary connection and finished by
 * whichever thread holds the reading turn. A failed exchange marks the file broken for good. Where
 * both locks are needed, readLock_ is taken before lock_.
 */
#include "device_io.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <thread>

#include "file_object.h"
#include "handle_table.h"
#include "thread_identity.h"
#include "win32/status_map.h"

namespace kl::win32 {
namespace {

constexpr LONG kStatusPending = 0x00000103;
constexpr LONG kStatusPipeBroken = LONG(0xC000014B);

void storeOverlapped(LPOVERLAPPED overlapped, ULONG_PTR status, ULONG_PTR bytes) {
  // Concurrent requests may share one record: plain atomic stores.
  __atomic_store_n(&overlapped->InternalHigh, bytes, __ATOMIC_RELAXED);
  // The release store comes last, so a thread that reads this status with acquire also sees the
  // byte count and the output copied before it.
  __atomic_store_n(&overlapped->Internal, status, __ATOMIC_RELEASE);
}

// The process's overlapped handles with receivers, and how many requests they
// have outstanding in all (a synchronous request looks no further when none).
std::mutex overlappedFilesLock;
std::vector<std::weak_ptr<DeviceFile>> overlappedFiles;
std::atomic<size_t> outstandingOverlapped{0};

// The device handles a thread has used, with its connections to the
// synchronous ones: a request finds its file and connection here without a
// lock and without touching anything another thread writes, for as long as
// the handle's generation says it is still the handle it was. Entries of
// closed handles go at the thread's next device call, and all at its end.
struct ThreadDevice {
  HANDLE handle = nullptr;
  uint64_t generation = 0;
  std::shared_ptr<DeviceFile> file;
  std::shared_ptr<DeviceConnection> connection;  // a synchronous handle's, once this thread has one
};

// Set once the thread's own ThreadDevices has been destroyed (a plain
// value, which outlives the thread's objects).
thread_local bool threadDevicesGone = false;

class ThreadDevices {
 public:
  ~ThreadDevices() {
    DWORD self = currentThreadId();
    // For the opening thread the connection is primary_, which is not in the file's map, so
    // forgetThread() finds nothing and leaves it open.
    for (auto& e : entries_)
      if (e.connection) e.file->forgetThread(self);
    threadDevicesGone = true;
  }

  // The entry of an open device handle, or nullptr (with the error for the
  // caller) when the handle names no device.
  ThreadDevice* find(HANDLE handle, DWORD& error) {
    for (auto& e : entries_) {
      if (e.handle != handle) continue;
      if (handleGeneration(handle) == e.generation) return &e;
      break;
    }
    // Reached on a miss or when the handle value has been reused, say cached with generation 3 and
    // now at 4. Purging drops this thread's references to closed files, which would otherwise stay
    // alive through the cache.
    std::erase_if(entries_, [](const ThreadDevice& e) { return handleGeneration(e.handle) != e.generation; });
    uint64_t generation = 0;
    auto object = lookupHandle(handle, &generation);
    if (!object || object->kind() != ObjectKind::Device) {
      // A regular file takes no device control requests.
      error = object && object->kind() == ObjectKind::File ? ERROR_INVALID_FUNCTION : ERROR_INVALID_HANDLE;
      return nullptr;
    }
    entries_.push_back({handle, generation, std::static_pointer_cast<DeviceFile>(std::move(object)), nullptr});
    // The pointer holds only until the next find(), which may erase entries or grow the vector.
    return &entries_.back();
  }

 private:
  std::vector<ThreadDevice> entries_;
};
thread_local ThreadDevices threadDevices;

// The device entries of the calling thread. A call after its own have gone
// (a library's destructor that sends from the exiting main thread, whose
// thread-local objects the exit destroyed first) gets entries for that call
// alone.
class CallDevices {
 public:
  CallDevices() {
    if (threadDevicesGone) local_.emplace();
  }
  ThreadDevices& get() { return local_ ? *local_ : threadDevices; }

 private:
  std::optional<ThreadDevices> local_;
};

// The calling thread's connection for a synchronous handle's requests.
DeviceConnection* syncConnection(ThreadDevice& device, DWORD& error) {
  // nullptr here is no failure and leaves error alone: an overlapped handle sends on its primary
  // connection. Callers therefore have to test overlapped() as well.
  if (device.file->overlapped()) return nullptr;
  if (!device.connection) device.connection = device.file->connectionForThisThread(error);
  return device.connection.get();
}

// Sets the outcome as the caller's result: TRUE on success, else the error.
BOOL finish(const IoOutcome& outcome, LPDWORD bytesReturned) {
  if (bytesReturned) *bytesReturned = outcome.bytes;
  // Error and warning statuses have the top bit set and are negative as a LONG. The byte count
  // above is stored for them too.
  if (outcome.status >= 0) return TRUE;
  SetLastError(RtlNtStatusToDosError(outcome.status));
  return FALSE;
}

// Sends a request; the handle values of passed descriptors follow its input bytes.
bool sendRequest(DeviceConnection& connection, const wire::FrameHeader& frame, const void* in, DWORD inSize,
                 const std::vector<uint32_t>& values, const std::vector<int>& fds) {
  if (values.empty()) return connection.send(frame, in, inSize);
  // With 10 input bytes and 2 values the payload is 18 bytes, the input first and then 4 bytes for
  // each value. The caller has computed frame.length by the same sum, so the two must change
  // together.
  std::vector<uint8_t> payload(inSize + values.size() * 4);
  if (inSize) std::memcpy(payload.data(), in, inSize);
  std::memcpy(payload.data() + inSize, values.data(), values.size() * 4);
  return connection.send(frame, payload.data(), payload.size(), fds.data(), fds.size());
}

// One buffer per thread, reused so that reading an answer need not allocate each time. Its content
// lasts only until the thread's next read: exchange() copies the output out before callSync()
// settles other files, which overwrites it.
std::vector<uint8_t>& threadLocalBody() {
  thread_local std::vector<uint8_t> body;
  return body;
}

}  // namespace

// hostPid_ is obtained through primary_, so primary_ must stay declared before it in the class;
// members are initialised in declaration order.
DeviceFile::DeviceFile(std::string path, bool overlapped, DWORD openerThread, wire::AttachPayload id,
                       std::shared_ptr<DeviceConnection> primary)
    : KernelObject(ObjectKind::Device),
      path_(std::move(path)),
      overlapped_(overlapped),
      openerThread_(openerThread),
      id_(id),
      primary_(std::move(primary)),
      hostPid_(primary_->hostPid()) {}

DeviceFile::~DeviceFile() = default;

// Needs a shared_ptr that already owns the object, so this cannot move into the constructor, where
// shared_from_this() throws.
void DeviceFile::startReceiver() {
  {
    std::lock_guard guard(overlappedFilesLock);
    std::erase_if(overlappedFiles, [](const std::weak_ptr<DeviceFile>& f) { return f.expired(); });
    overlappedFiles.push_back(weak_from_this());
  }
  // The detached thread's own reference keeps the file alive after its handle is closed, until
  // receive() returns, so late completions still find their requests.
  std::thread([self = shared_from_this()] { self->receive(); }).detach();
}

void DeviceFile::settleArrivedCompletions() {
  if (outstandingOverlapped.load(std::memory_order_acquire) == 0) return;
  std::vector<std::shared_ptr<DeviceFile>> busy;
  {
    std::lock_guard guard(overlappedFilesLock);
    for (const auto& weak : overlappedFiles)
      if (auto file = weak.lock(); file && file->outstandingCount_.load(std::memory_order_acquire) != 0)
        busy.push_back(std::move(file));
  }
  // Settled after overlappedFilesLock is released, because settle() may have to wait for a file's
  // reading turn. The strong references keep the files alive meanwhile.
  for (const auto& file : busy) file->settle();
}

void DeviceFile::settle() {
  // The result of takeArrived() is dropped: ending the file's requests is left to receive(), which
  // goes on to breakAll().
  std::lock_guard turn(readLock_);
  takeArrived();
}

// The counters move only when the map really changes. The process-wide one lets
// settleArrivedCompletions() return without a lock, and the file's own one tells it which files to
// visit.
void DeviceFile::addOutstanding(const std::shared_ptr<Request>& request) {
  // With lock_ held.
  if (outstanding_.emplace(request->id, request).second) {
    outstandingCount_.fetch_add(1, std::memory_order_release);
    outstandingOverlapped.fetch_add(1, std::memory_order_release);
  }
}

// The result tells who ends a request. After a failed send the caller completes it only on true,
// since on false another thread has already completed and removed it.
bool DeviceFile::eraseOutstanding(uint32_t id) {
  // With lock_ held.
  if (!outstanding_.erase(id)) return false;
  outstandingCount_.fetch_sub(1, std::memory_order_release);
  outstandingOverlapped.fetch_sub(1, std::memory_order_release);
  return true;
}

void DeviceFile::handleClosed() {
  // Set before lock_ is taken. A thread attaching meanwhile either has its connection in the map
  // before the loop below runs, or sees closed_ under lock_ and half-closes the connection itself.
  closed_ = true;
  // Half-close every connection: the host cleans the file up and still
  // delivers the completions of what was outstanding.
  std::lock_guard guard(lock_);
  primary_->finishSending();
  for (auto& [thread, connection] : threadConnections_) connection->finishSending();
}

void DeviceFile::forgetThread(DWORD threadId) {
  std::shared_ptr<DeviceConnection> connection;
  {
    std::lock_guard guard(lock_);
    auto it = threadConnections_.find(threadId);
    if (it == threadConnections_.end()) return;
    connection = std::move(it->second);
    threadConnections_.erase(it);
  }
  connection->finishSending();
}

std::shared_ptr<DeviceConnection> DeviceFile::connectionForThisThread(DWORD& error) {
  DWORD self = currentThreadId();
  if (self == openerThread_) return primary_;
  // The handshake waits for the host, so it runs before lock_ is taken; otherwise one slow attach
  // would hold up the close and other threads.
  auto connection = DeviceConnection::attach(path_, id_, hostPid_, error);
  if (!connection) {
    if (error == ERROR_FILE_NOT_FOUND) error = ERROR_BROKEN_PIPE;  // the host is gone
    return nullptr;
  }
  std::lock_guard guard(lock_);
  if (closed_) {
    connection->finishSending();
  } else {
    threadConnections_[self] = connection;
  }
  return connection;
}

bool DeviceFile::exchange(DeviceConnection& connection, const wire::FrameHeader& request, const void* in, DWORD inSize,
                          const std::vector<int>& fds, const std::vector<uint32_t>& values, void* out, DWORD outSize,
                          IoOutcome& outcome) {
  if (!sendRequest(connection, request, in, inSize, values, fds)) return false;
  wire::FrameHeader answer;
  std::vector<uint8_t>& body = threadLocalBody();
  for (;;) {
    if (connection.read(answer, body) != wire::FrameReader::kFrame) return false;
    // Skips a kPending frame and answers to other ids, so a request the driver pends keeps the
    // thread in read() until its final reply.
    if (answer.type != wire::kReply || answer.requestId != request.requestId) continue;
    // An answer of 64 bytes to a 16-byte buffer copies 16 and reports 16; the rest is discarded.
    size_t copied = std::min<size_t>(body.size(), outSize);
    if (copied && out) std::memcpy(out, body.data(), copied);
    outcome.status = LONG(answer.code);
    outcome.bytes = DWORD(copied);
    outcome.pendingReturned = answer.flags & wire::kFlagPendingReturned;
    return true;
  }
}

bool DeviceFile::callSync(DeviceConnection* connection, DWORD code, const void* in, DWORD inSize, void* out,
                          DWORD outSize, IoOutcome& outcome, DWORD& error) {
  if (broken_) {
    error = ERROR_BROKEN_PIPE;
    return false;
  }
  if (overlapped_) {
    // An overlapped handle without a record: issue it overlapped, then wait.
    OVERLAPPED local{};
    // The record can live on the stack because this branch returns only when the request has ended
    // or was never issued, so nothing writes to it afterwards.
    bool pending = false;
    if (!callOverlapped(code, in, inSize, out, outSize, &local, outcome, pending, error)) return false;
    bool complete = false;
    if (pending && !waitOverlapped(&local, true, complete, outcome)) {
      // Finished before the wait began: the record holds the result.
      outcome.status = LONG(ULONG(__atomic_load_n(&local.Internal, __ATOMIC_ACQUIRE)));
      outcome.bytes = DWORD(__atomic_load_n(&local.InternalHigh, __ATOMIC_RELAXED));
    }
    settleArrivedCompletions();
    return true;
  }
  std::vector<uint32_t> values;
  std::vector<int> fds;
  filesNamedIn(in, inSize, values, fds, wire::kMaxDescriptors);
  wire::FrameHeader request;
  request.type = wire::kIoctl;
  request.length = uint32_t(wire::kHeaderSize + inSize + values.size() * 4);
  request.requestId = connection->nextRequestId();
  request.code = code;
  request.arg0 = outSize;
  request.arg1 = currentThreadId();
  request.arg2 = uint32_t(fds.size());
  bool ok = exchange(*connection, request, in, inSize, fds, values, out, outSize, outcome);
  // The descriptors belong to this call and are closed whether or not the exchange worked.
  for (int fd : fds) close(fd);
  if (!ok) {
    // One thread's failed connection marks the whole file, so later requests from other threads
    // fail at the check above without being sent.
    broken_ = true;
    error = ERROR_BROKEN_PIPE;
    return false;
  }
  settleArrivedCompletions();
  return true;
}

bool DeviceFile::callOverlapped(DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize,
                                LPOVERLAPPED overlapped, IoOutcome& outcome, bool& pending, DWORD& error) {
  if (broken_) {
    error = ERROR_BROKEN_PIPE;
    return false;
  }
  auto request = std::make_shared<Request>();
  request->id = nextRequest_.fetch_add(1, std::memory_order_relaxed);
  request->out = out;
  request->outSize = outSize;
  request->overlapped = overlapped;
  if (overlapped->hEvent) {
    // The request keeps a reference to the event object, so completion can signal it without
    // looking up the handle again.
    request->event = lookupHandleAs<Event>(overlapped->hEvent, ObjectKind::Event);
    if (!request->event) {
      error = ERROR_INVALID_HANDLE;
      return false;
    }
    std::lock_guard guard(waitLock());
    request->event->signaled = false;  // the request starts with its event reset
  }
  // Stored before the frame is sent: afterwards it could overwrite the final status of a request
  // that has already completed.
  storeOverlapped(overlapped, ULONG_PTR(kStatusPending), 0);

  std::vector<uint32_t> values;
  std::vector<int> fds;
  filesNamedIn(in, inSize, values, fds, wire::kMaxDescriptors);
  wire::FrameHeader frame;
  frame.type = wire::kIoctl;
  frame.length = uint32_t(wire::kHeaderSize + inSize + values.size() * 4);
  frame.requestId = request->id;
  frame.code = code;
  frame.arg0 = outSize;
  frame.arg1 = currentThreadId();
  frame.arg2 = uint32_t(fds.size());
  {
    // Registered before sending, because takeArrived() drops an answer whose id is not in the map.
    // A fast reply would be lost and the wait below would not end.
    std::lock_guard guard(lock_);
    addOutstanding(request);
  }
  const bool sent = sendRequest(*primary_, frame, in, inSize, values, fds);
  for (int fd : fds) close(fd);
  std::unique_lock guard(lock_);
  if (!sent) {
    // The host is gone (the receiver may have finished the request already).
    if (eraseOutstanding(request->id)) complete(*request, kStatusPipeBroken, nullptr, 0, false);
    // Whoever completed the request, its outcome is filled in by now. The broken pipe is thus
    // handed back as the request's result, with true, and not as a failure to issue it.
    outcome = request->outcome;
    pending = false;
    return true;
  }
  // Woken by a kPending frame or by the completion, whichever comes first. The wait releases
  // lock_, which the thread taking in the answer needs.
  request->changed.wait(guard, [&] { return request->answered; });
  if (request->completed) {
    outcome = request->outcome;
    // A request that has completed by now is still reported as pending if its dispatch pended it.
    // The caller gets ERROR_IO_PENDING and fetches the result through GetOverlappedResult or the
    // event.
    pending = outcome.pendingReturned;
  } else {
    pending = true;
  }
  return true;
}

// The order is output, record, event: a thread that sees the final status or is woken by the event
// must find the data already in its buffer. A failed status copies nothing and reports 0 bytes.
void DeviceFile::complete(Request& request, LONG status, const uint8_t* data, size_t size, bool pendingReturned) {
  // Called by the receiver with lock_ held.
  size_t copied = status >= 0 ? std::min<size_t>(size, request.outSize) : 0;
  if (copied && request.out) std::memcpy(request.out, data, copied);
  request.outcome.status = status;
  request.outcome.bytes = DWORD(copied);
  // answered still has its old value here, so it must be read before it is set below. It is true
  // if a kPending frame came earlier, and the request then counts as pended whatever the reply's
  // flag says.
  request.outcome.pendingReturned = pendingReturned || request.answered;
  // The cast through ULONG prevents sign extension: 0xC000014B stays that value in a 64-bit field,
  // where a direct cast from LONG would give 0xFFFFFFFFC000014B.
  storeOverlapped(request.overlapped, ULONG_PTR(ULONG(status)), copied);
  request.completed = true;
  request.answered = true;
  if (request.event) signalEvent(*request.event);
  request.changed.notify_all();
}

void DeviceFile::breakAll() {
  broken_ = true;
  std::lock_guard guard(lock_);
  for (auto& [id, request] : outstanding_) complete(*request, kStatusPipeBroken, nullptr, 0, false);
  // Takes only this file's share off the process-wide count: with 3 requests here out of 5, it
  // goes to 2. The size has to be read before the map is cleared.
  outstandingOverlapped.fetch_sub(outstanding_.size(), std::memory_order_release);
  outstandingCount_.store(0, std::memory_order_release);
  outstanding_.clear();
}

void DeviceFile::receive() {
  // Waits for answers without the reading turn, so that a settling thread
  // can take them meanwhile.
  for (;;) {
    {
      std::lock_guard turn(readLock_);
      // Runs before the first poll and after each one, because frames already in the reader's
      // buffer would not make the socket readable again.
      if (!takeArrived()) break;
    }
    // A settling thread may have taken the answers by the time poll returns; takeArrived() then
    // finds nothing and the loop waits again.
    pollfd p{primary_->fd(), POLLIN, 0};
    while (poll(&p, 1, -1) < 0 && errno == EINTR) {
    }
  }
  breakAll();
}

bool DeviceFile::takeArrived() {
  wire::FrameHeader frame;
  std::vector<uint8_t>& body = threadLocalBody();
  // Reads only while a read would not block, so the reading turn is not held while waiting for the
  // host.
  while (primary_->readReady()) {
    if (primary_->read(frame, body) != wire::FrameReader::kFrame) return false;
    if (frame.type != wire::kPending && frame.type != wire::kReply) continue;
    std::lock_guard guard(lock_);
    auto it = outstanding_.find(frame.requestId);
    if (it == outstanding_.end()) continue;
    std::shared_ptr<Request> request = it->second;
    if (frame.type == wire::kPending) {
      request->answered = true;
      request->changed.notify_all();
      continue;
    }
    // Completing and erasing share one hold of lock_. waitOverlapped() therefore either finds the
    // request outstanding or can rely on the record holding its result.
    complete(*request, LONG(frame.code), body.data(), body.size(), frame.flags & wire::kFlagPendingReturned);
    eraseOutstanding(frame.requestId);
  }
  return true;
}

bool DeviceFile::waitOverlapped(LPOVERLAPPED overlapped, bool wait, bool& complete, IoOutcome& outcome) {
  std::unique_lock guard(lock_);
  std::shared_ptr<Request> latest;
  // Ids rise with each request, so walking the map backwards meets the newest first: if requests 4
  // and 7 share a record, 7 is chosen.
  for (auto it = outstanding_.rbegin(); it != outstanding_.rend(); ++it)
    if (it->second->overlapped == overlapped) {
      latest = it->second;
      break;
    }
  if (!latest) return false;
  // The wait releases lock_, and the map entry is erased when the request ends; latest keeps the
  // Request and its condition variable alive through that.
  if (wait) latest->changed.wait(guard, [&] { return latest->completed; });
  complete = latest->completed;
  if (complete) outcome = latest->outcome;
  return true;
}

bool DeviceFile::cancel(DeviceConnection* connection, DWORD& error) {
  if (broken_) {
    error = ERROR_BROKEN_PIPE;
    return false;
  }
  wire::FrameHeader frame;
  frame.type = wire::kCancel;
  frame.arg1 = currentThreadId();
  if (overlapped_) {
    frame.requestId = nextRequest_.fetch_add(1, std::memory_order_relaxed);
    // Answered like a request; the cancelled ones complete through the receiver.
    OVERLAPPED local{};
    // The cancel is entered as an outstanding request of its own, with no output buffer or event,
    // so its answer takes the same path as the others.
    auto request = std::make_shared<Request>();
    request->id = frame.requestId;
    request->overlapped = &local;
    {
      std::lock_guard guard(lock_);
      addOutstanding(request);
    }
    bool sent = primary_->send(frame, nullptr, 0);
    std::unique_lock guard(lock_);
    if (!sent && eraseOutstanding(request->id)) complete(*request, kStatusPipeBroken, nullptr, 0, false);
    // Waits for completed and not just answered, because complete() writes to local, which is gone
    // once this function returns.
    request->changed.wait(guard, [&] { return request->completed; });
    if (request->outcome.status < 0) {
      error = RtlNtStatusToDosError(request->outcome.status);
      return false;
    }
    return true;
  }
  frame.requestId = connection->nextRequestId();
  IoOutcome outcome;
  if (!exchange(*connection, frame, nullptr, 0, {}, {}, nullptr, 0, outcome)) {
    broken_ = true;
    error = ERROR_BROKEN_PIPE;
    return false;
  }
  return true;
}

HANDLE openDevice(const char* name, DWORD access, DWORD flags) {
  std::string path = wire::deviceSocketPath(name);
  if (path.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  const bool overlapped = flags & FILE_FLAG_OVERLAPPED;
  wire::AttachPayload id;
  DWORD error = ERROR_SUCCESS;
  auto primary = DeviceConnection::open(path, overlapped, access, id, error);
  if (!primary) {
    SetLastError(error);
    return INVALID_HANDLE_VALUE;
  }
  auto file = std::make_shared<DeviceFile>(path, overlapped, currentThreadId(), id, primary);
  if (overlapped) file->startReceiver();
  HANDLE handle = insertHandle(file);
  if (!handle) {
    // The receiver of an overlapped file holds a reference of its own, so dropping this one would
    // not end the connection. The half-close tells the host that no more requests follow.
    file->handleClosed();
    SetLastError(ERROR_TOO_MANY_OPEN_FILES);
    return INVALID_HANDLE_VALUE;
  }
  return handle;
}

}  // namespace kl::win32

using namespace kl::win32;

extern "C" BOOL DeviceIoControl(HANDLE device, DWORD ioControlCode, LPVOID inBuffer, DWORD inBufferSize,
                                LPVOID outBuffer, DWORD outBufferSize, LPDWORD bytesReturned, LPOVERLAPPED overlapped) {
  DWORD error = ERROR_SUCCESS;
  // Has to outlive entry and file, which point into it. The cached reference also keeps the file
  // alive if another thread closes the handle during the call.
  CallDevices devices;
  ThreadDevice* entry = devices.get().find(device, error);
  if (!entry) {
    SetLastError(error);
    return FALSE;
  }
  DeviceFile* file = entry->file.get();
  if ((inBufferSize && !inBuffer) || (outBufferSize && !outBuffer) || inBufferSize > kl::wire::kMaxPayload ||
      outBufferSize > kl::wire::kMaxPayload) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  IoOutcome outcome;
  // An overlapped handle without a record falls through to callSync(), which supplies one and
  // waits. While a request is pending, bytesReturned is left untouched.
  if (file->overlapped() && overlapped) {
    bool pending = false;
    if (!file->callOverlapped(ioControlCode, inBuffer, inBufferSize, outBuffer, outBufferSize, overlapped, outcome,
                              pending, error)) {
      SetLastError(error);
      return FALSE;
    }
    if (pending) {
      SetLastError(ERROR_IO_PENDING);
      return FALSE;
    }
    return finish(outcome, bytesReturned);
  }
  DeviceConnection* connection = syncConnection(*entry, error);
  if ((!connection && !file->overlapped()) ||
      !file->callSync(connection, ioControlCode, inBuffer, inBufferSize, outBuffer, outBufferSize, outcome, error)) {
    if (bytesReturned) *bytesReturned = 0;
    SetLastError(error);
    return FALSE;
  }
  // Only a synchronous handle gets here with a record. It is filled in after the fact, event last,
  // so that GetOverlappedResult finds a finished request.
  if (overlapped) {
    storeOverlapped(overlapped, ULONG_PTR(ULONG(outcome.status)), outcome.bytes);
    if (overlapped->hEvent) SetEvent(overlapped->hEvent);
  }
  return finish(outcome, bytesReturned);
}

extern "C" BOOL GetOverlappedResult(HANDLE handle, LPOVERLAPPED overlapped, LPDWORD bytesTransferred, BOOL wait) {
  // Looked up directly and not through the thread's cache, since no connection is needed and
  // regular files are accepted too.
  auto object = lookupHandle(handle);
  if (!object || (object->kind() != ObjectKind::Device && object->kind() != ObjectKind::File)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!overlapped) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  IoOutcome outcome;
  if (object->kind() == ObjectKind::Device) {
    bool complete = false;
    auto file = std::static_pointer_cast<DeviceFile>(object);
    if (file->waitOverlapped(overlapped, wait != FALSE, complete, outcome)) {
      if (!complete) {
        SetLastError(ERROR_IO_INCOMPLETE);
        return FALSE;
      }
      return finish(outcome, bytesTransferred);
    }
  }
  // Finished earlier (or a file, which finishes at once): the record holds the result.
  ULONG_PTR status = __atomic_load_n(&overlapped->Internal, __ATOMIC_ACQUIRE);
  if (LONG(ULONG(status)) == kStatusPending) {
    SetLastError(ERROR_IO_INCOMPLETE);
    return FALSE;
  }
  outcome.status = LONG(ULONG(status));
  outcome.bytes = DWORD(__atomic_load_n(&overlapped->InternalHigh, __ATOMIC_RELAXED));
  // Mapped here to ERROR_HANDLE_EOF, with the byte count still stored, without going through
  // finish().
  if (outcome.status == LONG(0xC0000011)) {
    if (bytesTransferred) *bytesTransferred = outcome.bytes;
    SetLastError(ERROR_HANDLE_EOF);
    return FALSE;
  }
  return finish(outcome, bytesTransferred);
}

extern "C" BOOL CancelIo(HANDLE handle) {
  DWORD error = ERROR_SUCCESS;
  CallDevices devices;
  ThreadDevice* entry = devices.get().find(handle, error);
  if (!entry) {
    if (error == ERROR_INVALID_FUNCTION) return TRUE;  // a file: its requests finish at once
    SetLastError(error);
    return FALSE;
  }
  DeviceConnection* connection = syncConnection(*entry, error);
  // A null connection is an error only on a synchronous handle, where syncConnection() has set the
  // code.
  if ((!connection && !entry->file->overlapped()) || !entry->file->cancel(connection, error)) {
    SetLastError(error);
    return FALSE;
  }
  return TRUE;
}
