// Fuzz target: the device transport's frame reader, fed a peer's bytes. A
// frame it gives has the length its header says, within the limit, and the
// descriptors it claims; anything else is refused (a large frame past its
// allowance), malformed or the end, never more; what it takes of its
// allowance stays within it and all goes back.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <thread>
#include <vector>

#include "kl/device_wire.h"

namespace {

void Check(bool holds) {
  if (!holds) std::abort();
}

// What the reader holds of large frames: never more than its limit, and
// nothing once the frames it gave are dropped and the reader is gone.
class Ledger : public kl::wire::FrameReader::Allowance {
 public:
  explicit Ledger(size_t limit) : limit_(limit) {}
  bool take(size_t bytes) override {
    if (held_ + bytes > limit_) return false;
    held_ += bytes;
    return true;
  }
  void give(size_t bytes) override {
    Check(bytes <= held_);
    held_ -= bytes;
  }
  size_t held() const { return held_; }

 private:
  size_t limit_, held_ = 0;
};

// Reads every frame of the bytes with one payload limit, and an allowance
// for large frames unless `allowance` is 0.
void ReadAll(const uint8_t* data, size_t size, uint32_t maxPayload, size_t allowance) {
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return;
  // What the socket takes at once goes in now; the rest, if any, from a
  // writer beside the reader.
  size_t at = 0;
  while (at < size) {
    ssize_t n = send(pair[1], data + at, size - at, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n <= 0) break;
    at += size_t(n);
  }
  auto rest = [&, at]() mutable {
    while (at < size) {
      ssize_t n = send(pair[1], data + at, size - at, MSG_NOSIGNAL);
      if (n <= 0) break;
      at += size_t(n);
    }
    shutdown(pair[1], SHUT_WR);
  };
  std::thread writer;
  if (at < size) {
    writer = std::thread(rest);
  } else {
    rest();
  }
  Ledger ledger(allowance);
  {
    kl::wire::FrameReader reader(pair[0], true, allowance ? &ledger : nullptr);
    kl::wire::FrameHeader header;
    kl::wire::Payload payload;
    kl::wire::Descriptors fds;
    size_t consumed = 0;
    for (;;) {
      const auto result = reader.next(header, payload, fds, maxPayload);
      Check(ledger.held() <= allowance);
      Check(fds.empty());  // no descriptor came with these bytes
      if (result == kl::wire::FrameReader::kRefused) {
        Check(allowance > 0 && header.length - kl::wire::kHeaderSize > allowance - ledger.held());
        consumed += header.length;
        Check(consumed <= size);
        continue;
      }
      if (result != kl::wire::FrameReader::kFrame) break;
      Check(header.magic == kl::wire::kMagic);
      Check(header.length >= kl::wire::kHeaderSize && header.length - kl::wire::kHeaderSize <= maxPayload);
      Check(payload.size() == header.length - kl::wire::kHeaderSize);
      if (payload.paged() && allowance) ledger.give(payload.size());
      consumed += header.length;
      Check(consumed <= size);
    }
  }
  Check(ledger.held() == 0);
  close(pair[0]);  // the writer sees the end if it still writes
  if (writer.joinable()) writer.join();
  close(pair[1]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ReadAll(data, size, kl::wire::kMaxPayload, 0);
  ReadAll(data, size, kl::wire::kMaxPayload, size_t{128} << 10);  // a large frame of more is refused
  ReadAll(data, size, 64, 0);                                     // a small limit, as for a first frame
  return 0;
}
