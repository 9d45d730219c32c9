#include "kl/device_wire.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "kl/root.h"

namespace kl::wire {
namespace {

// sockaddr_un holds 107 characters; a longer path goes through the
// directory's descriptor.
struct SocketAddress {
  sockaddr_un addr{};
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
  if (win32Name.empty() || win32Name.size() > 200 || win32Name[0] == '.') return {};
  std::string folded;
  for (char c : win32Name) {
    if (c == '/' || c == '\\' || c == '\0' || static_cast<unsigned char>(c) < 0x20) return {};
    folded += (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
  }
  return deviceSocketDir() + "/" + folded;
}

int connectSocket(const std::string& path) {
  SocketAddress address(path);
  if (!address.ok) return -ENAMETOOLONG;
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -errno;
  while (connect(fd, address.get(), sizeof address.addr) != 0) {
    if (errno == EINTR) continue;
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

FrameReader::~FrameReader() {
  for (int fd : fds_) close(fd);
}

FrameReader::Fill FrameReader::fill(bool wait) {
  if (closed_) return kEnded;
  const int flags = wait ? 0 : MSG_DONTWAIT;
  if (begin_ == end_) begin_ = end_ = 0;
  if (end_ == buffer_.size()) {
    if (begin_ > 0) {
      std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
      end_ -= begin_;
      begin_ = 0;
    } else {
      buffer_.resize(buffer_.size() * 2);
    }
  }
  ssize_t n;
  if (!takesDescriptors_) {
    do {
      n = wait ? read(fd_, buffer_.data() + end_, buffer_.size() - end_)
               : recv(fd_, buffer_.data() + end_, buffer_.size() - end_, flags);
    } while (n < 0 && errno == EINTR);
    if (n < 0 && !wait && (errno == EAGAIN || errno == EWOULDBLOCK)) return kWouldBlock;
    if (n <= 0) {
      closed_ = true;
      return kEnded;
    }
    end_ += size_t(n);
    return kFilled;
  }
  iovec iov{buffer_.data() + end_, buffer_.size() - end_};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMaxDescriptors)];
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  do {
    n = recvmsg(fd_, &msg, MSG_CMSG_CLOEXEC | flags);
  } while (n < 0 && errno == EINTR);
  for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
    if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
    size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    const auto* data = reinterpret_cast<const int*>(CMSG_DATA(c));
    for (size_t i = 0; i < count; ++i) {
      int received;
      std::memcpy(&received, data + i, sizeof received);
      fds_.push_back(received);
    }
  }
  if (n < 0 && !wait && (errno == EAGAIN || errno == EWOULDBLOCK)) return kWouldBlock;
  if (n <= 0) {
    closed_ = true;
    return kEnded;
  }
  end_ += size_t(n);
  return kFilled;
}

bool FrameReader::ready(uint32_t maxPayload) {
  for (;;) {
    if (closed_) return true;
    if (end_ - begin_ >= sizeof(FrameHeader)) {
      FrameHeader header;
      std::memcpy(&header, buffer_.data() + begin_, sizeof header);
      if (header.magic != kMagic || header.length < kHeaderSize || header.length - kHeaderSize > maxPayload ||
          end_ - begin_ >= header.length)
        return true;
    }
    if (fill(false) == kWouldBlock) return false;
  }
}

FrameReader::Result FrameReader::next(FrameHeader& header, std::vector<uint8_t>& payload, std::vector<int>& fds,
                                      uint32_t maxPayload) {
  fds.clear();
  while (end_ - begin_ < sizeof header)
    if (fill() != kFilled) return kClosed;
  std::memcpy(&header, buffer_.data() + begin_, sizeof header);
  if (header.magic != kMagic || header.length < kHeaderSize || header.length - kHeaderSize > maxPayload)
    return kMalformed;
  // The buffer grows with what arrives, never ahead to what the header
  // claims: a peer that claims much and sends little holds little.
  while (end_ - begin_ < header.length)
    if (fill() != kFilled) return kClosed;
  const size_t payloadSize = header.length - kHeaderSize;
  payload.resize(payloadSize);
  if (payloadSize) std::memcpy(payload.data(), buffer_.data() + begin_ + kHeaderSize, payloadSize);
  begin_ += header.length;
  if ((header.type == kIoctl || header.type == kOpened) && header.arg2 > 0) {
    if (header.arg2 > kMaxDescriptors || header.arg2 > fds_.size()) return kMalformed;
    fds.assign(fds_.begin(), fds_.begin() + header.arg2);
    fds_.erase(fds_.begin(), fds_.begin() + header.arg2);
  }
  if (fds_.size() > size_t(kMaxDescriptors) * 4) return kMalformed;  // descriptors no frame claims
  return kFrame;
}

}  // namespace kl::wire
