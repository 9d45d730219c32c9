#include "transport_host_socket.h"

#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

namespace kl::nt::transport {
namespace {

// A peer that leaves this much unread is cut off.
constexpr size_t kMaxQueued = 64u << 20;

// Writes the queues of sockets that would not take a frame at once.
class Flusher {
 public:
  static Flusher& instance() {
    static Flusher* f = new Flusher;  // lives as long as the process
    return *f;
  }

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

HostSocket::~HostSocket() { close(fd_); }

bool HostSocket::writeLocked(const uint8_t* data, size_t size, size_t& written) {
  written = 0;
  while (written < size) {
    ssize_t n = send(fd_, data + written, size - written, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      written += size_t(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    return false;
  }
  return true;
}

bool HostSocket::postLocked(const wire::FrameHeader& header, const void* payload, size_t size) {
  if (dead_) return false;
  const bool queued = queueStart_ < queue_.size();
  if (!queued) {
    // The common case: the socket takes the whole frame now.
    ssize_t n;
    do {
      n = wire::sendFrameOnce(fd_, header, payload, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
      dead_ = true;
      drained_.notify_all();
      return false;
    }
    size_t sent = n < 0 ? 0 : size_t(n);
    if (sent == sizeof header + size) return true;
    // Keep the rest, in order, for the flusher.
    queue_.clear();
    queueStart_ = 0;
    const auto* h = reinterpret_cast<const uint8_t*>(&header);
    const auto* p = static_cast<const uint8_t*>(payload);
    if (sent < sizeof header) {
      queue_.insert(queue_.end(), h + sent, h + sizeof header);
      if (size) queue_.insert(queue_.end(), p, p + size);
    } else if (size) {
      queue_.insert(queue_.end(), p + (sent - sizeof header), p + size);
    }
    Flusher::instance().add(shared_from_this());
    return true;
  }
  if (queue_.size() - queueStart_ + sizeof header + size > kMaxQueued) {
    dead_ = true;
    abort();
    drained_.notify_all();
    return false;
  }
  const auto* h = reinterpret_cast<const uint8_t*>(&header);
  queue_.insert(queue_.end(), h, h + sizeof header);
  if (size)
    queue_.insert(queue_.end(), static_cast<const uint8_t*>(payload), static_cast<const uint8_t*>(payload) + size);
  return true;
}

bool HostSocket::flushSome() {
  std::lock_guard guard(lock_);
  if (dead_) return true;
  size_t written = 0;
  if (!writeLocked(queue_.data() + queueStart_, queue_.size() - queueStart_, written)) {
    dead_ = true;
    drained_.notify_all();
    return true;
  }
  queueStart_ += written;
  if (queueStart_ < queue_.size()) return false;
  queue_.clear();
  queueStart_ = 0;
  drained_.notify_all();
  return true;
}

void HostSocket::drain(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock guard(lock_);
  drained_.wait_until(guard, deadline, [&] { return dead_ || queueStart_ >= queue_.size(); });
}

void HostSocket::abort() { shutdown(fd_, SHUT_RDWR); }

void HostSocket::stopReading() { shutdown(fd_, SHUT_RD); }

}  // namespace kl::nt::transport
