/*
 * Carries framed messages, and file descriptors alongside them, over Unix-domain stream sockets.
 * The sending side writes a header and payload until all bytes are out; FrameReader gathers bytes
 * into a fixed buffer, moves a frame too large for it into pages of its own, and hands out one
 * whole frame at a time. Descriptors queue up in arrival order and are claimed by the frames that
 * announce them. Memory for large frames is charged to an optional allowance before it is filled,
 * and that charge passes to the payload's holder on delivery.
 */
#include "kl/device_wire.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "kl/root.h"

namespace kl::wire {
namespace {

// sockaddr_un holds 107 characters; a longer path goes through the
// directory's descriptor.
struct SocketAddress {
  sockaddr_un addr{};
  // Has to stay open while addr is in use, because the shortened path is resolved through this
  // descriptor.
  int dirFd = -1;
  bool ok = false;
  explicit SocketAddress(const std::string& path) {
    addr.sun_family = AF_UNIX;
    std::string use = path;
    if (path.size() >= sizeof addr.sun_path) {
      size_t slash = path.rfind('/');
      if (slash == std::string::npos) return;
      dirFd = open(path.substr(0, slash).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
      if (dirFd < 0) return;
      // A socket "x" in a very long directory becomes, for descriptor 5, "/proc/self/fd/5/x"; only
      // the file name still counts against the limit.
      use = "/proc/self/fd/" + std::to_string(dirFd) + path.substr(slash);
      if (use.size() >= sizeof addr.sun_path) return;
    }
    std::memcpy(addr.sun_path, use.c_str(), use.size() + 1);
    ok = true;
  }
  ~SocketAddress() {
    if (dirFd >= 0) close(dirFd);
  }
  const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&addr); }
};

}  // namespace

std::string deviceSocketDir() {
  std::string dir = kl::root::runDir() + "/devices";
  kl::root::makeDirs(dir);
  return dir;
}

std::string deviceSocketPath(const std::string& win32Name) {
  // Refusing a leading dot also keeps out "." and "..". An empty result means the name was
  // refused.
  if (win32Name.empty() || win32Name.size() > 200 || win32Name[0] == '.') return {};
  std::string folded;
  for (char c : win32Name) {
    if (c == '/' || c == '\\' || c == '\0' || static_cast<unsigned char>(c) < 0x20) return {};
    // Only ASCII letters are folded, so the mapping does not depend on the locale and UTF-8 bytes
    // pass unchanged.
    folded += (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
  }
  return deviceSocketDir() + "/" + folded;
}

// Returns a connected descriptor the caller owns, or a negative errno value.
int connectSocket(const std::string& path) {
  SocketAddress address(path);
  if (!address.ok) return -ENAMETOOLONG;
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -errno;
  while (connect(fd, address.get(), sizeof address.addr) != 0) {
    if (errno == EINTR) continue;
    // Saved first, since close may overwrite errno.
    int error = errno;
    close(fd);
    return -error;
  }
  return fd;
}

int listenSocket(const std::string& path, unsigned mode) {
  SocketAddress address(path);
  if (!address.ok) return -ENAMETOOLONG;
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -errno;
  // bind fails on an existing path, so a socket file left by an earlier listener has to go first.
  unlink(path.c_str());
  // Bind under a private mode, then open it up as far as the device allows.
  mode_t old = umask(0077);
  int rc = bind(fd, address.get(), sizeof address.addr);
  umask(old);
  if (rc != 0 || chmod(path.c_str(), mode) != 0 || listen(fd, SOMAXCONN) != 0) {
    int error = errno;
    close(fd);
    return -error;
  }
  return fd;
}

// Makes a single attempt, which may send only part of the frame or fail with errno set; the caller
// handles both. Frames up to 4096 bytes are copied together for a plain send, larger ones are
// gathered from their two places without a copy.
ssize_t sendFrameOnce(int fd, const FrameHeader& header, const void* payload, size_t payloadSize, int flags) {
  constexpr size_t kContiguous = 4096;
  if (sizeof header + payloadSize <= kContiguous) {
    alignas(FrameHeader) uint8_t frame[kContiguous];
    std::memcpy(frame, &header, sizeof header);
    if (payloadSize) std::memcpy(frame + sizeof header, payload, payloadSize);
    return send(fd, frame, sizeof header + payloadSize, flags);
  }
  iovec iov[2] = {{const_cast<FrameHeader*>(&header), sizeof header}, {const_cast<void*>(payload), payloadSize}};
  msghdr msg{};
  msg.msg_iov = iov;
  msg.msg_iovlen = 2;
  return sendmsg(fd, &msg, flags);
}

// Returns true only once the entire frame is handed to the kernel. After false, part of the frame
// may already be on the stream, so the connection can't carry another frame in step. The caller
// keeps its own copies of the descriptors.
bool sendFrame(int fd, const FrameHeader& header, const void* payload, size_t payloadSize, const int* fds,
               size_t fdCount) {
  if (fdCount > kMaxDescriptors) return false;
  const size_t total = sizeof header + payloadSize;
  size_t sent = 0;
  if (fdCount == 0) {
    ssize_t n;
    do {
      n = sendFrameOnce(fd, header, payload, payloadSize, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return false;
    // May be short of the total; the loop below then sends the rest.
    sent = size_t(n);
  }
  iovec iov[2];
  iov[0].iov_base = const_cast<FrameHeader*>(&header);
  iov[0].iov_len = sizeof header;
  iov[1].iov_base = const_cast<void*>(payload);
  iov[1].iov_len = payloadSize;
  msghdr msg{};
  msg.msg_iov = iov;
  msg.msg_iovlen = payloadSize ? 2 : 1;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMaxDescriptors)];
  if (fdCount > 0) {
    msg.msg_control = control;
    msg.msg_controllen = CMSG_SPACE(sizeof(int) * fdCount);
    cmsghdr* cmsg = CMSG_FIRSTHDR(&msg);
    cmsg->cmsg_level = SOL_SOCKET;
    cmsg->cmsg_type = SCM_RIGHTS;
    cmsg->cmsg_len = CMSG_LEN(sizeof(int) * fdCount);
    std::memcpy(CMSG_DATA(cmsg), fds, sizeof(int) * fdCount);
  }
  // Bytes already sent that the iovec has not been moved past yet. If the header and 10 payload
  // bytes went out, the loop drops the header's entry and starts the payload entry 10 bytes in.
  size_t skip = sent;
  while (sent < total) {
    // Past a partial send: the descriptors went with the first byte.
    if (skip > 0) {
      msg.msg_control = nullptr;
      msg.msg_controllen = 0;
      while (msg.msg_iovlen > 0 && skip >= msg.msg_iov[0].iov_len) {
        skip -= msg.msg_iov[0].iov_len;
        ++msg.msg_iov;
        --msg.msg_iovlen;
      }
      msg.msg_iov[0].iov_base = static_cast<char*>(msg.msg_iov[0].iov_base) + skip;
      msg.msg_iov[0].iov_len -= skip;
    }
    ssize_t n = sendmsg(fd, &msg, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) {
        // Nothing was sent and the iovec has already been advanced, so it must not be advanced
        // again.
        skip = 0;
        continue;
      }
      return false;
    }
    sent += size_t(n);
    skip = size_t(n);
  }
  return true;
}

