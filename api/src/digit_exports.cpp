// Digits: collection, the digit queue and digit detection control.
#include "board_api_app.h"
#include "driver_call.h"
#include "kldsp/kldsp.h"
#include "kldspdll/klline.h"
#include "kldspdll/klstatus.h"

using kldsp::theApp;

extern "C" {

uint32_t KLGetDigitsEx(int32_t channel, KL_IO_CONTROL* io, OVERLAPPED* overlapped) {
  if (const uint32_t status = kldsp::checkChannelArgument(channel)) return status;
  // The digits are delivered into io's buffer, so unlike the dial calls this one cannot do without
  // a control block.
  if (!io || !io->buffer) {
    SetLastError(KL_RET_INVALID_PARAM);
    return KL_RET_INVALID_PARAM;
  }
  KLDSP_TERM_REQUEST request{};
  request.channel = theApp().channelWord(channel);
  uint32_t length = io->Length;  // a packed field: passed through a copy
  const uint32_t status = kldsp::callDriverEx(channel, IOCTL_KLDSP_L_GET_DIGITS, &request, sizeof request, io->buffer,
                                              &length, io, &request.term, overlapped, "KLGetDigits");
  // Length is the buffer's capacity going in and the byte count coming out. With 20 in and 4 bytes
  // returned it becomes 4, so a caller reusing the block must set it again. When the request fails
  // or is still pending, callDriverEx leaves the copy alone and Length keeps the capacity.
  io->Length = length;
  return status;
}

uint32_t KLGetDigits(int32_t channel, KL_IO_CONTROL* io) {
  if (const uint32_t status = kldsp::checkChannelArgument(channel)) return status;
  return KLGetDigitsEx(channel, io, kldsp::kChannelOverlapped);
}

uint32_t KLReadDigit(int32_t channel, uint8_t* digit) {
  if (const uint32_t status = kldsp::checkChannelArgument(channel)) return status;
  KLDSP_DIGIT_REQUEST request{};
  request.channel = theApp().channelWord(channel);
  const uint32_t status = kldsp::callDriver(channel, IOCTL_KLDSP_L_DIGIT, &request, sizeof request, "KLReadDigit");
  // The digit is stored only on success, so the caller's byte keeps its old value after a failure.
  // A null pointer is allowed and drops the digit.
  if (status == 0 && digit) *digit = request.digit;
  return status;
}

uint32_t KLClearDigits(int32_t channel) {
  if (const uint32_t status = kldsp::checkChannelArgument(channel)) return status;
  KLDSP_CHANNEL_REQUEST request{theApp().channelWord(channel)};
  return kldsp::callDriver(channel, IOCTL_KLDSP_L_CLEAR_DIGITS, &request, sizeof request, "KLClearDigits");
}

uint32_t KLControlDigits(int32_t channel, int32_t dtmfEnableMask, int32_t queueControl) {
  if (const uint32_t status = kldsp::checkChannelArgument(channel)) return status;
  KLDSP_DIGIT_CONTROL_REQUEST request{};
  request.channel = theApp().channelWord(channel);
  // The mask goes out as 16 bits, low byte first; the driver reads the low byte.
  request.dtmfEnableMask = static_cast<uint8_t>(dtmfEnableMask);
  // A mask of 0x0102 sends 0x02 in the first byte and 0x01 here; bits above the sixteenth are
  // dropped.
  request.reserved = static_cast<uint8_t>(dtmfEnableMask >> 8);
  // Only the low 16 bits are kept, so -1 goes out as 0xFFFF.
  request.queueControl = static_cast<uint16_t>(queueControl);
  return kldsp::callDriver(channel, IOCTL_KLDSP_L_DIGIT_CONTROL, &request, sizeof request, "KLControlDigits");
}

}  // extern "C"
