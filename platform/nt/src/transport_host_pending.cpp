/*
 * Holds accepted sockets until their first frame is in, without blocking on any of them. add reads
 * what is already there and queues the socket if the frame is incomplete; after that the caller
 * polls the descriptors from pollSet, passes the results to read, and calls expire to drop late
 * ones and learn how long to wait. A descriptor belongs to the queue until it is closed here or
 * handed out through complete.
 */
#include "transport_host_pending.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace kl::nt::transport {
namespace {

// The bytes a first frame has, once its header is in: an open carries
// nothing, an attach names the open file. Anything else is malformed (0).
size_t FrameBytes(const wire::FrameHeader& h) {
  // Only two exact lengths pass, so a length written by the peer never makes ReadSome ask for more
  // than an attach frame.
  if (h.magic != wire::kMagic) return 0;
  if (h.type == wire::kOpen && h.length == wire::kHeaderSize) return wire::kHeaderSize;
  if (h.type == wire::kAttach && h.length == wire::kHeaderSize + sizeof(wire::AttachPayload)) return h.length;
  return 0;
}

enum class Progress { Waiting, Complete, Gone };

// Reads what has come without blocking, never past the first frame.
Progress ReadSome(PendingOpen& p) {
  for (;;) {
    // The header comes first, then its type decides the full size; an open is complete with the
    // header alone.
    size_t need = wire::kHeaderSize;
    if (p.have >= wire::kHeaderSize) {
      wire::FrameHeader h;
      std::memcpy(&h, p.bytes, sizeof h);
      need = FrameBytes(h);
      if (need == 0) return Progress::Gone;
      if (p.have == need) return Progress::Complete;
    }
    // At least one byte is still needed here, so a result of 0 means the peer closed. Bytes after
    // the first frame stay in the socket for the connection's reader.
    ssize_t n = recv(p.fd, p.bytes + p.have, need - p.have, MSG_DONTWAIT);
    if (n > 0) {
      p.have += size_t(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Progress::Waiting;
    return Progress::Gone;  // closed before its first frame, or failed
  }
}

// Needs a complete frame; an open gives the empty payload that the handshake expects.
FirstFrame Frame(const PendingOpen& p) {
  FirstFrame frame;
  std::memcpy(&frame.header, p.bytes, sizeof frame.header);
  frame.payload.assign(p.bytes + wire::kHeaderSize, p.bytes + p.have);
  return frame;
}

}  // namespace

PendingOpens::~PendingOpens() { clear(); }

void PendingOpens::clear() {
  for (auto& p : waiting_) close(p.fd);
  waiting_.clear();
}

void PendingOpens::add(int fd, std::string device, ClientIdentity peer, std::chrono::milliseconds timeout, size_t limit,
                       Complete& complete) {
  PendingOpen p;
  p.fd = fd;
  p.device = std::move(device);
  p.peer = std::move(peer);
  p.deadline = std::chrono::steady_clock::now() + timeout;
  // Read before making room, so a client whose frame has already arrived pushes nobody out.
  // Otherwise the oldest are closed: with limit 3 and 3 waiting, one goes. A limit of 0 counts as
  // 1.
  switch (ReadSome(p)) {
    case Progress::Complete: {
      FirstFrame frame = Frame(p);
      complete.emplace_back(std::move(p), std::move(frame));
      return;
    }
    case Progress::Gone:
      close(fd);
      return;
    case Progress::Waiting:
      break;
  }
  while (!waiting_.empty() && waiting_.size() >= std::max<size_t>(limit, 1)) dropOldest();
  waiting_.push_back(std::move(p));
}

bool PendingOpens::dropOldest() {
  if (waiting_.empty()) return false;
  close(waiting_.front().fd);
  waiting_.pop_front();
  return true;
}

// Looking only at the front relies on add being given timeouts that do not shrink from call to
// call.
std::chrono::milliseconds PendingOpens::expire(std::chrono::steady_clock::time_point now) {
  // Deadlines grow with arrival: the expired ones are at the front.
  while (!waiting_.empty() && waiting_.front().deadline <= now) dropOldest();
  if (waiting_.empty()) return std::chrono::milliseconds::max();
  // Rounded up, so 0.4 ms left gives 1 ms; a wait of 0 would wake the caller before the deadline.
  return std::chrono::ceil<std::chrono::milliseconds>(waiting_.front().deadline - now);
}

void PendingOpens::pollSet(std::vector<int>& fds) const {
  for (const auto& p : waiting_) fds.push_back(p.fd);
}

// ready[i] speaks of waiting_[i], so nothing may leave the queue between pollSet and this call.
// Sockets added since then have no flag and are kept.
void PendingOpens::read(const std::vector<bool>& ready, Complete& complete) {
  std::deque<PendingOpen> still;
  for (size_t i = 0; i < waiting_.size(); ++i) {
    PendingOpen& p = waiting_[i];
    if (i >= ready.size() || !ready[i]) {
      still.push_back(std::move(p));
      continue;
    }
    switch (ReadSome(p)) {
      case Progress::Waiting:
        still.push_back(std::move(p));
        break;
      case Progress::Gone:
        close(p.fd);
        break;
      case Progress::Complete: {
        FirstFrame frame = Frame(p);
        complete.emplace_back(std::move(p), std::move(frame));
        break;
      }
    }
  }
  // Those kept are still in order of arrival, which expire and dropOldest depend on.
  waiting_ = std::move(still);
}

}  // namespace kl::nt::transport
