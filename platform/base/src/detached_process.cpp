/*
 * Locates a program and launches it as a daemon in a session of its own, with its output going to
 * a log file and a notification descriptor placed at 3. The starter can then read one line from
 * the other end of that channel, within a time limit, to learn how the start went. The launch
 * itself does not report whether the program could be executed.
 */
#include "kl/detached_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "kl/root.h"

extern char** environ;

#ifndef KL_DEFAULT_BIN_DIR
#define KL_DEFAULT_BIN_DIR ""
#endif

namespace kl {
namespace {

bool executable(const std::string& p) { return !p.empty() && access(p.c_str(), X_OK) == 0; }

std::string selfDir() {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "";
  std::string p(buf, size_t(n));
  size_t slash = p.rfind('/');
  return slash == std::string::npos ? "" : p.substr(0, slash);
}

}  // namespace

std::string findProgram(const std::string& program) {
  if (program.empty()) return "";
  if (const char* d = std::getenv("KL_BIN_DIR"); d && *d) {
    if (std::string p = std::string(d) + "/" + program; executable(p)) return p;
  }
  if (std::string p = selfDir() + "/" + program; executable(p)) return p;
  if (std::string p = std::string(KL_DEFAULT_BIN_DIR) + "/" + program; *KL_DEFAULT_BIN_DIR && executable(p)) return p;
  return "";
}

bool startDetached(const std::vector<std::string>& args, const std::string& logPath, int notifyFd) {
  if (args.empty()) return false;
  // Everything the child needs is built before the fork.
  std::vector<std::string> argStore = args;
  // These pointers refer into argStore, and those of envp into env, so neither container may
  // change once its pointers are collected.
  std::vector<char*> argv;
  for (auto& a : argStore) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "KL_ROOT=", 8) != 0) env.push_back(*e);
  // The inherited value is dropped and the resolved root passed on, so the child uses the same
  // directory even if the caller's came from a default.
  env.push_back("KL_ROOT=" + kl::root::dir());
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t child = fork();
  if (child < 0) return false;
  if (child == 0) {
    // Detached: a session of its own, reparented when this child exits.
    setsid();
    if (fork() != 0) _exit(0);
    // The program starts with default signal handling whatever the caller had.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGPIPE, SIGCHLD}) signal(sig, SIG_DFL);
    int nul = open("/dev/null", O_RDONLY);
    int log = open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (nul >= 0) dup2(nul, 0);
    if (log >= 0) {
      dup2(log, 1);
      dup2(log, 2);
    }
    dup2(notifyFd, 3);
    // Descriptors from 4 up are closed, leaving the program only 0 to 3; the loop covers kernels
    // without the call.
    if (syscall(SYS_close_range, 4u, ~0u, 0u) != 0)
      for (int fd = 4; fd < 4096; ++fd) close(fd);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  // Reaps the first child, which exits right after the second fork, so no zombie stays behind.
  int st = 0;
  while (waitpid(child, &st, 0) < 0 && errno == EINTR) {
  }
  return true;
}

// Bytes after the newline are discarded, so the channel is good for one line. On a timeout or an
// end, line keeps whatever partial text arrived.
LineRead readNotifyLine(int fd, std::chrono::milliseconds wait, std::string& line) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  line.clear();
  for (;;) {
    if (size_t nl = line.find('\n'); nl != std::string::npos) {
      line.resize(nl);
      return LineRead::Line;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return LineRead::TimedOut;
    pollfd p{fd, POLLIN, 0};
    // Waits at most a second at a time; the deadline is checked again after each wait.
    int r = poll(&p, 1, int(std::min<int64_t>(left.count(), 1000)));
    if (r <= 0) continue;
    char buf[256];
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return LineRead::Ended;
    line.append(buf, size_t(n));
  }
}

}  // namespace kl
