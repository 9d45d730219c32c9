// Fuzz target: the device transport's frame reader, fed a peer's bytes. A
// frame it gives has the length its header says, within the limit, and the
// descriptors it claims; anything else is malformed or the end, never more.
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

// Reads every frame of the bytes with one payload limit.
void ReadAll(const uint8_t* data, size_t size, uint32_t maxPayload) {
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return;
  std::thread writer([&] {
    for (size_t at = 0; at < size;) {
      ssize_t n = send(pair[1], data + at, size - at, MSG_NOSIGNAL);
      if (n <= 0) break;
      at += size_t(n);
    }
    shutdown(pair[1], SHUT_WR);
  });
  {
    kl::wire::FrameReader reader(pair[0]);
    kl::wire::FrameHeader header;
    std::vector<uint8_t> payload;
    std::vector<int> fds;
    size_t consumed = 0;
    for (;;) {
      const auto result = reader.next(header, payload, fds, maxPayload);
      for (int fd : fds) close(fd);
      if (result != kl::wire::FrameReader::kFrame) break;
      Check(header.magic == kl::wire::kMagic);
      Check(header.length >= kl::wire::kHeaderSize && header.length - kl::wire::kHeaderSize <= maxPayload);
      Check(payload.size() == header.length - kl::wire::kHeaderSize);
      Check(fds.empty());  // no descriptor came with these bytes
      consumed += header.length;
      Check(consumed <= size);
    }
  }
  close(pair[0]);  // the writer sees the end if it still writes
  writer.join();
  close(pair[1]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ReadAll(data, size, kl::wire::kMaxPayload);
  ReadAll(data, size, 64);  // a small limit, as for a first frame
  return 0;
}
