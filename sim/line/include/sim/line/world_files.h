// The run-directory files of the root's world process:
//   world.sock   where driver hosts attach (world_server.h)
//   world.lock   held (an fcntl write lock) by the live world process: its
//                liveness, and its holder's pid
//   world.start  serialises the world's start, each attach and the world's end
//   world.log    the world process's output
// klsim's control socket beside them is control.h's.
#pragma once

#include <chrono>
#include <string>

namespace kl::sim::line {

std::string worldSocketPath();
std::string worldLockPath();
std::string worldLogPath();
// The pid of the live world process, or 0 when none runs.
int worldPid();

// A hold on world.start (an flock, so that each holder's descriptor is its own).
class WorldStartLock {
 public:
  WorldStartLock() = default;
  ~WorldStartLock() { release(); }
  WorldStartLock(const WorldStartLock&) = delete;
  WorldStartLock& operator=(const WorldStartLock&) = delete;

  // Waits at most `wait` of machine time; false when the lock did not come.
  bool take(std::chrono::milliseconds wait);
  // False at once when another holds it.
  bool tryTake();
  void release();

 private:
  bool open();
  int fd_ = -1;
};

}  // namespace kl::sim::line
