// A program that leaves a digit collection running on a channel it took off
// hook, asks for the on-hook (answered pending: queued behind the
// collection) and exits at once, as a careless application does: from main
// ("exit": the library's unload runs), or ended at once ("_exit": the
// process goes without it, as a killed program does).
//   kldspdll_hook_client <channel> exit|_exit
// Prints "pending" before it exits; exits non-zero when a call is refused.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kldspdll/kldspdll.h"

int main(int argc, char** argv) {
  if (argc != 3 || (std::strcmp(argv[2], "exit") != 0 && std::strcmp(argv[2], "_exit") != 0)) {
    std::fprintf(stderr, "usage: kldspdll_hook_client <channel> exit|_exit\n");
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
  std::fflush(stdout);
  if (std::strcmp(argv[2], "_exit") == 0) _exit(0);
  return 0;
}
