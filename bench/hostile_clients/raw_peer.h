// A client that speaks the device transport's wire itself, as a careless or
// hostile local program could: frames as it likes, descriptors with them,
// answers read or left unread.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "kl/device_wire.h"

namespace bench {

class RawPeer {
 public:
  RawPeer() = default;
  ~RawPeer();
  RawPeer(const RawPeer&) = delete;
  RawPeer& operator=(const RawPeer&) = delete;

  // Connects to the device and opens it; false when it is refused.
  bool open(const char* device, bool overlapped);
  bool send(const kl::wire::FrameHeader& header, const void* payload, size_t size, const int* fds = nullptr,
            size_t fdCount = 0);
  // A control request of `input` bytes (and `fdCount` descriptors, whose
  // handle values follow the input).
  bool request(uint32_t id, uint32_t code, const void* input, size_t size, uint32_t output, uint32_t thread = 1,
               const int* fds = nullptr, size_t fdCount = 0);
  // The next frame from the host within the time; false when none came.
  bool next(kl::wire::FrameHeader& frame, std::chrono::milliseconds within);
  // Waits until something from the host has arrived (left unread).
  bool arrived(std::chrono::milliseconds within) const;
  void close();
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
  std::unique_ptr<kl::wire::FrameReader> reader_;
};

}  // namespace bench
