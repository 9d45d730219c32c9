// A host-side connection socket: owns the descriptor and sends frames without
// ever blocking the sender. What the socket does not take at once waits in a
// queue that a flusher thread writes out as the peer reads; its bytes count
// against the connection's budget while they wait.
#pragma once

#include <sys/uio.h>
#include <chrono>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "kl/device_wire.h"
#include "transport_host_budget.h"

namespace kl::nt::transport {

class HostSocket : public std::enable_shared_from_this<HostSocket> {
 public:
  HostSocket(int fd, std::shared_ptr<RequestBudget> budget) : fd_(fd), budget_(std::move(budget)) {}
  ~HostSocket();
  HostSocket(const HostSocket&) = delete;
  HostSocket& operator=(const HostSocket&) = delete;

  int fd() const { return fd_; }

  // Every post happens under this lock, so a caller can order a frame
  // against state it keeps (a pending notice against its completion).
  std::mutex& lock() { return lock_; }
  // With lock() held. False when the peer is gone or has fallen too far
  // behind: what waits for it would pass its budget (the connection is then
  // shut down).
  bool postLocked(const wire::FrameHeader& header, const void* payload, size_t size);
  bool post(const wire::FrameHeader& header, const void* payload, size_t size) {
    std::lock_guard guard(lock_);
    return postLocked(header, payload, size);
  }
  // Frames made already, back to back.
  bool postFrames(const void* frames, size_t size);

  // Waits until everything queued went out, the peer is gone, or the deadline.
  void drain(std::chrono::steady_clock::time_point deadline);
  // Ends the connection in both directions (wakes its reader).
  void abort();
  void stopReading();

  // For the flusher: writes what the socket takes; true when nothing is left.
  bool flushSome();

 private:
  // After a send of `sentNow` bytes of the parts (-1 with errno: failed; 0
  // when the queue was not empty): keeps the rest for the flusher.
  bool keepLocked(ssize_t sentNow, const iovec* parts, int count, size_t size);
  // Appends bytes to the queue, in chunks of frames.
  void queueLocked(const uint8_t* data, size_t size);
  // The peer is gone: what waits for it goes, and its bytes go back.
  void dropLocked();

  const int fd_;
  const std::shared_ptr<RequestBudget> budget_;
  std::mutex lock_;
  std::condition_variable drained_;
  std::deque<std::vector<uint8_t>> queue_;  // frames waiting, in chunks
  size_t frontSent_ = 0;                    // of the first chunk
  size_t queued_ = 0;                       // bytes waiting, taken from the budget
  bool dead_ = false;
};

}  // namespace kl::nt::transport
