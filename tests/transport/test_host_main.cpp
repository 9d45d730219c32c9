// A driver host for the test driver: serves "KlTest0" until its standard
// input closes or it is told to stop (SIGTERM, SIGINT).
#include <signal.h>
#include <unistd.h>

#include <cstdio>

#include "test_host.h"

int main() {
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  kltest::InProcessHost host;
  if (!host.start()) {
    std::fprintf(stderr, "test host: the driver did not start\n");
    return 1;
  }
  std::printf("ready\n");
  std::fflush(stdout);
  int received = 0;
  sigwait(&stopSignals, &received);
  host.stop();
  return 0;
}
