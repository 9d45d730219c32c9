/*
 * Names the files through which processes find the one running world, and implements the lock on
 * world.start that puts attaching, starting and ending in turn. The lock is an flock tied to the
 * open descriptor, so closing the descriptor gives it up.
 */
#include "sim/line/world_files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <thread>

#include "kl/root.h"
#include "kl/service_state.h"

namespace kl::sim::line {

std::string worldSocketPath() { return kl::root::runDir() + "/world.sock"; }
std::string worldLockPath() { return kl::root::runDir() + "/world.lock"; }
std::string worldLogPath() { return kl::root::runDir() + "/world.log"; }
int worldPid() { return kl::svc::livePidOfFile(worldLockPath()); }

bool WorldStartLock::open() {
  // O_CLOEXEC matters here: a program started while the lock is held would otherwise inherit the
  // descriptor and keep the lock after release.
  if (fd_ < 0) fd_ = ::open((kl::root::runDir() + "/world.start").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  return fd_ >= 0;
}

bool WorldStartLock::tryTake() {
  if (!open()) return false;
  if (flock(fd_, LOCK_EX | LOCK_NB) == 0) return true;
  release();
  return false;
}

// Tries at least once, even with a wait of 0, then again about every 5 ms until the deadline has
// passed.
bool WorldStartLock::take(std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    if (tryTake()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void WorldStartLock::release() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

}  // namespace kl::sim::line
