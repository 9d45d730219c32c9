/*
 * Makes a driver service look as if it were running. The constructor registers the service, forks
 * a child that takes the liveness lock, waits for its answer over one pipe and then writes a
 * running status. The child blocks on a second pipe until the destructor closes the parent's end,
 * which ends the child. Those parent ends are kept in a list under a mutex, because a forked child
 * inherits them all.
 */
#include "running_service.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <mutex>
#include <vector>

#include "kl/service_state.h"
#include "win32/winreg.h"

namespace kltest {
namespace {

std::string serviceKey(const std::string& name) { return "SYSTEM\\CurrentControlSet\\Services\\" + name; }

// Creates the key when it is missing. The caller tests for null and must close the key.
HKEY openKey(const std::string& name) {
  HKEY key = nullptr;
  RegCreateKeyExA(HKEY_LOCAL_MACHINE, serviceKey(name).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
  return key;
}

// Release ends of the holders alive in this process: a new holder closes
// its copies, so that each holder ends when its own service object goes.
std::mutex gHoldersLock;
std::vector<int> gReleaseEnds;

}  // namespace

RunningService::RunningService(const std::string& name) : name_(name) {
  const DWORD kernelDriver = 1;
  if (HKEY key = openKey(name)) {
    RegSetValueExA(key, "Type", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&kernelDriver), sizeof kernelDriver);
    RegCloseKey(key);
  }
  int ready[2];
  int hold[2];
  if (pipe2(ready, O_CLOEXEC) != 0) return;
  if (pipe2(hold, O_CLOEXEC) != 0) {
    close(ready[0]);
    close(ready[1]);
    return;
  }
  // Held across the fork, so the child sees a complete list and no other holder can be forked
  // before this one's end is listed.
  std::lock_guard guard(gHoldersLock);
  const pid_t pid = fork();
  if (pid == 0) {
    close(ready[0]);
    // With its own copy of the write end open, the child would never see end of file on hold[0].
    close(hold[1]);
    for (int end : gReleaseEnds) close(end);
    kl::svc::Liveness liveness;
    const char acquired = liveness.acquire(name) ? 1 : 0;
    (void)!write(ready[1], &acquired, 1);
    char ignored;
    (void)!read(hold[0], &ignored, 1);
    _exit(0);
  }
  // If the child dies before answering, the read below now returns 0 instead of blocking forever.
  close(ready[1]);
  close(hold[0]);
  if (pid < 0) {
    close(ready[0]);
    close(hold[1]);
    return;
  }
  pid_ = pid;
  release_ = hold[1];
  gReleaseEnds.push_back(release_);
  char acquired = 0;
  const bool answered = read(ready[0], &acquired, 1) == 1;
  close(ready[0]);
  kl::svc::Status status;
  status.state = kl::svc::State::Running;
  status.pid = pid;
  ok_ = answered && acquired == 1 && kl::svc::writeStatus(name, status);
}

RunningService::~RunningService() {
  if (pid_ < 0) return;
  {
    std::lock_guard guard(gHoldersLock);
    std::erase(gReleaseEnds, release_);
  }
  close(release_);
  // Closing comes first: the child exits on end of file, so waiting before that would hang.
  waitpid(pid_, nullptr, 0);
  kl::svc::Status stopped;
  kl::svc::writeStatus(name_, stopped);
}

void setServiceDword(const std::string& service, const char* value, unsigned data) {
  if (HKEY key = openKey(service)) {
    const DWORD dword = data;
    RegSetValueExA(key, value, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&dword), sizeof dword);
    RegCloseKey(key);
  }
}

void setServiceString(const std::string& service, const char* value, const std::string& data) {
  if (HKEY key = openKey(service)) {
    RegSetValueExA(key, value, 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                   static_cast<DWORD>(data.size() + 1));
    RegCloseKey(key);
  }
}

void removeServiceKey(const std::string& service) { RegDeleteKeyA(HKEY_LOCAL_MACHINE, serviceKey(service).c_str()); }

}  // namespace kltest