// The source is emptied explicitly so that each descriptor has one owner and is closed once.
Descriptors::Descriptors(Descriptors&& other) noexcept : fds_(std::move(other.fds_)) { other.fds_.clear(); }

Descriptors& Descriptors::operator=(Descriptors&& other) noexcept {
  if (this != &other) {
    clear();
    fds_ = std::move(other.fds_);
    other.fds_.clear();
  }
  return *this;
}

// Moves up to n of the oldest descriptors out, keeping their order; asking for more than there are
// yields them all.
Descriptors Descriptors::takeFront(size_t n) {
  n = std::min(n, fds_.size());
  Descriptors front;
  front.fds_.assign(fds_.begin(), fds_.begin() + ptrdiff_t(n));
  fds_.erase(fds_.begin(), fds_.begin() + ptrdiff_t(n));
  return front;
}

// Hands ownership to the caller, who must close them; this object no longer will.
std::vector<int> Descriptors::release() {
  std::vector<int> out = std::move(fds_);
  fds_.clear();
  return out;
}

void Descriptors::clear() {
  for (int fd : fds_) close(fd);
  fds_.clear();
}

void Payload::truncate(size_t size) {
  if (pages_) {
    pages_.truncate(size);
  } else if (size < heap_.size()) {
    heap_.resize(size);
  }
}

// A paged payload has to be copied and its pages are then freed; a heap payload is handed over
// without a copy. The payload is empty afterwards.
std::vector<uint8_t> Payload::takeVector() {
  std::vector<uint8_t> out;
  if (pages_) {
    out.assign(pages_.data(), pages_.data() + pages_.size());
    pages_ = ZeroPages();
  } else {
    out.swap(heap_);
  }
  return out;
}

namespace {

// A large frame's bytes are taken from the allowance this much at a time.
constexpr size_t kLargePart = size_t{256} << 10;

}  // namespace

FrameReader::FrameReader(int fd, bool takesDescriptors, Allowance* allowance)
    : fd_(fd), takesDescriptors_(takesDescriptors), allowance_(allowance) {}

// Returns the allowance charged for a large frame that was still arriving.
FrameReader::~FrameReader() { endLarge(); }

