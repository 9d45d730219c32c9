// One IOCTL_KLDSP_L_SET request of a channel: the block begins with the
// channel word and the sub-function, the sub-function's data follows, and
// the driver's reply overlays the same bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace kldsp {

class SetRequest {
 public:
  static constexpr uint32_t kMaxBytes = 64;

  // A block of `size` bytes (4 .. kMaxBytes), zero after its header.
  SetRequest(int channel, uint16_t action, uint32_t size);

  void put8(size_t at, uint8_t value) { bytes_[at] = value; }
  void put16(size_t at, uint16_t value) { std::memcpy(&bytes_[at], &value, 2); }
  void put(size_t at, const void* data, size_t length) { std::memcpy(&bytes_[at], data, length); }

  uint16_t u16(size_t at) const {
    uint16_t value;
    std::memcpy(&value, &bytes_[at], 2);
    return value;
  }
  // Copies `length` reply bytes from `at` to `out` when `out` is given.
  void copyTo(size_t at, void* out, size_t length) const {
    if (out) std::memcpy(out, &bytes_[at], length);
  }

  // Sends the block synchronously to the channel's device; the driver's
  // status (stored as the last error on failure) or 0.
  uint32_t send(const char* title);

 private:
  int channel_;
  uint32_t size_;
  std::array<uint8_t, kMaxBytes> bytes_{};
};

// KL_RET_INVALID_PARAM, stored as the thread's last error when `store`.
uint32_t invalidParam(bool store);

}  // namespace kldsp
