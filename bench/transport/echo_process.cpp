#include "echo_process.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "bench_root.h"
#include "nt/driver_host.h"

namespace bench {
namespace {

sockaddr_un addressOf(const std::string& path) {
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
  return a;
}

void echo(int fd, size_t frameSize) {
  std::vector<char> frame(frameSize);
  while (readAll(fd, frame.data(), frameSize) && writeAll(fd, frame.data(), frameSize)) {
  }
  close(fd);
}

}  // namespace

bool readAll(int fd, void* data, size_t size) {
  auto* p = static_cast<char*>(data);
  while (size) {
    const ssize_t n = read(fd, p, size);
    if (n <= 0) return false;
    p += n;
    size -= size_t(n);
  }
  return true;
}

bool writeAll(int fd, const void* data, size_t size) {
  const auto* p = static_cast<const char*>(data);
  while (size) {
    const ssize_t n = write(fd, p, size);
    if (n <= 0) return false;
    p += n;
    size -= size_t(n);
  }
  return true;
}

int EchoProcess::serve(const std::string& path, size_t frameSize) {
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  // On equal terms with the driver host's threads, which ask for this.
  kl::nt::askForKernelThreadScheduling();
  const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_un a = addressOf(path);
  unlink(path.c_str());
  if (listener < 0 || bind(listener, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0 || listen(listener, 64) != 0)
    return 1;
  // Listening: the starter may connect. Tell it over standard output.
  if (write(STDOUT_FILENO, "1", 1) != 1) return 1;
  close(STDOUT_FILENO);
  for (;;) {
    const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::thread(echo, fd, frameSize).detach();
  }
}

bool EchoProcess::start(const std::string& path, size_t frameSize) {
  path_ = path;
  // A session of its own, as a driver host has: where the kernel groups the
  // scheduling of each session, a server in its clients' session would be
  // scheduled as part of their group, a condition no service has.
  if (!process_.start({kArgument, path, std::to_string(frameSize)}, true)) return false;
  return std::fgetc(process_.out) == '1';  // it listens
}

EchoProcess::~EchoProcess() {
  if (process_.pid <= 0) return;
  kill(process_.pid, SIGTERM);
  process_.wait();
  unlink(path_.c_str());
}

int EchoProcess::connect() const {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_un a = addressOf(path_);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0) return fd;
  if (fd >= 0) close(fd);
  return -1;
}

}  // namespace bench
