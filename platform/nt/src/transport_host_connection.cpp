#include "transport_host_connection.h"

#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "transport_host_pool.h"
#include "transport_host_rules.h"

namespace kl::nt::transport {
namespace {

// Open files by the name their attach frames use.
std::mutex filesLock;
std::map<uint64_t, std::weak_ptr<HostFile>>& files() {
  static auto* f = new std::map<uint64_t, std::weak_ptr<HostFile>>;
  return *f;
}
uint64_t nextFileId = 1;

std::mutex deadlineLock;
std::chrono::steady_clock::time_point stopDeadline = std::chrono::steady_clock::time_point::max();

std::chrono::steady_clock::time_point waitDeadline() {
  std::lock_guard guard(deadlineLock);
  return stopDeadline;
}

uint64_t randomSecret() {
  uint64_t value = 0;
  while (getrandom(&value, sizeof value, 0) != sizeof value) {
  }
  return value;
}

// Client threads of one overlapped connection whose requests run at once;
// the others' wait for a turn.
constexpr size_t kMaxLanesRunning = 16;
// Refusals sent together at most.
constexpr size_t kRefusalsAtOnce = 2048;

}  // namespace

HostFile::HostFile(DeviceFile* file, uint32_t ownerPid) : file_(file), ownerPid_(ownerPid) {
  name_.secret = randomSecret();
  std::lock_guard guard(filesLock);
  name_.fileId = nextFileId++;
}

HostFile::~HostFile() {
  {
    std::lock_guard guard(filesLock);
    files().erase(name_.fileId);
  }
  closeDevice(file_);
}

void HostFile::connectionJoined() {
  std::lock_guard guard(lock_);
  ++connections_;
}

void HostFile::connectionLeft() {
  {
    std::lock_guard guard(lock_);
    if (--connections_ > 0 || cleanedUp_) return;
    cleanedUp_ = true;
  }
  cleanupDevice(file_);
}

std::shared_ptr<HostFile> HostFile::find(const wire::AttachPayload& name, uint32_t pid) {
  std::lock_guard guard(filesLock);
  auto it = files().find(name.fileId);
  if (it == files().end()) return nullptr;
  auto file = it->second.lock();
  if (!file || file->name_.secret != name.secret || file->ownerPid_ != pid) return nullptr;
  std::lock_guard fileGuard(file->lock_);
  if (file->cleanedUp_) return nullptr;
  return file;
}

Connection::Connection(int fd, ClientIdentity peer, std::string device, const TransportLimits& limits)
    : fd_(fd),
      peer_(std::move(peer)),
      budget_(std::make_shared<RequestBudget>(limits, peer_.pid)),
      socket_(std::make_shared<HostSocket>(fd, budget_)),
      reader_(fd, true, budget_.get()),
      device_(std::move(device)) {}

Connection::~Connection() {
  if (token_) ObDereferenceObject(token_);
}

void Connection::setStopDeadline(std::chrono::steady_clock::time_point deadline) {
  std::lock_guard guard(deadlineLock);
  stopDeadline = deadline;
}

void Connection::refuse(const wire::FrameHeader& first, NTSTATUS status) {
  wire::FrameHeader answer;
  answer.type = wire::kOpened;
  answer.requestId = first.requestId;
  answer.code = uint32_t(status);
  socket_->post(answer, nullptr, 0);
  socket_->abort();
}

void Connection::peerGone() {
  peerWatched_.store(true, std::memory_order_release);
  // Under the file's lock: the connection's own thread alone closes it.
  std::lock_guard guard(fileLock_);
  if (file_) {
    cancelIssuerIo(file_->file(), &issuer_);
  } else {
    issuer_.ended.store(true);
  }
}

bool Connection::handshake(const wire::FrameHeader& header, const std::vector<uint8_t>& payload) {
  wire::FrameHeader answer;
  answer.type = wire::kOpened;
  answer.requestId = header.requestId;

  if (header.type == wire::kOpen && payload.empty()) {
    if (!accessAllowed(accessRuleFor(device_), peer_)) {
      answer.code = uint32_t(STATUS_ACCESS_DENIED);
      socket_->post(answer, nullptr, 0);
      return false;
    }
    OpenResult opened = openDevice(device_, peer_);
    if (!NT_SUCCESS(opened.status)) {
      answer.code = uint32_t(opened.status);
      socket_->post(answer, nullptr, 0);
      return false;
    }
    overlapped_ = header.flags & wire::kFlagOverlapped;
    auto file = std::make_shared<HostFile>(opened.file, peer_.pid);
    {
      std::lock_guard guard(filesLock);
      files()[file->name().fileId] = file;
    }
    {
      std::lock_guard guard(fileLock_);
      file_ = std::move(file);
    }
    file_->connectionJoined();
    token_ = createClientToken(peer_);
    answer.code = uint32_t(STATUS_SUCCESS);
    answer.length = wire::kHeaderSize + sizeof(wire::AttachPayload);
    return socket_->post(answer, &file_->name(), sizeof(wire::AttachPayload));
  }
  if (header.type == wire::kAttach && payload.size() == sizeof(wire::AttachPayload)) {
    wire::AttachPayload name;
    std::memcpy(&name, payload.data(), sizeof name);
    auto file = HostFile::find(name, peer_.pid);
    {
      std::lock_guard guard(fileLock_);
      file_ = std::move(file);
    }
    if (!file_) {
      answer.code = uint32_t(STATUS_ACCESS_DENIED);
      socket_->post(answer, nullptr, 0);
      return false;
    }
    file_->connectionJoined();
    token_ = createClientToken(peer_);
    answer.code = uint32_t(STATUS_SUCCESS);
    return socket_->post(answer, nullptr, 0);
  }
  return false;  // anything else first ends the connection
}

void Connection::run(const wire::FrameHeader& first, const std::vector<uint8_t>& payload) {
  if (!handshake(first, payload)) {
    socket_->abort();
    return;
  }
  for (;;) {
    // Refusals go out together, before the reader waits or anything else of
    // this thread's is answered.
    if (!refusals_.empty() && (refusals_.size() >= kRefusalsAtOnce * wire::kHeaderSize || !reader_.ready()))
      sendRefusals();
    Task task;
    const auto read = reader_.next(task.header, task.payload, task.fds);
    const auto& h = task.header;
    if (read == wire::FrameReader::kRefused && h.type == wire::kIoctl) {
      // A large request past what the client may hold: refused whole, as it
      // ends.
      refuseRequest(h.requestId);
      continue;
    }
    if (read != wire::FrameReader::kFrame) break;
    const size_t held = task.payload.paged() ? task.payload.size() : 0;  // taken by the reader
    bool valid = false;
    if (h.type == wire::kIoctl) {
      valid = h.arg0 <= wire::kMaxPayload && task.payload.size() >= size_t(h.arg2) * 4;
    } else if (h.type == wire::kCancel) {
      valid = task.payload.empty();
    }
    if (!valid) {
      budget_->give(held);
      break;  // a malformed frame ends this connection only
    }
    bool taken;
    if (h.type == wire::kIoctl) {
      const size_t input = task.payload.size() - size_t(h.arg2) * 4;
      task.cost.bytes = uint32_t(std::max(task.payload.size(), systemBufferBytes(input, h.arg0)) + kTaskBytes);
      task.cost.descriptors = uint32_t(task.fds.size());
      taken = budget_->takeRequest(task.cost, held);
    } else {
      // A cancel waits its turn as a request does, so it is counted too.
      taken = budget_->takeCancel();
    }
    if (!taken) {
      // Past a limit: this request alone is refused (its descriptors close with it).
      refuseRequest(h.requestId);
      continue;
    }
    sendRefusals();
    if (overlapped_) {
      route(std::move(task));
    } else {
      execute(task);
    }
  }
  sendRefusals();
  finish();
}

void Connection::refuseRequest(uint32_t requestId) {
  wire::FrameHeader answer;
  answer.type = wire::kReply;
  answer.requestId = requestId;
  answer.code = uint32_t(STATUS_INSUFFICIENT_RESOURCES);
  const auto* bytes = reinterpret_cast<const uint8_t*>(&answer);
  refusals_.insert(refusals_.end(), bytes, bytes + sizeof answer);
}

void Connection::sendRefusals() {
  if (refusals_.empty()) return;
  socket_->postFrames(refusals_.data(), refusals_.size());
  refusals_.clear();
}

void Connection::route(Task&& task) {
  const uint32_t thread = task.header.arg1;
  {
    std::lock_guard guard(lock_);
    Lane& lane = lanes_[thread];
    lane.tasks.push_back(std::move(task));
    if (lane.running || lanesRunning_ >= kMaxLanesRunning) return;  // a running job takes it in turn
    lane.running = true;
    ++lanesRunning_;
  }
  if (!WorkPool::instance().post(peer_.pid, [this, thread] { drain(thread); })) drain(thread);  // no thread to be had
}

void Connection::drain(uint32_t thread) {
  std::unique_lock guard(lock_);
  for (;;) {
    auto lane = lanes_.find(thread);
    if (lane->second.tasks.empty()) {
      lanes_.erase(lane);
      // A lane waiting for its turn takes this job on.
      auto next = std::find_if(lanes_.begin(), lanes_.end(),
                               [](const auto& l) { return !l.second.running && !l.second.tasks.empty(); });
      if (next == lanes_.end()) {
        if (--lanesRunning_ == 0) lanesDone_.notify_all();
        return;
      }
      next->second.running = true;
      thread = next->first;
      continue;
    }
    Task task = std::move(lane->second.tasks.front());
    lane->second.tasks.pop_front();
    const bool stopping = stopping_;
    guard.unlock();
    if (stopping) {
      // The client is gone: what it queued and the driver never saw is cancelled.
      if (task.header.type == wire::kCancel) {
        budget_->giveCancel();
      } else {
        budget_->giveRequest(task.cost);
      }
      reply(task.header.requestId, STATUS_CANCELLED, nullptr, false);
    } else {
      execute(task);
    }
    guard.lock();
  }
}

void Connection::stopLanes() {
  std::unique_lock guard(lock_);
  stopping_ = true;
  lanesDone_.wait(guard, [&] { return lanesRunning_ == 0; });
}

void Connection::execute(Task& task) {
  if (task.header.type == wire::kCancel) {
    cancelFileIo(file_->file());
    budget_->giveCancel();
    reply(task.header.requestId, STATUS_SUCCESS, nullptr, false);
    return;
  }
  executeIoctl(task);
}

void Connection::executeIoctl(Task& task) {
  const auto& h = task.header;
  DeviceControlRequest request;
  request.ioControlCode = h.code;
  const size_t inputSize = task.payload.size() - size_t(h.arg2) * 4;
  request.outputLength = h.arg0;
  request.token = token_;
  request.issuer = &issuer_;
  const std::vector<int> fds = task.fds.release();  // the I/O manager owns them now
  for (uint32_t i = 0; i < h.arg2; ++i) {
    PassedHandle passed;
    std::memcpy(&passed.value, task.payload.data() + inputSize + size_t(i) * 4, 4);
    passed.fd = fds[i];
    request.handles.push_back(passed);
  }
  task.payload.truncate(inputSize);  // the handle values are not input
  if (task.payload.paged()) {
    request.inputPages = task.payload.takePages();
  } else {
    request.input = task.payload.takeVector();
  }

  std::shared_ptr<ReplyState> state = overlapped_ ? std::make_shared<ReplyState>() : nullptr;
  {
    std::lock_guard guard(lock_);
    ++inflight_;
  }
  const uint32_t id = h.requestId;
  const RequestCost cost = task.cost;
  IoCompletion done;
  if (state) {
    done = [this, id, cost, state](IoResult&& result) { completed(id, cost, state, std::move(result)); };
  } else {
    done = [this, id, cost](IoResult&& result) {
      completed(id, cost, nullptr, std::move(result));
    };  // held in place, no allocation
  }
  NTSTATUS status = deviceControl(file_->file(), std::move(request), std::move(done));
  if (status == STATUS_PENDING && state) {
    // An overlapped caller learns at once that its request is pending,
    // unless the completion has already gone out.
    std::lock_guard guard(socket_->lock());
    if (!state->completed) {
      wire::FrameHeader pending;
      pending.type = wire::kPending;
      pending.requestId = id;
      socket_->postLocked(pending, nullptr, 0);
    }
  }
}

void Connection::reply(uint32_t requestId, NTSTATUS status, const std::vector<uint8_t>* output, bool pendingReturned) {
  wire::FrameHeader answer;
  answer.type = wire::kReply;
  answer.requestId = requestId;
  answer.code = uint32_t(status);
  const size_t size = output ? output->size() : 0;
  answer.arg0 = uint32_t(size);
  answer.length = uint32_t(wire::kHeaderSize + size);
  answer.flags = pendingReturned ? wire::kFlagPendingReturned : 0;
  socket_->post(answer, size ? output->data() : nullptr, size);
}

void Connection::completed(uint32_t requestId, RequestCost cost, const std::shared_ptr<ReplyState>& state,
                           IoResult&& result) {
  // Runs in the completing thread (possibly the DPC thread): it only posts.
  // The share goes back before the answer, so the client's next request
  // finds it free.
  budget_->giveRequest(cost);
  const std::vector<uint8_t>* output = NT_ERROR(result.status) ? nullptr : &result.output;
  if (state) {
    std::lock_guard guard(socket_->lock());
    state->completed = true;
    wire::FrameHeader answer;
    answer.type = wire::kReply;
    answer.requestId = requestId;
    answer.code = uint32_t(result.status);
    const size_t size = output ? output->size() : 0;
    answer.arg0 = uint32_t(result.information);
    answer.length = uint32_t(wire::kHeaderSize + size);
    answer.flags = result.pendingReturned ? wire::kFlagPendingReturned : 0;
    socket_->postLocked(answer, size ? output->data() : nullptr, size);
  } else {
    reply(requestId, result.status, output, result.pendingReturned);
  }
  std::lock_guard guard(lock_);
  if (--inflight_ == 0) idle_.notify_all();
}

void Connection::finish() {
  // The peer sends no more: its requests still outstanding are cancelled
  // (those its workers hold in a dispatch too), as NT cancels a thread's
  // requests when it ends; their completions still go out.
  if (file_) cancelIssuerIo(file_->file(), &issuer_);
  stopLanes();
  if (file_) file_->connectionLeft();  // the handle's last connection: IRP_MJ_CLEANUP
  {
    // Completions of what the driver still holds go out while the client reads.
    std::unique_lock guard(lock_);
    idle_.wait_until(guard, waitDeadline(), [&] { return inflight_ == 0; });
    if (inflight_ != 0) {
      // The driver kept requests past the host's stop: their completions
      // must never reach this connection again.
      socket_->abort();
      idle_.wait(guard, [&] { return inflight_ == 0; });
    }
  }
  socket_->drain(std::min(waitDeadline(), std::chrono::steady_clock::now() + std::chrono::seconds(10)));
  socket_->abort();
  std::lock_guard guard(fileLock_);
  file_.reset();  // the last reference closes the file (IRP_MJ_CLOSE)
}

}  // namespace kl::nt::transport
