#include "services_launch.h"

#include "kl/clock.h"
#include "kl/root.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

extern char** environ;

#ifndef KL_DEFAULT_BIN_DIR
#define KL_DEFAULT_BIN_DIR ""
#endif

namespace kl::win32 {
namespace {

constexpr const char* kTestPrefix = "KLTEST";

std::string upper(const std::string& s) {
  std::string o = s;
  for (char& c : o) c = char(std::toupper(static_cast<unsigned char>(c)));
  return o;
}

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

std::string hostProgramName(const std::string& service) {
  std::string u = upper(service);
  if (u == "ZRPCI") return "zrpci";
  if (u == "KLDSP") return "kldsp";
  if (u.rfind(kTestPrefix, 0) != 0) return "";
  for (char c : service)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return "";
  std::string p;
  for (char c : service) {
    if (c == '_') break;
    p.push_back(char(std::tolower(static_cast<unsigned char>(c))));
  }
  return p;
}

std::string findHostProgram(const std::string& program) {
  if (program.empty()) return "";
  if (const char* d = std::getenv("KL_BIN_DIR"); d && *d) {
    if (std::string p = std::string(d) + "/" + program; executable(p)) return p;
  }
  if (std::string p = selfDir() + "/" + program; executable(p)) return p;
  if (std::string p = std::string(KL_DEFAULT_BIN_DIR) + "/" + program; *KL_DEFAULT_BIN_DIR && executable(p)) return p;
  return "";
}

LaunchOutcome launchHost(const std::string& programPath, const std::string& service, uint64_t timeout100ns) {
  LaunchOutcome out;
  std::string registryPath = "\\Registry\\Machine\\System\\CurrentControlSet\\Services\\" + service;
  std::string logPath = kl::svc::fileBase(service) + ".log";
  // Everything the child needs is built before the fork.
  std::vector<std::string> args{programPath, "--service", service, "--registry-path", registryPath, "--notify-fd", "3"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "KL_ROOT=", 8) != 0) env.push_back(*e);
  env.push_back("KL_ROOT=" + kl::root::dir());
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    out.error = ERROR_NOT_ENOUGH_MEMORY;
    return out;
  }
  pid_t child = fork();
  if (child < 0) {
    close(fds[0]);
    close(fds[1]);
    out.error = ERROR_NOT_ENOUGH_MEMORY;
    return out;
  }
  if (child == 0) {
    // Detached: a session of its own, reparented when this child exits.
    setsid();
    if (fork() != 0) _exit(0);
    // The host starts with default signal handling whatever the caller had.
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
    dup2(fds[1], 3);
    if (syscall(SYS_close_range, 4u, ~0u, 0u) != 0)
      for (int fd = 4; fd < 4096; ++fd) close(fd);
    execve(programPath.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  close(fds[1]);
  int st = 0;
  while (waitpid(child, &st, 0) < 0 && errno == EINTR) {
  }
  // A fast platform clock never makes the wait shorter than a start takes in machine time.
  auto wait = std::max<std::chrono::nanoseconds>(kl::clock::machineDuration(timeout100ns), std::chrono::seconds(10));
  auto deadline = std::chrono::steady_clock::now() + wait;
  std::string line;
  bool done = false;
  while (!done) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      out.error = ERROR_SERVICE_REQUEST_TIMEOUT;
      break;
    }
    pollfd p{fds[0], POLLIN, 0};
    int r = poll(&p, 1, int(std::min<int64_t>(left.count(), 1000)));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) continue;
    char buf[128];
    ssize_t n = read(fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // The host ended without reporting an outcome.
      out.error = ERROR_PROCESS_ABORTED;
      break;
    }
    line.append(buf, size_t(n));
    if (line.find('\n') != std::string::npos) done = true;
  }
  close(fds[0]);
  if (done && !kl::svc::parseOutcome(line, out.status)) out.error = ERROR_PROCESS_ABORTED;
  return out;
}

}  // namespace kl::win32
