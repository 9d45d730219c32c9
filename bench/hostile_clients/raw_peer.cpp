/*
 * Speaks the device wire protocol over one socket: open() connects and completes the open
 * handshake, request() builds control frames for send(), and next() reads answers through a
 * FrameReader on the same descriptor. Requests don't wait for their answers, so a caller can queue
 * many and match replies by request id.
 */
#include "raw_peer.h"

#include <poll.h>
#include <unistd.h>

#include <cstring>

namespace bench {

RawPeer::~RawPeer() { close(); }

void RawPeer::close() {
  // The reader uses fd_, so it goes first; resetting fd_ to -1 lets the destructor call this again
  // after an explicit close.
  reader_.reset();
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool RawPeer::open(const char* device, bool overlapped) {
  fd_ = kl::wire::connectSocket(kl::wire::deviceSocketPath(device));
  if (fd_ < 0) return false;
  reader_ = std::make_unique<kl::wire::FrameReader>(fd_, false);
  kl::wire::FrameHeader open;
  open.type = kl::wire::kOpen;
  open.flags = overlapped ? kl::wire::kFlagOverlapped : 0;
  kl::wire::FrameHeader answer;
  return send(open, nullptr, 0) && next(answer, std::chrono::seconds(10)) && answer.type == kl::wire::kOpened &&
         answer.code == 0;
}

bool RawPeer::send(const kl::wire::FrameHeader& header, const void* payload, size_t size, const int* fds,
                   size_t fdCount) {
  return kl::wire::sendFrame(fd_, header, payload, size, fds, fdCount);
}

bool RawPeer::request(uint32_t id, uint32_t code, const void* input, size_t size, uint32_t output, uint32_t thread,
                      const int* fds, size_t fdCount) {
  // Each descriptor adds a 4-byte handle value: 98 input bytes with 2 descriptors make a 106-byte
  // payload.
  std::vector<uint8_t> payload(size + fdCount * 4);
  if (size) std::memcpy(payload.data(), input, size);
  for (size_t i = 0; i < fdCount; ++i) {
    const uint32_t value = uint32_t(0x1000 + i * 4);  // the handle values the client would use
    std::memcpy(payload.data() + size + i * 4, &value, 4);
  }
  kl::wire::FrameHeader h;
  h.type = kl::wire::kIoctl;
  h.length = uint32_t(kl::wire::kHeaderSize + payload.size());
  h.requestId = id;
  h.code = code;
  h.arg0 = output;
  h.arg1 = thread;
  h.arg2 = uint32_t(fdCount);
  return send(h, payload.data(), payload.size(), fds, fdCount);
}

// A hangup also makes poll return 1, so true doesn't promise a frame.
bool RawPeer::arrived(std::chrono::milliseconds within) const {
  pollfd p{fd_, POLLIN, 0};
  return poll(&p, 1, int(within.count())) == 1;
}

bool RawPeer::next(kl::wire::FrameHeader& frame, std::chrono::milliseconds within) {
  const auto until = std::chrono::steady_clock::now() + within;
  while (!reader_->ready()) {
    // Measured against one deadline, so partial data can't extend the wait: 150 ms into 200, at
    // most 50 remain.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !arrived(left)) return false;
  }
  std::vector<uint8_t> body;
  std::vector<int> fds;
  return reader_->next(frame, body, fds) == kl::wire::FrameReader::kFrame;
}

}  // namespace bench