// Performs one read and sorts the outcome into data, nothing available yet, or ended. End of
// stream and errors are treated alike and are permanent: closed_ makes later calls return kEnded
// without touching the socket.
FrameReader::Fill FrameReader::receive(uint8_t* to, size_t size, bool wait, size_t& received) {
  received = 0;
  if (closed_) return kEnded;
  const int flags = wait ? 0 : MSG_DONTWAIT;
  ssize_t n;
  if (!takesDescriptors_) {
    do {
      n = wait ? read(fd_, to, size) : recv(fd_, to, size, flags);
    } while (n < 0 && errno == EINTR);
  } else {
    iovec iov{to, size};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMaxDescriptors)];
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    do {
      // The close-on-exec flag is set as the descriptors arrive, so a concurrent fork and exec
      // can't inherit them.
      n = recvmsg(fd_, &msg, MSG_CMSG_CLOEXEC | flags);
    } while (n < 0 && errno == EINTR);
    // Descriptors come only from a receive that succeeded, and only from the
    // control bytes the kernel filled in (msg_controllen as it returned).
    if (n >= 0) {
      if (msg.msg_flags & MSG_CTRUNC) truncated_ = true;  // the kernel closed those that did not fit
      const auto* end = reinterpret_cast<const unsigned char*>(control) + msg.msg_controllen;
      for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS || c->cmsg_len < CMSG_LEN(0)) continue;
        const unsigned char* data = CMSG_DATA(c);
        const size_t room = data < end ? size_t(end - data) : 0;
        // Bounded by both the message's stated length and the bytes really present, then rounded
        // down to whole descriptors.
        const size_t count = std::min<size_t>(c->cmsg_len - CMSG_LEN(0), room) / sizeof(int);
        for (size_t i = 0; i < count; ++i) {
          int passed;
          std::memcpy(&passed, data + i * sizeof(int), sizeof passed);
          // Owned from here on, so they get closed even if no frame claims them.
          fds_.adopt(passed);
        }
      }
    }
  }
  if (n < 0 && !wait && (errno == EAGAIN || errno == EWOULDBLOCK)) return kWouldBlock;
  if (n <= 0) {
    closed_ = true;
    return kEnded;
  }
  received = size_t(n);
  return kFilled;
}

