// A program that leaves a digit collection running on a channel it took off
// hook, asks for the on-hook (answered pending: queued behind the
// collection) and exits at once, as a careless application does.
//   kldspdll_hook_client <channel>
// Prints "pending" before it exits; exits non-zero when a call is refused.
#include <cstdio>
#include <cstdlib>

#include "kldspdll/kldspdll.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: kldspdll_hook_client <channel>\n");
    return 2;
  }
  const int32_t channel = std::atoi(argv[1]);
  if (KLOffHookEx(channel, nullptr, nullptr) != 0) return 1;
  static char digits[16];
  KL_IO_CONTROL io{};
  io.MaxTime = 30000;
  io.MaxDigits = 5;
  io.buffer = digits;
  io.Length = sizeof digits;
  if (KLGetDigits(channel, &io) != ERROR_IO_PENDING) return 1;
  if (KLOnHook(channel) != ERROR_IO_PENDING) return 1;
  std::printf("pending\n");
  return 0;
}
