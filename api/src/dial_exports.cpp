// Dialling: dial strings, call strings (a dial followed by call-progress
// analysis in the driver), call-progress analysis alone and the result of
// the last call.
#include <cstring>

#include "block_fields.h"
#include "board_api_app.h"
#include "driver_call.h"
#include "kldsp/kldsp.h"
#include "kldspdll/klline.h"
#include "kldspdll/klstatus.h"
#include "win32/stringapi.h"

using kldsp::theApp;

namespace {

// Stores the code as the last error as well as returning it, so a caller sees the same refusal
// whichever of the two it reads.
uint32_t invalidParameter() {
  SetLastError(KL_RET_INVALID_PARAM);
  return KL_RET_INVALID_PARAM;
}

// Sends a dial block: the string with its terminator in the 128-byte field.
uint32_t sendDial(int channel, uint32_t code, const char* digits, KL_IO_CONTROL* io, OVERLAPPED* overlapped,
                  const char* title) {
  // The channel is checked before the string, so a bad channel together with a null string is
  // reported as a bad channel.
  if (const uint32_t status = kldsp::checkChannelArgument(channel)) return status;
  if (!digits) return invalidParameter();
  // The scan stops at the field size, so an unterminated string is not read beyond it. 127
  // characters pass; a string with no terminator in its first 128 bytes gives 128 and is refused,
  // not cut short. An empty string passes.
  const size_t length = strnlen(digits, KLDSP_DIALSTRING_BYTES);
  if (length >= KLDSP_DIALSTRING_BYTES) return invalidParameter();
  // Zeroed first, so the bytes after the terminator go out as zeros, and so does the termination
  // block when io is null, because callDriverEx fills it only from a given io.
  KLDSP_DIAL_REQUEST request{};
  request.channel = theApp().channelWord(channel);
  std::memcpy(request.dialString, digits, length + 1);
  return kldsp::callDriverEx(channel, code, &request, sizeof request, nullptr, nullptr, io, &request.term, overlapped,
                             title);
}

// The UTF-16 forms: the string in the system's ANSI code page, measured
// again by the ANSI form.
uint32_t sendDialWide(int channel, uint32_t (*ansiForm)(int32_t, const char*, KL_IO_CONTROL*, OVERLAPPED*),
                      const char16_t* digits, KL_IO_CONTROL* io, OVERLAPPED* overlapped) {
  if (const uint32_t status = kldsp::checkChannelArgument(channel)) return status;
  if (!digits) return invalidParameter();
  // Counts UTF-16 units, not bytes, and looks at no more than the field size of them. The
  // converted length can differ, so the ANSI form measures again.
  size_t length = 0;
  while (length < KLDSP_DIALSTRING_BYTES && digits[length] != 0) ++length;
  if (length >= KLDSP_DIALSTRING_BYTES) return invalidParameter();
  char converted[KLDSP_DIALSTRING_BYTES] = {};
  // Length + 1 has the terminator converted too. In a multi-byte code page the result can outgrow
  // the buffer: 100 characters of two bytes each need 201 bytes. The conversion then gives 0 and
  // the string is refused rather than truncated.
  if (WideCharToMultiByte(CP_ACP, 0, digits, static_cast<int>(length) + 1, converted, sizeof converted, nullptr,
                          nullptr) == 0) {
    return invalidParameter();
  }
  return ansiForm(channel, converted, io, overlapped);
}

}  // namespace

