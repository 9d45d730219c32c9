// The private root a benchmark runs in: a temporary folder as KL_ROOT (never
// the user's root), a world file, the drivers installed into it by
// scripts/install, and the driver service started and stopped there.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <string>
#include <vector>

namespace bench {

// The running program's path and folder (the build's bin folder).
std::string programPath();
std::string programDir();
// Runs a shell command with its standard output discarded; its exit code.
int run(const std::string& command);

// This program run again with other arguments, its standard output read
// through `out`.
struct ChildProcess {
  pid_t pid = -1;
  FILE* out = nullptr;

  // ownSession: the child leads a session of its own, as a service does.
  bool start(const std::vector<std::string>& args, bool ownSession = false);
  // The next line without its end ("" at the end of the output).
  std::string line();
  // Closes the output and waits; the exit code, or -1.
  int wait();
};

// A world file's section of one PCI board of eight channels, board b of the world.
std::string pciBoardSection(unsigned board);

class PrivateRoot {
 public:
  // Makes the folder and points KL_ROOT (and, unless set, KL_BIN_DIR) at it
  // for this process and what it starts.
  explicit PrivateRoot(const std::string& benchName);
  ~PrivateRoot();
  PrivateRoot(const PrivateRoot&) = delete;
  PrivateRoot& operator=(const PrivateRoot&) = delete;

  bool made() const { return !path_.empty(); }
  const std::string& path() const { return path_; }
  // Writes the world file (none for an empty text: the default world) and
  // installs the drivers. False (with a message on stderr) on failure.
  bool install(const std::string& worldText) const;

 private:
  std::string path_;
};

// Starts a driver service (StartService: it returns once the driver entry
// has succeeded and the devices are served). False with the message.
bool startService(const char* name, std::string& error);
// Stops it and waits until it has stopped.
void stopService(const char* name);
// The live host's process id, 0 when it does not run.
int servicePid(const char* name);
// The host's log (its standard output and error, all its runs).
std::string serviceLog(const char* name);

}  // namespace bench
