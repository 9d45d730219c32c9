/*
 * Sends frames without making the sender wait. A post tries the socket first; what it does not
 * take goes into the socket's queue, and the socket is handed to one flusher thread for the whole
 * process. That thread polls the sockets for room and calls flushSome until the queue is empty or
 * the connection is dropped. Waiting bytes are taken from the budget when queued and given back as
 * they are sent or dropped.
 */
#include "transport_host_socket.h"

#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

namespace kl::nt::transport {
namespace {

// Small frames waiting are kept together in chunks of this size.
constexpr size_t kChunk = 64u << 10;

// Writes the queues of sockets that would not take a frame at once.
class Flusher {
 public:
  static Flusher& instance() {
    static Flusher* f = new Flusher;  // lives as long as the process
    return *f;
  }

  // The shared pointer keeps the socket, and so its descriptor, open while it waits here. The
  // thread starts with the first socket and does not end.
  void add(std::shared_ptr<HostSocket> socket) {
    std::lock_guard guard(lock_);
    waiting_.push_back(std::move(socket));
    if (!running_) {
      running_ = true;
      std::thread([this] { run(); }).detach();
    }
    wake_.notify_one();
  }

 private:
  void run() {
    pthread_setname_np(pthread_self(), "kl-flush");
    std::unique_lock guard(lock_);
    for (;;) {
      wake_.wait(guard, [&] { return !waiting_.empty(); });
      std::vector<std::shared_ptr<HostSocket>> sockets = std::move(waiting_);
      waiting_.clear();
      // Unlocked for the poll and the sends, so that posters can add sockets meanwhile. Those are
      // not in this poll, which is why it ends after 20 ms at the latest.
      guard.unlock();
      std::vector<pollfd> fds;
      for (auto& s : sockets) fds.push_back({s->fd(), POLLOUT, 0});
      poll(fds.data(), fds.size(), 20);
      std::vector<std::shared_ptr<HostSocket>> still;
      for (size_t i = 0; i < sockets.size(); ++i) {
        if (fds[i].revents == 0 || !sockets[i]->flushSome()) still.push_back(std::move(sockets[i]));
      }
      guard.lock();
      for (auto& s : still) waiting_.push_back(std::move(s));
    }
  }

  std::mutex lock_;
  std::condition_variable wake_;
  std::vector<std::shared_ptr<HostSocket>> waiting_;
  bool running_ = false;
};

}  // namespace

HostSocket::~HostSocket() {
  dropLocked();
  close(fd_);
}

// Zeroing queued_ makes a second call give nothing back; the notify releases a drain that would
// otherwise wait for its deadline.
void HostSocket::dropLocked() {
  dead_ = true;
  queue_.clear();
  frontSent_ = 0;
  budget_->give(queued_);
  queued_ = 0;
  drained_.notify_all();
}

// With 65,000 bytes in the last chunk, 600 more would pass 65,536 and start a new one. A piece
// larger than kChunk gets a chunk of its own size.
void HostSocket::queueLocked(const uint8_t* data, size_t size) {
  if (queue_.empty() || queue_.back().size() + size > kChunk) {
    queue_.emplace_back();
    if (size < kChunk) queue_.back().reserve(kChunk);
  }
  queue_.back().insert(queue_.back().end(), data, data + size);
}

bool HostSocket::postLocked(const wire::FrameHeader& header, const void* payload, size_t size) {
  if (dead_) return false;
  ssize_t n = 0;
  // With bytes already waiting, a direct send would overtake them; n stays 0 and the whole frame
  // is queued.
  if (queue_.empty()) {
    // The common case: the socket takes the whole frame now.
    do {
      n = wire::sendFrameOnce(fd_, header, payload, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
  }
  const iovec parts[2] = {{const_cast<wire::FrameHeader*>(&header), sizeof header}, {const_cast<void*>(payload), size}};
  return keepLocked(n, parts, size ? 2 : 1, sizeof header + size);
}

bool HostSocket::postFrames(const void* frames, size_t size) {
  std::lock_guard guard(lock_);
  if (dead_) return false;
  ssize_t n = 0;
  if (queue_.empty()) {
    do {
      n = send(fd_, frames, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
  }
  const iovec part{const_cast<void*>(frames), size};
  return keepLocked(n, &part, 1, size);
}

// Reads errno of the send, so nothing that changes it may come between. For parts of 10 and 100
// bytes with 30 sent, the skips are 10 and 20, and 80 bytes are queued.
bool HostSocket::keepLocked(ssize_t sentNow, const iovec* parts, int count, size_t size) {
  if (sentNow < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
    dropLocked();
    return false;
  }
  size_t sent = sentNow < 0 ? 0 : size_t(sentNow);
  if (sent == size) return true;
  // Keep the rest, in order, for the flusher, within the budget.
  if (!budget_->take(size - sent)) {
    // Part of the frame may be out already, so the stream cannot go on at a frame boundary.
    dropLocked();
    abort();
    return false;
  }
  const bool wasEmpty = queue_.empty();
  queued_ += size - sent;
  for (int i = 0; i < count; ++i) {
    const size_t skip = std::min(sent, parts[i].iov_len);
    sent -= skip;
    if (parts[i].iov_len > skip)
      queueLocked(static_cast<const uint8_t*>(parts[i].iov_base) + skip, parts[i].iov_len - skip);
  }
  // Only the change from empty to filled hands the socket over, so it is not listed twice. The
  // flusher's lock is taken inside the socket's here; run() releases its own before flushSome.
  if (wasEmpty) Flusher::instance().add(shared_from_this());
  return true;
}

bool HostSocket::flushSome() {
  std::lock_guard guard(lock_);
  if (dead_) return true;
  while (!queue_.empty()) {
    const std::vector<uint8_t>& front = queue_.front();
    const ssize_t n = send(fd_, front.data() + frontSent_, front.size() - frontSent_, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return false;
    if (n <= 0) {
      dropLocked();
      return true;
    }
    frontSent_ += size_t(n);
    queued_ -= size_t(n);
    budget_->give(size_t(n));
    if (frontSent_ == front.size()) {
      queue_.pop_front();
      frontSent_ = 0;
    }
  }
  drained_.notify_all();
  return true;
}

void HostSocket::drain(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock guard(lock_);
  drained_.wait_until(guard, deadline, [&] { return dead_ || queue_.empty(); });
}

// Shuts down but does not close: the descriptor's number stays taken until the destructor, so
// other threads cannot hit a reused one.
void HostSocket::abort() { shutdown(fd_, SHUT_RDWR); }

void HostSocket::stopReading() { shutdown(fd_, SHUT_RD); }

}  // namespace kl::nt::transport
