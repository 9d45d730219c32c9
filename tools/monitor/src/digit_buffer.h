// The 64-byte buffer digit collections fill. Each collection runs on a request
// record of its own, so the buffer is never freed while the driver may still
// write digits into it: the collections still running when it goes are
// stopped first.
#pragma once

#include <QString>

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "channel_request.h"
#include "kldspdll/kldspdll.h"

class DigitBuffer {
 public:
  static constexpr uint32_t kSize = 64;

  DigitBuffer() = default;
  ~DigitBuffer();
  DigitBuffer(const DigitBuffer&) = delete;
  DigitBuffer& operator=(const DigitBuffer&) = delete;

  std::span<char> Bytes() { return {data_.get(), kSize}; }
  // The digits the buffer holds.
  QString Text() const;
  // Starts a collection on `channel` into the buffer with io's limits (io's
  // buffer and Length are set here): the library's result.
  uint32_t Collect(int channel, KL_IO_CONTROL& io);

 private:
  std::unique_ptr<char[]> data_ = std::make_unique<char[]>(kSize);
  std::vector<std::unique_ptr<ChannelRequest>> collections_;
};
