// klworld: the root's simulated world of lines, exchange, parties and
// phones, shared by the driver hosts that run on it (sim/line/world_server.h).
// The first driver host to start starts it; it ends when the last has gone.
//
//   klworld [--ready-fd FD]
//     FD: a pipe on which it writes "ready" once it serves, or "error TEXT"
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "sim/line/world_server.h"

namespace {

void tell(int fd, const std::string& line) {
  if (fd < 0) return;
  const std::string text = line + "\n";
  (void)!::write(fd, text.data(), text.size());
  ::close(fd);
}

}  // namespace

int main(int argc, char** argv) {
  int readyFd = -1;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--ready-fd") == 0 && i + 1 < argc) {
      readyFd = std::atoi(argv[++i]);
    } else {
      std::fprintf(stderr, "usage: klworld [--ready-fd FD]\n");
      return 2;
    }
  }
  signal(SIGPIPE, SIG_IGN);
  kl::sim::line::WorldServer server;
  std::string error;
  if (!server.start(error)) {
    std::fprintf(stderr, "klworld: %s\n", error.c_str());
    tell(readyFd, "error " + error);
    return 1;
  }
  tell(readyFd, "ready");
  server.run();
  return 0;
}
