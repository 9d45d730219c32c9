// What the media exports share: the fields they take from the caller's media
// control record, the request blocks that carry the caller's data, and the
// failures they store.
#pragma once

#include <cstdint>
#include <memory>
#include <new>

#include "kldspdll/klrecords.h"
#include "kldspdll/klstatus.h"
#include "win32/winbase.h"

namespace kldsp {

// The request's coding format: the record's FileType, 0 without a record.
inline uint16_t ioCodingFormat(const KL_IO_CONTROL* io) { return io ? static_cast<uint16_t>(io->FileType) : 0; }

// The pre-trigger time (ms) a record request carries in its termination
// block: the record's first field, 0 without a record.
inline uint32_t ioPreTrigger(const KL_IO_CONTROL* io) { return io ? io->Reserved0 : 0; }

// Stores an argument failure as the thread's last error and returns it.
inline uint32_t refuseMedia(uint32_t status) {
  SetLastError(status);
  return status;
}

// A zeroed request block of a header and `length` bytes of data. Empty when
// the size does not fit a request (overflow) or the memory is not there;
// failure() then tells which, as the export returns it.
class MediaBlock {
 public:
  MediaBlock(uint32_t header, uint64_t length) {
    const uint64_t size = uint64_t{header} + length;
    if (size > UINT32_MAX) {
      failure_ = KL_RET_INVALID_PARAM;
      return;
    }
    bytes_.reset(new (std::nothrow) uint8_t[size]());
    if (!bytes_) {
      failure_ = KL_RET_NO_MEM;
      return;
    }
    size_ = static_cast<uint32_t>(size);
  }
  explicit operator bool() const { return static_cast<bool>(bytes_); }
  uint32_t failure() const { return failure_; }
  uint8_t* data() { return bytes_.get(); }
  uint32_t size() const { return size_; }
  template <typename Block>
  Block* as() {
    return reinterpret_cast<Block*>(bytes_.get());
  }

 private:
  std::unique_ptr<uint8_t[]> bytes_;
  uint32_t size_ = 0;
  uint32_t failure_ = 0;
};

// Runs an export's body; memory that runs out on the way gives
// KL_RET_NO_MEM (stored) instead of an exception through the C interface.
template <typename Body>
uint32_t withMediaMemory(Body&& body) {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return refuseMedia(KL_RET_NO_MEM);
  }
}

}  // namespace kldsp
