// A host-side connection socket: owns the descriptor and sends frames without
// ever blocking the sender. What the socket does not take at once waits in a
// queue that a flusher thread writes out as the peer reads.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "kl/device_wire.h"

namespace kl::nt::transport {

class HostSocket : public std::enable_shared_from_this<HostSocket> {
 public:
  explicit HostSocket(int fd) : fd_(fd) {}
  ~HostSocket();
  HostSocket(const HostSocket&) = delete;
  HostSocket& operator=(const HostSocket&) = delete;

  int fd() const { return fd_; }

  // Every post happens under this lock, so a caller can order a frame
  // against state it keeps (a pending notice against its completion).
  std::mutex& lock() { return lock_; }
  // With lock() held. False when the peer is gone or has fallen too far
  // behind (the connection is then shut down).
  bool postLocked(const wire::FrameHeader& header, const void* payload, size_t size);
  bool post(const wire::FrameHeader& header, const void* payload, size_t size) {
    std::lock_guard guard(lock_);
    return postLocked(header, payload, size);
  }

  // Waits until everything queued went out, the peer is gone, or the deadline.
  void drain(std::chrono::steady_clock::time_point deadline);
  // Ends the connection in both directions (wakes its reader).
  void abort();
  void stopReading();

  // For the flusher: writes what the socket takes; true when nothing is left.
  bool flushSome();

 private:
  bool writeLocked(const uint8_t* data, size_t size, size_t& written);

  const int fd_;
  std::mutex lock_;
  std::condition_variable drained_;
  std::vector<uint8_t> queue_;
  size_t queueStart_ = 0;
  bool dead_ = false;
};

}  // namespace kl::nt::transport
