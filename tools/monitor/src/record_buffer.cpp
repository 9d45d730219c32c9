/*
 * Runs a driver record into a heap buffer, whose memory and size change only while no request
 * runs.
 */
#include "record_buffer.h"

#include <new>

RecordBuffer::~RecordBuffer() {
  // The driver may still write into it: better kept than freed.
  if (!request_.Stop()) (void)data_.release();
}

uint32_t RecordBuffer::RecordedBytes() const {
  const uint32_t bytes = request_.Transferred();
  // A count above the buffer's size is cut to it: 9000 reported for 8000 bytes gives 8000.
  return bytes < size_ ? bytes : size_;
}

bool RecordBuffer::Allocate(uint32_t size) {
  if (Recording()) return false;
  data_.reset();
  request_.Forget();
  size_ = 0;
  data_.reset(new (std::nothrow) uint8_t[size]);
  if (!data_) return false;
  size_ = size;
  return true;
}

uint32_t RecordBuffer::Record(int channel, KL_IO_CONTROL& io) {
  io.buffer = data_.get();
  io.Length = size_;
  const uint32_t result = KLRecBufferEx(channel, &io, request_.Begin(channel));
  request_.Started(result);
  return result;
}
