/*
 * Fills in the header of a channel's request block and passes the block to callDriver.
 */
#include "set_request.h"

#include "board_api_app.h"
#include "driver_call.h"
#include "kldsp/kldsp.h"
#include "kldspdll/klstatus.h"

namespace kldsp {

// A size out of range is clamped, not refused: 100 becomes 64. The rest of the block stays zero
// until a put writes there.
SetRequest::SetRequest(int channel, uint16_t action, uint32_t size)
    : channel_(channel),
      size_(size < KLDSP_SET_HEADER ? KLDSP_SET_HEADER
            : size > kMaxBytes      ? kMaxBytes
                                    : size) {
  put16(0, theApp().channelWord(channel));
  put16(2, action);
}

uint32_t SetRequest::send(const char* title) {
  return callDriver(channel_, IOCTL_KLDSP_L_SET, bytes_.data(), size_, title);
}

uint32_t invalidParam(bool store) {
  if (store) SetLastError(KL_RET_INVALID_PARAM);
  return KL_RET_INVALID_PARAM;
}

}  // namespace kldsp
