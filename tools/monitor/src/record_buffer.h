// The application's buffer of the last Record Buffer operation, which Play
// Buffer plays. A record runs into it on a request record of its own, so the
// buffer knows whether the driver may still write into it and how many bytes
// the finished record left there; it is never freed while a record runs.
#pragma once

#include <cstdint>
#include <memory>

#include "channel_request.h"
#include "kldspdll/kldspdll.h"

class RecordBuffer {
 public:
  RecordBuffer() = default;
  // A record still running is stopped first.
  ~RecordBuffer();
  RecordBuffer(const RecordBuffer&) = delete;
  RecordBuffer& operator=(const RecordBuffer&) = delete;

  bool Empty() const { return !data_; }
  uint32_t Size() const { return size_; }
  uint8_t* Data() { return data_.get(); }
  // Whether a record into the buffer has not finished yet.
  bool Recording() const { return request_.Running(); }
  // The bytes the last record left in the buffer; 0 while it runs.
  uint32_t RecordedBytes() const;
  // The channel of the last record.
  int Channel() const { return request_.Channel(); }

  // Frees the buffer and allocates `size` bytes; false (no buffer) when the
  // memory is not there. Not while a record runs.
  bool Allocate(uint32_t size);
  // Records into the buffer (io's buffer and Length are set here): the
  // library's result.
  uint32_t Record(int channel, KL_IO_CONTROL& io);

 private:
  std::unique_ptr<uint8_t[]> data_;
  uint32_t size_ = 0;
  // The record running into the buffer, or the last one.
  ChannelRequest request_;
};
