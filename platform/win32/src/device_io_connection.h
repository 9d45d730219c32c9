// One client connection to a device socket: the open or attach handshake,
// sending frames, and reading the host's answers.
#pragma once

#include <sys/types.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kl/device_wire.h"
#include "win32/wintypes.h"

namespace kl::win32 {

class DeviceConnection {
 public:
  // Opens the device (first connection of a handle). On failure returns
  // nullptr with the Win32 error.
  static std::shared_ptr<DeviceConnection> open(const std::string& path, bool overlapped, DWORD access,
                                                wire::AttachPayload& file, DWORD& error);
  // Joins another connection to an open file, served by the host process
  // `host`: when another process now serves the socket (the host that
  // opened the file has gone and a new one took its device), nothing is
  // sent and the error is ERROR_BROKEN_PIPE.
  static std::shared_ptr<DeviceConnection> attach(const std::string& path, const wire::AttachPayload& file, pid_t host,
                                                  DWORD& error);
  // Owns `fd`.
  explicit DeviceConnection(int fd) : fd_(fd), reader_(fd, false) {}
  ~DeviceConnection();
  DeviceConnection(const DeviceConnection&) = delete;
  DeviceConnection& operator=(const DeviceConnection&) = delete;

  // Any thread; frames are never interleaved.
  bool send(const wire::FrameHeader& header, const void* payload, size_t size, const int* fds = nullptr,
            size_t fdCount = 0);
  // One reading thread at a time.
  wire::FrameReader::Result read(wire::FrameHeader& header, std::vector<uint8_t>& payload);
  // Takes in what has arrived without waiting; true when read() would not block.
  bool readReady() { return reader_.ready(); }
  // Where the answers come in (for a wait until some have arrived).
  int fd() const { return fd_; }
  // The host process at the other end (0 when the system does not say).
  pid_t hostPid() const;
  // Numbers the requests of a connection that only its own thread uses (a
  // synchronous handle's): no counter shared with other threads.
  uint32_t nextRequestId() { return ++lastRequestId_; }
  // The handle is closed: no more requests; answers still come in.
  void finishSending();
  // Wakes a reader and ends the connection.
  void abort();

 private:
  int fd_;
  std::mutex sendLock_;
  wire::FrameReader reader_;
  std::vector<int> fdScratch_;
  uint32_t lastRequestId_ = 0;
};

}  // namespace kl::win32
