#include "kl/device_wire.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

namespace {

using namespace kl::wire;

struct SocketPair {
  int host = -1, peer = -1;
  SocketPair() {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0) {
      host = fds[0];
      peer = fds[1];
    }
  }
  ~SocketPair() {
    if (host >= 0) close(host);
    if (peer >= 0) close(peer);
  }
};

FrameHeader request(uint32_t payload, uint32_t descriptors = 0) {
  FrameHeader h;
  h.type = kIoctl;
  h.length = kHeaderSize + payload;
  h.arg2 = descriptors;
  return h;
}

bool isOpen(int fd) { return fcntl(fd, F_GETFD) != -1; }

int openDescriptors() {
  int n = 0;
  for (int fd = 0; fd < 1024; ++fd) n += isOpen(fd);
  return n;
}

// A receive that fails leaves the control buffer as it found it: here,
// while `staleDescriptor` is set, that buffer holds what a stale stack might,
// a passing of that descriptor.
std::atomic<int> staleDescriptor{-1};

}  // namespace

extern "C" ssize_t recvmsg(int fd, msghdr* msg, int flags) {
  using Real = ssize_t (*)(int, msghdr*, int);
  static const auto real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "recvmsg"));
  const int stale = staleDescriptor.load();
  if (stale >= 0 && msg->msg_controllen >= CMSG_SPACE(sizeof(int))) {
    cmsghdr* c = CMSG_FIRSTHDR(msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(c), &stale, sizeof stale);
  }
  return real(fd, msg, flags);
}

namespace {

// A peer passes a descriptor with a request, then goes without reading what
// it was sent: the reader's next receive fails (ECONNRESET). The reader
// takes only what the kernel passed: the request's descriptor, once, and
// nothing from the failed receive, whatever its control buffer holds.
TEST(FrameReader, TakesOnlyTheDescriptorsTheKernelPassed) {
  SocketPair s;
  ASSERT_GE(s.host, 0);
  const int passed = open("/dev/null", O_RDONLY | O_CLOEXEC);
  const int bystander = open("/dev/null", O_RDONLY | O_CLOEXEC);
  const uint32_t value = 0x1000;
  ASSERT_TRUE(sendFrame(s.peer, request(4, 1), &value, 4, &passed, 1));
  close(passed);
  {
    FrameReader reader(s.host);
    FrameHeader h;
    Payload payload;
    Descriptors fds;
    staleDescriptor = bystander;
    ASSERT_EQ(reader.next(h, payload, fds), FrameReader::kFrame);
    ASSERT_EQ(fds.size(), 1u);
    EXPECT_NE(fds[0], bystander);
    fds.clear();  // the request is done with it
    ASSERT_EQ(send(s.host, "answer", 6, MSG_NOSIGNAL), 6);
    close(s.peer);
    s.peer = -1;
    EXPECT_EQ(reader.next(h, payload, fds), FrameReader::kClosed);
    EXPECT_TRUE(fds.empty());
    staleDescriptor = -1;
  }
  EXPECT_TRUE(isOpen(bystander)) << "the reader closed a descriptor it did not own";
  close(bystander);
}

// More descriptors in one message than a frame may bring: the kernel drops
// those that do not fit, so the stream can no longer be trusted; the ones
// that came are closed once, with the reader.
TEST(FrameReader, DescriptorsCutShortByTheKernelEndTheStream) {
  const int before = openDescriptors();
  {
    SocketPair s;
    std::vector<int> many;
    for (uint32_t i = 0; i <= kMaxDescriptors; ++i) many.push_back(open("/dev/null", O_RDONLY | O_CLOEXEC));
    FrameHeader h = request(4, 1);
    char control[CMSG_SPACE(sizeof(int) * (kMaxDescriptors + 1))] = {};
    iovec iov{&h, sizeof h};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int) * many.size());
    std::memcpy(CMSG_DATA(c), many.data(), sizeof(int) * many.size());
    ASSERT_EQ(sendmsg(s.peer, &msg, MSG_NOSIGNAL), ssize_t(sizeof h));
    const uint32_t value = 0;
    ASSERT_EQ(send(s.peer, &value, 4, MSG_NOSIGNAL), 4);
    for (int fd : many) close(fd);
    FrameReader reader(s.host);
    FrameHeader got;
    std::vector<uint8_t> payload;
    std::vector<int> fds;
    EXPECT_EQ(reader.next(got, payload, fds), FrameReader::kMalformed);
    EXPECT_TRUE(fds.empty());
  }
  EXPECT_EQ(openDescriptors(), before);
}

