// A client the fault tests kill with requests outstanding: opens a device
// over the wire, sends its control requests, says "sent" once they are in
// the host's socket, and waits to be killed.
//   fault_client <device> (<control code, hex> <output bytes> <input, hex bytes>)...
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "kl/device_wire.h"

int main(int argc, char** argv) {
  if (argc < 5 || (argc - 2) % 3 != 0) {
    std::fprintf(stderr, "usage: fault_client <device> (<code> <output bytes> <input hex>)...\n");
    return 2;
  }

  int fd = kl::wire::connectSocket(kl::wire::deviceSocketPath(argv[1]));
  if (fd < 0) return 1;
  kl::wire::FrameHeader open;
  open.type = kl::wire::kOpen;
  open.requestId = 1;
  if (!kl::wire::sendFrame(fd, open, nullptr, 0)) return 1;
  kl::wire::FrameReader reader(fd);
  kl::wire::FrameHeader answer;
  std::vector<uint8_t> payload;
  std::vector<int> fds;
  if (reader.next(answer, payload, fds) != kl::wire::FrameReader::kFrame || answer.type != kl::wire::kOpened ||
      answer.code != 0)
    return 1;

  for (int a = 2; a + 2 < argc; a += 3) {
    const std::string input = argv[a + 2];
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i + 1 < input.size(); i += 2)
      bytes.push_back(uint8_t(std::stoul(input.substr(i, 2), nullptr, 16)));
    kl::wire::FrameHeader request;
    request.type = kl::wire::kIoctl;
    request.requestId = uint32_t(a);
    request.code = uint32_t(std::stoul(argv[a], nullptr, 16));
    request.arg0 = uint32_t(std::stoul(argv[a + 1]));
    request.length = uint32_t(kl::wire::kHeaderSize + bytes.size());
    if (!kl::wire::sendFrame(fd, request, bytes.data(), bytes.size())) return 1;
  }
  std::printf("sent\n");
  std::fflush(stdout);
  for (;;) pause();
}
