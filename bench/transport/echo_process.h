// The bare socket the transport is measured against: a process of its own
// that serves an AF_UNIX stream socket with one thread per connection, each
// answering every frame it reads with a frame of the same size, as a driver
// host thread answers a request. Like a driver host it runs in a session of
// its own and asks for the driver host's scheduling (no timer slack, the
// 1 ms slice).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

#include "bench_root.h"

namespace bench {

class EchoProcess {
 public:
  // This program run with kArgument serves the socket.
  static constexpr const char* kArgument = "--echo";
  static int serve(const std::string& path, size_t frameSize);

  EchoProcess() = default;
  ~EchoProcess();
  EchoProcess(const EchoProcess&) = delete;
  EchoProcess& operator=(const EchoProcess&) = delete;

  // Starts the process and waits until it listens.
  bool start(const std::string& path, size_t frameSize);
  pid_t pid() const { return process_.pid; }
  // A new connection to it; -1 on failure.
  int connect() const;

 private:
  ChildProcess process_;
  std::string path_;
};

// Whole reads and writes of a blocking stream socket.
bool readAll(int fd, void* data, size_t size);
bool writeAll(int fd, const void* data, size_t size);

}  // namespace bench
