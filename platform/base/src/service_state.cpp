/*
 * Keeps a driver service's state in files so that separate processes can see it. A host proves it
 * is alive by holding a record lock, which the kernel drops when the process ends, and it
 * publishes its status in a text file replaced by rename. Names are upper-cased on the way to a
 * path, so spellings that differ in case reach the same files.
 */
#include "kl/service_state.h"

#include "kl/root.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace kl::svc {
namespace {

std::string upper(const std::string& s) {
  std::string o = s;
  for (char& c : o) c = char(std::toupper(static_cast<unsigned char>(c)));
  return o;
}

// Start and length stay zero, which covers the whole file however long it grows.
flock writeLock() {
  struct flock l {};
  l.l_type = F_WRLCK;
  l.l_whence = SEEK_SET;
  return l;
}

}  // namespace

bool validName(const std::string& name) {
  if (name.empty() || name.size() > 256) return false;
  for (char c : name)
    if (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20) return false;
  return true;
}

std::string fileBase(const std::string& name) { return kl::root::runDir() + "/svc-" + upper(name); }

Liveness::~Liveness() { release(); }

bool Liveness::acquire(const std::string& name) { return acquireFile(fileBase(name) + ".lock"); }

// Doesn't wait for the lock. Any lock held before is released first, even if the new one then
// fails.
bool Liveness::acquireFile(const std::string& path) {
  release();
  fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd_ < 0) return false;
  struct flock l = writeLock();
  if (fcntl(fd_, F_SETLK, &l) != 0) {
    ::close(fd_);
    fd_ = -1;
    return false;
  }
  return true;
}

void Liveness::release() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

int livePid(const std::string& name) { return livePidOfFile(fileBase(name) + ".lock"); }

// Meant for processes other than the holder: record locks belong to a process, so the holder would
// not see its own, and closing this descriptor would drop it.
int livePidOfFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  struct flock l = writeLock();
  int pid = 0;
  // F_GETLK overwrites l with the conflicting lock, or sets F_UNLCK when there is none.
  if (fcntl(fd, F_GETLK, &l) == 0 && l.l_type != F_UNLCK) pid = l.l_pid;
  ::close(fd);
  return pid;
}

bool writeStatus(const std::string& name, const Status& s) {
  std::string path = fileBase(name) + ".status";
  // The pid keeps writers in different processes off each other's temporary file.
  std::string tmp = path + "." + std::to_string(getpid());
  {
    std::ofstream f(tmp, std::ios::trunc);
    f << uint32_t(s.state) << ' ' << s.win32ExitCode << ' ' << s.specificExitCode << ' ' << s.pid << '\n';
    if (!f.flush()) return false;
  }
  return std::rename(tmp.c_str(), path.c_str()) == 0;
}

bool readStatus(const std::string& name, Status& s) {
  std::ifstream f(fileBase(name) + ".status");
  uint32_t state = 0;
  Status r;
  if (!(f >> state >> r.win32ExitCode >> r.specificExitCode >> r.pid) || state < 1 || state > 4) {
    s = Status{};
    return false;
  }
  r.state = State(state);
  s = r;
  return true;
}

// Carries no pid, so parseOutcome leaves it 0; a running service without errors gives "4 0 0".
std::string outcomeLine(const Status& s) {
  return std::to_string(uint32_t(s.state)) + " " + std::to_string(s.win32ExitCode) + " " +
         std::to_string(s.specificExitCode) + "\n";
}

bool parseOutcome(const std::string& line, Status& s) {
  std::istringstream in(line);
  uint32_t state = 0;
  Status r;
  // On failure s is left untouched, whereas readStatus resets it.
  if (!(in >> state >> r.win32ExitCode >> r.specificExitCode) || state < 1 || state > 4) return false;
  r.state = State(state);
  s = r;
  return true;
}

}  // namespace kl::svc
