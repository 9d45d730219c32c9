/*
 * Gives a benchmark a temporary root, copies of itself as child processes, and control of driver
 * services. The running program's folder locates the build for the install script, the klsc tool
 * and the default KL_BIN_DIR. A PrivateRoot has to exist before anything is installed or started,
 * because its constructor sets KL_ROOT in the environment that child processes inherit; its
 * destructor deletes the folder.
 */
#include "bench_root.h"

#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "kl/root.h"
#include "kl/service_state.h"
#include "win32/windows.h"

extern char** environ;

namespace bench {

std::string programPath() {
  char path[4096];
  // One byte is held back because readlink does not add a terminating NUL.
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return "";
  path[n] = 0;
  return path;
}

std::string programDir() {
  const std::string p = programPath();
  const size_t slash = p.rfind('/');
  return slash == std::string::npos ? "." : p.substr(0, slash);
}

int run(const std::string& command) { return std::system((command + " >/dev/null").c_str()); }

bool ChildProcess::start(const std::vector<std::string>& args, bool ownSession) {
  int fds[2];
  if (pipe(fds) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  if (ownSession) posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  const std::string self = programPath();
  // These pointers borrow from self and args, which both outlive the posix_spawn call.
  std::vector<char*> argv = {const_cast<char*>(self.c_str())};
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const int rc = posix_spawn(&pid, self.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  // The parent must drop its write end, or reading would never reach end of file after the child
  // exits.
  close(fds[1]);
  if (rc != 0) {
    pid = -1;
    close(fds[0]);
    return false;
  }
  out = fdopen(fds[0], "r");
  return out != nullptr;
}

// A blank line also returns "", so a child read until "" must not print one early. Lines over 511
// characters arrive in pieces.
std::string ChildProcess::line() {
  char buf[512];
  if (!out || !std::fgets(buf, sizeof buf, out)) return "";
  std::string s(buf);
  if (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}

int ChildProcess::wait() {
  // Closed before waiting, so a child still writing gets a broken pipe instead of blocking forever
  // on a full one.
  if (out) std::fclose(out);
  out = nullptr;
  int status = 0;
  const bool ended = pid > 0 && waitpid(pid, &status, 0) == pid;
  pid = -1;
  // A child ended by a signal gives -1, as does a second call, because pid has been reset.
  return ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string pciBoardSection(unsigned board) {
  // Board 5, for example, gets slot 9, irq 10 (9 + 5 % 4) and serial 100005.
  return "[pci-board board" + std::to_string(board) + "]\nbus = 0\nslot = " + std::to_string(4 + board) +
         "\nirq = " + std::to_string(9 + board % 4) + "\ntype = A\nserial = " + std::to_string(100000 + board) + "\n\n";
}

PrivateRoot::PrivateRoot(const std::string& benchName) {
  std::string pattern = "/tmp/kl-" + benchName + ".XXXXXX";
  // mkdtemp replaces the X characters in place, so pattern then holds the real path. On failure
  // path_ stays empty and made() is false.
  if (!mkdtemp(pattern.data())) {
    std::perror("mkdtemp");
    return;
  }
  path_ = pattern;
  setenv("KL_ROOT", path_.c_str(), 1);
  setenv("KL_BIN_DIR", programDir().c_str(), 0);
}

PrivateRoot::~PrivateRoot() {
  if (!path_.empty()) run("rm -rf '" + path_ + "'");
}

bool PrivateRoot::install(const std::string& worldText) const {
  if (!worldText.empty()) {
    std::ofstream world(path_ + "/world.conf");
    world << worldText;
    if (!world) {
      std::fprintf(stderr, "cannot write %s/world.conf\n", path_.c_str());
      return false;
    }
  }
  if (run(std::string(KL_SOURCE_DIR) + "/scripts/install --build-dir " + programDir() + "/..") != 0) {
    std::fprintf(stderr, "the installation into %s failed\n", path_.c_str());
    return false;
  }
  return true;
}

bool startService(const char* name, std::string& error) {
  SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  SC_HANDLE service = manager ? OpenServiceA(manager, name, SERVICE_ALL_ACCESS) : nullptr;
  BOOL started = service && StartServiceA(service, 0, nullptr);
  // A failure of any of the three calls ends here. The error code is read before the handles are
  // closed, since a later call may replace it.
  if (!started)
    error = std::string("service ") + name + " does not start (error " + std::to_string(GetLastError()) + ")";
  if (service) CloseServiceHandle(service);
  if (manager) CloseServiceHandle(manager);
  return started;
}

void stopService(const char* name) { run(programDir() + "/klsc stop " + name); }

int servicePid(const char* name) { return kl::svc::livePid(name); }

std::string serviceLog(const char* name) {
  std::ifstream in(kl::svc::fileBase(name) + ".log");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace bench
