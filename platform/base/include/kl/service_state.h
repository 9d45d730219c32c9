// The run-time state of a driver service, shared by the service control
// calls and the driver host through files in the run directory:
//   svc-<NAME>.lock    held (a write lock) by the running host: its liveness;
//                      a host that dies loses it at once
//   svc-<NAME>.status  the host's last reported state (replaced atomically)
//   svc-<NAME>.start   serialises starts of one service
//   svc-<NAME>.log     the host's standard output and error
// <NAME> is the service name in upper case (names match without regard to case).
#pragma once

#include <cstdint>
#include <string>

namespace kl::svc {

enum class State : uint32_t { Stopped = 1, StartPending = 2, StopPending = 3, Running = 4 };

struct Status {
  State state = State::Stopped;
  uint32_t win32ExitCode = 0;
  uint32_t specificExitCode = 0;
  int pid = 0;
};

// A service name usable in file names: 1..256 characters, none of them '/',
// '\' or a control character.
bool validName(const std::string& name);
// runDir()/svc-<NAME> (without the suffix).
std::string fileBase(const std::string& name);

// The host's hold on its liveness lock.
class Liveness {
 public:
  Liveness() = default;
  ~Liveness();
  Liveness(const Liveness&) = delete;
  Liveness& operator=(const Liveness&) = delete;
  // False when another live host holds it.
  bool acquire(const std::string& name);
  // The same on the lock file of a process of another kind (the world process's).
  bool acquireFile(const std::string& path);
  void release();

 private:
  int fd_ = -1;
};

// The pid of the live host, or 0 when none holds the lock.
int livePid(const std::string& name);
// The pid of the process that holds a liveness lock file, or 0.
int livePidOfFile(const std::string& path);

bool writeStatus(const std::string& name, const Status& status);
// False when the host never wrote one (the state is then Stopped).
bool readStatus(const std::string& name, Status& status);

// The start outcome line the host sends to the starter over the pipe it was
// given, and its reading (false on a malformed or missing line).
std::string outcomeLine(const Status& status);
bool parseOutcome(const std::string& line, Status& status);

}  // namespace kl::svc
