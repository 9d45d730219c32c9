#include "record_buffer.h"

#include <new>

#include "request_result.h"
#include "win32/winbase.h"

namespace {

constexpr ULONG_PTR kStatusPending = 0x103;
constexpr DWORD kStopWaitMs = 5000;
constexpr DWORD kStopPollMs = 10;

ULONG_PTR StatusOf(const OVERLAPPED& overlapped) { return __atomic_load_n(&overlapped.Internal, __ATOMIC_ACQUIRE); }

}  // namespace

RecordBuffer::~RecordBuffer() {
  if (!StopRecording()) {
    // The driver may still write into them: better kept than freed.
    (void)data_.release();
    (void)overlapped_.release();
  }
}

bool RecordBuffer::Recording() const { return overlapped_ && StatusOf(*overlapped_) == kStatusPending; }

uint32_t RecordBuffer::RecordedBytes() const {
  if (!overlapped_ || StatusOf(*overlapped_) == kStatusPending) return 0;
  const auto bytes = uint32_t(__atomic_load_n(&overlapped_->InternalHigh, __ATOMIC_RELAXED));
  return bytes < size_ ? bytes : size_;
}

bool RecordBuffer::Allocate(uint32_t size) {
  if (Recording()) return false;
  data_.reset();
  overlapped_.reset();
  size_ = 0;
  data_.reset(new (std::nothrow) uint8_t[size]);
  if (!data_) return false;
  size_ = size;
  return true;
}

uint32_t RecordBuffer::Record(int channel, KL_IO_CONTROL& io) {
  io.buffer = data_.get();
  io.Length = size_;
  channel_ = channel;
  overlapped_ = std::make_unique<OVERLAPPED>();
  const uint32_t result = KLRecBufferEx(channel, &io, overlapped_.get());
  if (!Accepted(result)) overlapped_.reset();
  return result;
}

bool RecordBuffer::StopRecording() {
  if (!Recording()) return true;
  KLStopChannel(channel_);
  for (DWORD waited = 0; Recording() && waited < kStopWaitMs; waited += kStopPollMs) Sleep(kStopPollMs);
  return !Recording();
}
