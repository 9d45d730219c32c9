// A client process the tests start and kill; it says "ready" once its
// requests are in.
//   transport_test_client [count]
// leaves `count` requests (3) queued in the test driver on an overlapped
// handle.
//   transport_test_client block <handles> <threads>
// opens `handles` overlapped handles and on each sends a request that waits
// in its dispatch from each of `threads` threads.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "test_codes.h"
#include "win32/windows.h"

namespace {

HANDLE OpenOverlapped() {
  HANDLE device = CreateFileA("\\\\.\\KlTest0", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OVERLAPPED, nullptr);
  if (device == INVALID_HANDLE_VALUE)
    std::fprintf(stderr, "test client: open failed: %lu\n", static_cast<unsigned long>(GetLastError()));
  return device;
}

int Block(int handles, int threads) {
  std::vector<std::thread> waiting;
  for (int h = 0; h < handles; ++h) {
    HANDLE device = OpenOverlapped();
    if (device == INVALID_HANDLE_VALUE) return 1;
    for (int t = 0; t < threads; ++t) {
      waiting.emplace_back([device] {
        OVERLAPPED overlapped{};
        char out[8];
        DWORD n = 0;
        DeviceIoControl(device, kltest::kBlock, nullptr, 0, out, sizeof out, &n, &overlapped);
      });
    }
  }
  std::printf("ready\n");
  std::fflush(stdout);
  for (;;) pause();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "block") == 0) return Block(std::atoi(argv[2]), std::atoi(argv[3]));
  int count = argc > 1 ? std::atoi(argv[1]) : 3;
  HANDLE device = OpenOverlapped();
  if (device == INVALID_HANDLE_VALUE) return 1;
  static OVERLAPPED overlapped{};
  static char out[64];
  for (int i = 0; i < count; ++i) {
    if (DeviceIoControl(device, kltest::kQueue, nullptr, 0, out, sizeof out, nullptr, &overlapped) ||
        GetLastError() != ERROR_IO_PENDING) {
      std::fprintf(stderr, "test client: request not pending\n");
      return 1;
    }
  }
  std::printf("ready\n");
  std::fflush(stdout);
  for (;;) pause();
}
