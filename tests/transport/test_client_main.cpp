// A client that leaves requests queued in the test driver and then waits to
// be killed: prints "ready" once they are pending.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "test_codes.h"
#include "win32/windows.h"

int main(int argc, char** argv) {
  int count = argc > 1 ? std::atoi(argv[1]) : 3;
  HANDLE device = CreateFileA("\\\\.\\KlTest0", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OVERLAPPED, nullptr);
  if (device == INVALID_HANDLE_VALUE) {
    std::fprintf(stderr, "test client: open failed: %lu\n", static_cast<unsigned long>(GetLastError()));
    return 1;
  }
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
