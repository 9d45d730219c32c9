/*
 * Listens on a device's socket and plays the driver host's side of the frame protocol, with the
 * test's handler deciding each ioctl answer. One thread accepts connections, and each connection
 * gets its own thread that reads frames, records ioctls and replies. A reply marked hold is
 * answered as pending and queued until the test thread calls complete(). lock_ guards the state
 * shared by these threads, while each connection has a separate lock for sending.
 */
#include "fake_device.h"

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

#include "kl/device_wire.h"

namespace kltest {

namespace wire = kl::wire;

struct FakeDevice::Connection {
  explicit Connection(int descriptor) : fd(descriptor) {}
  ~Connection() { close(fd); }
  // Both the connection's serving thread and a test thread in complete() can send here, so
  // sendLock keeps their frames from interleaving. The length field covers header and payload
  // together.
  void send(wire::FrameHeader header, const void* payload, size_t size) {
    header.length = static_cast<uint32_t>(wire::kHeaderSize + size);
    std::lock_guard guard(sendLock);
    wire::sendFrame(fd, header, payload, size);
  }
  int fd;
  bool overlapped = false;
  std::mutex sendLock;
};

FakeDevice::FakeDevice(const std::string& name, Handler handler) : handler_(std::move(handler)) {
  path_ = wire::deviceSocketPath(name);
  listenFd_ = wire::listenSocket(path_, 0666);
  // The thread starts only when listening succeeded; otherwise listenFd_ stays negative and the
  // destructor skips the socket clean-up.
  if (listenFd_ >= 0) acceptThread_ = std::thread([this] { acceptLoop(); });
}

FakeDevice::~FakeDevice() {
  {
    std::lock_guard guard(lock_);
    stopping_ = true;
    // Shutting the sockets down wakes serving threads blocked in a read, which the joins below
    // depend on. The descriptors are closed later, by ~Connection.
    for (auto& connection : connections_) shutdown(connection->fd, SHUT_RDWR);
  }
  if (listenFd_ >= 0) {
    shutdown(listenFd_, SHUT_RDWR);
    close(listenFd_);
    unlink(path_.c_str());
  }
  // The accept thread is joined before threads_ is taken, because it is the one that adds to that
  // list.
  if (acceptThread_.joinable()) acceptThread_.join();
  std::vector<std::thread> threads;
  {
    std::lock_guard guard(lock_);
    // Swapped out so the joins run without lock_, which a serving thread may still need in order
    // to finish.
    threads.swap(threads_);
  }
  for (auto& thread : threads) thread.join();
}

void FakeDevice::acceptLoop() {
  for (;;) {
    const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR) continue;
      return;
    }
    auto connection = std::make_shared<Connection>(fd);
    std::lock_guard guard(lock_);
    // A connection accepted after shutdown began is dropped here; its last reference goes away and
    // closes the descriptor.
    if (stopping_) return;
    connections_.push_back(connection);
    threads_.emplace_back([this, connection] { serve(connection); });
  }
}

void FakeDevice::serve(const std::shared_ptr<Connection>& connection) {
  wire::FrameReader reader(connection->fd);
  wire::FrameHeader frame;
  std::vector<uint8_t> payload;
  std::vector<int> fds;
  while (reader.next(frame, payload, fds) == wire::FrameReader::kFrame) {
    // Descriptors received with a frame belong to this side and would leak if left open.
    for (int fd : fds) close(fd);
    fds.clear();
    wire::FrameHeader answer;
    answer.requestId = frame.requestId;
    if (frame.type == wire::kOpen || frame.type == wire::kAttach) {
      answer.type = wire::kOpened;
      wire::AttachPayload id{};
      // An open gets a fresh id. An attach gets back the id it sent, or zeros when its payload has
      // another size, and does not count as an open.
      if (frame.type == wire::kOpen) {
        connection->overlapped = (frame.flags & wire::kFlagOverlapped) != 0;
        std::lock_guard guard(lock_);
        ++opens_;
        id.fileId = nextFileId_++;
        id.secret = 0x5EC7E7 + id.fileId;
      } else if (payload.size() == sizeof id) {
        std::memcpy(&id, payload.data(), sizeof id);
      }
      connection->send(answer, &id, sizeof id);
      continue;
    }
    if (frame.type != wire::kIoctl) continue;
    DeviceRequest request;
    request.code = frame.code;
    request.input = payload;
    request.outputCapacity = frame.arg0;
    request.overlappedHandle = connection->overlapped;
    {
      std::lock_guard guard(lock_);
      requests_.push_back(request);
    }
    // The handler runs on this connection's thread without lock_, after the request is recorded,
    // so the request is visible in requests() before its answer goes out.
    DeviceReply result = handler_(request);
    if (result.hold) {
      answer.type = wire::kPending;
      // Pending is sent before the request joins held_, so complete() cannot send the final reply
      // ahead of it.
      connection->send(answer, nullptr, 0);
      std::lock_guard guard(lock_);
      held_.push_back({connection, frame.requestId, frame.arg0});
      changed_.notify_all();
      continue;
    }
    answer.type = wire::kReply;
    answer.code = result.status;
    // A status with the top bit set is negative as int32_t and carries no output. Otherwise the
    // output is cut to the caller's capacity: 72 bytes for a capacity of 26 sends 26.
    const size_t size =
        (static_cast<int32_t>(result.status) >= 0) ? std::min<size_t>(result.output.size(), frame.arg0) : 0;
    answer.arg0 = static_cast<uint32_t>(size);
    connection->send(answer, result.output.data(), size);
  }
}

std::vector<DeviceRequest> FakeDevice::requests() const {
  std::lock_guard guard(lock_);
  return requests_;
}

size_t FakeDevice::openCount() const {
  std::lock_guard guard(lock_);
  return opens_;
}

bool FakeDevice::waitHeld(size_t count, int timeoutMs) {
  std::unique_lock guard(lock_);
  return changed_.wait_for(guard, std::chrono::milliseconds(timeoutMs), [&] { return held_.size() >= count; });
}

void FakeDevice::complete(uint32_t status, const std::vector<uint8_t>& output) {
  Held held;
  {
    std::lock_guard guard(lock_);
    if (held_.empty()) return;
    // The copied shared_ptr keeps the connection alive while the reply is sent outside lock_.
    held = held_.front();
    held_.erase(held_.begin());
  }
  wire::FrameHeader answer;
  answer.type = wire::kReply;
  answer.requestId = held.requestId;
  answer.code = status;
  answer.flags = wire::kFlagPendingReturned;
  const size_t size = (static_cast<int32_t>(status) >= 0) ? std::min<size_t>(output.size(), held.outputCapacity) : 0;
  answer.arg0 = static_cast<uint32_t>(size);
  held.connection->send(answer, output.data(), size);
}

}  // namespace kltest