// What a reader holds of large frames, as its allowance counts it.
class Ledger : public FrameReader::Allowance {
 public:
  explicit Ledger(size_t limit) : limit_(limit) {}
  bool take(size_t bytes) override {
    if (held_ + bytes > limit_) return false;
    held_ += bytes;
    most_ = std::max(most_, held_);
    return true;
  }
  void give(size_t bytes) override { held_ -= bytes; }
  size_t held() const { return held_; }
  size_t most() const { return most_; }

 private:
  size_t limit_, held_ = 0, most_ = 0;
};

// A frame larger than the reader's buffer is read into pages of its own,
// its bytes taken from the allowance as they arrive; one the allowance will
// not hold is read to its end and dropped, and the stream goes on.
TEST(FrameReader, LargeFramesAreHeldWithinTheAllowance) {
  constexpr uint32_t kLarge = 3u << 20;
  const struct {
    const char* name;
    size_t limit;
    uint32_t sent;  // of the large payload, before the peer goes
    FrameReader::Result result;
  } cases[] = {
      {"within the allowance", kLarge, kLarge, FrameReader::kFrame},
      {"past the allowance", kLarge - 1, kLarge, FrameReader::kRefused},
      {"peer gone mid-frame", kLarge, kLarge / 2, FrameReader::kClosed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SocketPair s;
    std::vector<uint8_t> bytes(kLarge);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 7);
    const FrameHeader large = request(kLarge);
    const FrameHeader small = request(4);
    std::thread peer([&] {
      ASSERT_EQ(send(s.peer, &large, sizeof large, MSG_NOSIGNAL), ssize_t(sizeof large));
      for (size_t at = 0; at < c.sent;) {
        const ssize_t n = send(s.peer, bytes.data() + at, c.sent - at, MSG_NOSIGNAL);
        ASSERT_GT(n, 0);
        at += size_t(n);
      }
      if (c.sent < kLarge) {
        shutdown(s.peer, SHUT_WR);
        return;
      }
      ASSERT_TRUE(sendFrame(s.peer, small, "next", 4));
    });
    Ledger ledger(c.limit);
    {
      FrameReader reader(s.host, true, &ledger);
      FrameHeader h;
      Payload payload;
      Descriptors fds;
      ASSERT_EQ(reader.next(h, payload, fds), c.result);
      EXPECT_LE(ledger.most(), c.limit);
      if (c.result == FrameReader::kFrame) {
        EXPECT_TRUE(payload.paged());
        ASSERT_EQ(payload.size(), kLarge);
        EXPECT_EQ(std::memcmp(payload.data(), bytes.data(), kLarge), 0);
        EXPECT_EQ(ledger.held(), size_t(kLarge)) << "the payload holds its bytes";
        ledger.give(payload.size());
      }
      if (c.result != FrameReader::kClosed) {
        EXPECT_EQ(h.length, large.length);
        ASSERT_EQ(reader.next(h, payload, fds), FrameReader::kFrame) << "the stream goes on";
        EXPECT_FALSE(payload.paged());
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(payload.data()), payload.size()), "next");
      }
      peer.join();
    }
    EXPECT_EQ(ledger.held(), 0u);
  }
}

}  // namespace