// Called only when the buffer holds no whole frame. Larger frames are diverted to pages, so the
// pending one is shorter than the buffer and moving it to the front always leaves room to read.
FrameReader::Fill FrameReader::fill(bool wait) {
  if (begin_ == end_) begin_ = end_ = 0;
  if (end_ == buffer_.size()) {
    // The frame at the start fits the buffer: make room after it.
    std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  size_t n = 0;
  const Fill f = receive(buffer_.data() + end_, buffer_.size() - end_, wait, n);
  end_ += n;
  return f;
}

// upTo is the frame's total charge, not an increment: with 100 bytes taken, reserve(300) takes 200
// more. On failure the earlier charge stands.
bool FrameReader::reserve(size_t upTo) {
  if (!allowance_ || large_.taken >= upTo) return true;
  if (!allowance_->take(upTo - large_.taken)) return false;
  large_.taken = upTo;
  return true;
}

// Gives back the charge and the pages but leaves the frame active, so the rest of its payload is
// still read and dropped. That keeps the stream in step for the next frame.
void FrameReader::refuseLarge() {
  large_.refused = true;
  if (allowance_ && large_.taken) allowance_->give(large_.taken);
  large_.taken = 0;
  large_.pages = ZeroPages();
}

// Moves the reader from the buffer to a separate payload. The header's length counts the header
// itself, hence the subtraction. The buffered start of the payload is charged before it is copied,
// and the buffer is then free again.
void FrameReader::startLarge(const FrameHeader& header) {
  large_.active = true;
  large_.header = header;
  large_.size = header.length - kHeaderSize;
  begin_ += kHeaderSize;
  // What the buffer holds of its payload (never all of it, nor more).
  const size_t already = end_ - begin_;
  large_.pages = ZeroPages(large_.size);  // address space only, until written
  if (!large_.pages || !reserve(already)) {
    refuseLarge();
  } else if (already) {
    std::memcpy(large_.pages.data(), buffer_.data() + begin_, already);
  }
  // Counted even when refused, since those bytes have left the stream either way.
  large_.have = already;
  begin_ = end_ = 0;
}

FrameReader::Fill FrameReader::fillLarge(bool wait) {
  const size_t left = large_.size - large_.have;
  size_t n = 0;
  Fill f;
  if (large_.refused) {
    f = receive(buffer_.data(), std::min(left, buffer_.size()), wait, n);  // read on, dropping it
  } else {
    // The next part is taken before it is read.
    if (allowance_ && !reserve(large_.have + std::min(left, kLargePart))) {
      refuseLarge();
      // Nothing was read, but the caller loops on this result and the next call takes the dropping
      // branch.
      return kFilled;
    }
    // Never reads past what is charged. For a 600 KiB payload the first charge is 256 KiB; if 100
    // KiB arrive, the charge rises to 356 KiB and 256 KiB may be read.
    const size_t room = allowance_ ? large_.taken - large_.have : left;
    f = receive(large_.pages.data() + large_.have, room, wait, n);
  }
  large_.have += n;
  return f;
}

void FrameReader::endLarge() {
  if (!large_.active) return;
  if (allowance_ && large_.taken) allowance_->give(large_.taken);
  large_ = Large{};
}

// True when a whole frame is at hand. False means either more bytes are needed or, with bad set,
// the header is unacceptable. As a side effect it may switch to large-frame mode.
bool FrameReader::frameIn(uint32_t maxPayload, bool& bad) {
  if (large_.active) return large_.have == large_.size;
  if (end_ - begin_ < sizeof(FrameHeader)) return false;
  FrameHeader header;
  std::memcpy(&header, buffer_.data() + begin_, sizeof header);
  // The minimum is tested first; otherwise the subtraction could wrap for a short length.
  if (header.magic != kMagic || header.length < kHeaderSize || header.length - kHeaderSize > maxPayload) {
    bad = true;
    return false;
  }
  if (header.length <= buffer_.size()) return end_ - begin_ >= header.length;
  // Too large for the buffer: its payload goes into pages of its own.
  startLarge(header);
  return large_.have == large_.size;
}

// Reads without blocking until next() can answer at once. True also covers a closed stream, lost
// descriptors and a bad header, which next() then reports.
bool FrameReader::ready(uint32_t maxPayload) {
  for (;;) {
    if (closed_ || truncated_) return true;
    bool bad = false;
    if (frameIn(maxPayload, bad) || bad) return true;
    if ((large_.active ? fillLarge(false) : fill(false)) == kWouldBlock) return false;
  }
}

// Blocks until a frame is whole. Frames already buffered are still delivered after the peer
// closes, and kClosed comes only when no whole one is left. Lost descriptors make the stream
// malformed for good, since later claims could no longer be matched.
FrameReader::Result FrameReader::next(FrameHeader& header, Payload& payload, Descriptors& fds, uint32_t maxPayload) {
  fds.clear();
  payload.heap_.clear();
  payload.pages_ = ZeroPages();
  for (;;) {
    if (truncated_) return kMalformed;
    bool bad = false;
    if (frameIn(maxPayload, bad)) break;
    if (bad) return kMalformed;
    if ((large_.active ? fillLarge(true) : fill(true)) != kFilled) {
      endLarge();
      return kClosed;
    }
  }
  FrameHeader frame;
  if (large_.active) {
    frame = large_.header;
  } else {
    std::memcpy(&frame, buffer_.data() + begin_, sizeof frame);
  }
  Descriptors claimed;
  // For these two types arg2 is the number of descriptors. They travel with the frame's first
  // byte, so they have arrived by the time it is whole; too few means a malformed frame.
  if ((frame.type == kIoctl || frame.type == kOpened) && frame.arg2 > 0) {
    if (frame.arg2 > kMaxDescriptors || frame.arg2 > fds_.size()) {
      endLarge();
      return kMalformed;
    }
    claimed = fds_.takeFront(frame.arg2);
  }
  if (truncated_ || fds_.size() > size_t(kMaxDescriptors) * 4) {  // descriptors no frame claims
    endLarge();
    return kMalformed;
  }
  header = frame;
  if (large_.active) {
    const bool refused = large_.refused;
    if (!refused) {
      payload.pages_ = std::move(large_.pages);
      // Zeroed before endLarge(), which would otherwise return a charge the payload still uses.
      large_.taken = 0;  // the payload's holder gives them back
    }
    endLarge();
    if (refused) return kRefused;  // its descriptors close with `claimed`
  } else {
    payload.heap_.assign(buffer_.data() + begin_ + kHeaderSize, buffer_.data() + begin_ + frame.length);
    begin_ += frame.length;
  }
  fds = std::move(claimed);
  return kFrame;
}

// Variant for callers with plain containers. A paged payload is copied into the vector, so its
// charge is returned here rather than by the caller. The caller has to close the descriptors it
// receives.
FrameReader::Result FrameReader::next(FrameHeader& header, std::vector<uint8_t>& payload, std::vector<int>& fds,
                                      uint32_t maxPayload) {
  Payload frame;
  frame.heap_.swap(payload);  // its capacity is used again
  Descriptors passed;
  const Result result = next(header, frame, passed, maxPayload);
  if (frame.paged()) {
    if (allowance_) allowance_->give(frame.size());
    payload.assign(frame.data(), frame.data() + frame.size());
  } else {
    payload.swap(frame.heap_);
  }
  fds = passed.release();
  return result;
}

}  // namespace kl::wire