extern "C" {

uint32_t KLDialStringExA(int32_t channel, const char* digits, KL_IO_CONTROL* io, OVERLAPPED* overlapped) {
  return sendDial(channel, IOCTL_KLDSP_L_DIAL_NORM, digits, io, overlapped, "KLDialString");
}

// The control block is not used here, so the termination block stays zeroed. kChannelOverlapped
// makes callDriverEx put in the channel's own overlapped record, so ERROR_IO_PENDING can come back
// for a dial the driver has accepted.
uint32_t KLDialStringA(int32_t channel, const char* digits, KL_IO_CONTROL*) {
  return KLDialStringExA(channel, digits, nullptr, kldsp::kChannelOverlapped);
}

uint32_t KLDialStringExW(int32_t channel, const char16_t* digits, KL_IO_CONTROL* io, OVERLAPPED* overlapped) {
  return sendDialWide(channel, KLDialStringExA, digits, io, overlapped);
}

uint32_t KLDialStringW(int32_t channel, const char16_t* digits, KL_IO_CONTROL*) {
  if (const uint32_t status = kldsp::checkChannelArgument(channel)) return status;
  return KLDialStringExW(channel, digits, nullptr, kldsp::kChannelOverlapped);
}

uint32_t KLCallStringExA(int32_t channel, const char* digits, KL_IO_CONTROL* io, OVERLAPPED* overlapped) {
  return sendDial(channel, IOCTL_KLDSP_L_XDIAL, digits, io, overlapped, "KLCallString");
}

// Unlike KLDialStringA, this passes io on, so its termination settings reach the driver with the
// call.
uint32_t KLCallStringA(int32_t channel, const char* digits, KL_IO_CONTROL* io) {
  if (const uint32_t status = kldsp::checkChannelArgument(channel)) return status;
  return KLCallStringExA(channel, digits, io, kldsp::kChannelOverlapped);
}

uint32_t KLCallStringExW(int32_t channel, const char16_t* digits, KL_IO_CONTROL* io, OVERLAPPED* overlapped) {
  return sendDialWide(channel, KLCallStringExA, digits, io, overlapped);
}

uint32_t KLCallStringW(int32_t channel, const char16_t* digits, KL_IO_CONTROL* io) {
  if (const uint32_t status = kldsp::checkChannelArgument(channel)) return status;
  return KLCallStringExW(channel, digits, io, kldsp::kChannelOverlapped);
}

// Sends only the channel word and the termination block; io may be null, which leaves that block
// zeroed.
uint32_t KLxCPMEx(int32_t channel, KL_IO_CONTROL* io, OVERLAPPED* overlapped) {
  if (const uint32_t status = kldsp::checkChannelArgument(channel)) return status;
  KLDSP_TERM_REQUEST request{};
  request.channel = theApp().channelWord(channel);
  return kldsp::callDriverEx(channel, IOCTL_KLDSP_L_XCPM, &request, sizeof request, nullptr, nullptr, io, &request.term,
                             overlapped, "KLxCPM");
}

uint32_t KLxCPM(int32_t channel, KL_IO_CONTROL* io) {
  if (const uint32_t status = kldsp::checkChannelArgument(channel)) return status;
  return KLxCPMEx(channel, io, kldsp::kChannelOverlapped);
}

uint32_t KLGetCallResult(int32_t channel, KL_CALL_RESULT* result) {
  if (const uint32_t status = kldsp::checkChannelArgument(channel)) return status;
  KLDSP_CALLRESULT_REQUEST request{};
  request.channel = theApp().channelWord(channel);
  // The block is both input and output: the driver's reply overwrites the request, and the fields
  // below are read from it.
  const uint32_t status =
      kldsp::callDriver(channel, IOCTL_KLDSP_L_GET_CALLRESULT, &request, sizeof request, "KLGetCallResult");
  // On failure the caller's result is left untouched. A null result is allowed: the request is
  // still made and only its status comes back.
  if (status != 0 || !result) return status;
  const void* reply = &request;
  *result = KL_CALL_RESULT{};
  // Words 0 to 2 do not follow the layout of the rest: word 0 stays zero, and words 1 and 2 are
  // widened from the single bytes at offsets 2 and 3.
  result->words[1] = kldsp::blockByte(reply, 2);
  result->words[2] = kldsp::blockByte(reply, 3);
  // Word w comes from byte offset 2w - 2: word 3 from offset 4, word 7 from offset 12. Word 8 is
  // again a single byte, at offset 14.
  for (size_t w = 3; w <= 7; ++w) result->words[w] = kldsp::blockWord(reply, 2 * w - 2);
  result->words[8] = kldsp::blockByte(reply, 14);
  return 0;
}

}  // extern "C"
