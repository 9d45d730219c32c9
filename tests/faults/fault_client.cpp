// A client the fault tests set on the host over the wire.
//   fault_client <device> (<control code, hex> <output bytes> <input, hex bytes>)...
// opens the device, sends its control requests, says "sent" once they are
// in the host's socket, and waits to be killed.
//   fault_client --abandon <device> <times> <channels> <control code, hex> <output bytes> <input, hex bytes>
// opens the device, sends the request and closes at once, `times` over; the
// request's first word (its channel) goes round the first `channels`
// channels. Says "done" at the end.
//   fault_client --hold <device> <connections> <requests> <control code, hex> <input bytes> <output bytes> <input, hex
//   bytes>
// opens `connections` overlapped connections and sends each `requests`
// requests, their input the bytes given followed by zeros; says "held
// <pending> <refused>" once each has its answer (pending or not), and waits
// to be killed.
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kl/device_wire.h"

namespace {

// A connection that has opened the device; -1 when the open failed.
int OpenDevice(const char* device, bool overlapped = false) {
  int fd = kl::wire::connectSocket(kl::wire::deviceSocketPath(device));
  if (fd < 0) return -1;
  kl::wire::FrameHeader open;
  open.type = kl::wire::kOpen;
  open.flags = overlapped ? kl::wire::kFlagOverlapped : 0;
  open.requestId = 1;
  kl::wire::FrameReader reader(fd);
  kl::wire::FrameHeader answer;
  std::vector<uint8_t> payload;
  std::vector<int> fds;
  if (!kl::wire::sendFrame(fd, open, nullptr, 0) ||
      reader.next(answer, payload, fds) != kl::wire::FrameReader::kFrame || answer.type != kl::wire::kOpened ||
      answer.code != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

std::vector<uint8_t> Bytes(const std::string& hex) {
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes.push_back(uint8_t(std::stoul(hex.substr(i, 2), nullptr, 16)));
  return bytes;
}

bool SendRequest(int fd, uint32_t id, const char* code, const char* output, const std::vector<uint8_t>& bytes) {
  kl::wire::FrameHeader request;
  request.type = kl::wire::kIoctl;
  request.requestId = id;
  request.code = uint32_t(std::stoul(code, nullptr, 16));
  request.arg0 = uint32_t(std::stoul(output));
  request.length = uint32_t(kl::wire::kHeaderSize + bytes.size());
  return kl::wire::sendFrame(fd, request, bytes.data(), bytes.size());
}

int Abandon(char** argv) {
  const long times = std::stol(argv[3]);
  const long channels = std::stol(argv[4]);
  std::vector<uint8_t> bytes = Bytes(argv[7]);
  if (bytes.size() < 2 || channels <= 0) return 2;
  for (long i = 0; i < times; ++i) {
    const uint16_t channel = uint16_t((getpid() + i) % channels);
    std::memcpy(bytes.data(), &channel, sizeof channel);
    int fd = OpenDevice(argv[2]);
    if (fd < 0) return 1;
    if (!SendRequest(fd, 2, argv[5], argv[6], bytes)) return 1;
    close(fd);
  }
  std::printf("done\n");
  return 0;
}

int Hold(char** argv) {
  const long connections = std::stol(argv[3]);
  const long requests = std::stol(argv[4]);
  std::vector<uint8_t> bytes = Bytes(argv[8]);
  bytes.resize(std::max<size_t>(bytes.size(), std::stoul(argv[6])), 0);
  int pending = 0, refused = 0;
  std::vector<int> fds;
  for (long c = 0; c < connections; ++c) {
    const int fd = OpenDevice(argv[2], true);
    if (fd < 0) return 1;
    fds.push_back(fd);
    kl::wire::FrameReader reader(fd, false);
    for (long r = 0; r < requests; ++r) {
      if (!SendRequest(fd, uint32_t(10 + r), argv[5], argv[7], bytes)) return 1;
      kl::wire::FrameHeader answer;
      std::vector<uint8_t> payload;
      std::vector<int> passed;
      if (reader.next(answer, payload, passed) != kl::wire::FrameReader::kFrame) return 1;
      if (answer.type == kl::wire::kPending) {
        ++pending;
      } else if (answer.code != 0) {
        ++refused;
      }
    }
  }
  std::printf("held %d %d\n", pending, refused);
  std::fflush(stdout);
  for (;;) pause();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 8 && std::strcmp(argv[1], "--abandon") == 0) return Abandon(argv);
  if (argc == 9 && std::strcmp(argv[1], "--hold") == 0) return Hold(argv);
  if (argc < 5 || (argc - 2) % 3 != 0) {
    std::fprintf(stderr,
                 "usage: fault_client <device> (<code> <output bytes> <input hex>)...\n"
                 "       fault_client --abandon <device> <times> <channels> <code> <output bytes> <input hex>\n"
                 "       fault_client --hold <device> <connections> <requests> <code> <input bytes> <output bytes> "
                 "<input hex>\n");
    return 2;
  }
  int fd = OpenDevice(argv[1]);
  if (fd < 0) return 1;
  for (int a = 2; a + 2 < argc; a += 3) {
    if (!SendRequest(fd, uint32_t(a), argv[a], argv[a + 1], Bytes(argv[a + 2]))) return 1;
  }
  std::printf("sent\n");
  std::fflush(stdout);
  // Then what the host answers, as it comes.
  kl::wire::FrameReader reader(fd, false);
  kl::wire::FrameHeader answer;
  std::vector<uint8_t> payload;
  std::vector<int> fds;
  while (reader.next(answer, payload, fds) == kl::wire::FrameReader::kFrame) {
    if (answer.type != kl::wire::kReply) continue;
    std::printf("answered %08x\n", unsigned(answer.code));
    std::fflush(stdout);
  }
  for (;;) pause();
}
