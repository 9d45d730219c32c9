// Streams: plays fed and records drained piece by piece through the
// driver's data ring, with the 16-byte stream block (or, for the requests
// that start a ring play or record, the 104-byte media header).
#include <cstring>

#include "board_api_app.h"
#include "driver_call.h"
#include "kldsp/kldsp.h"
#include "kldspdll/klmedia.h"
#include "media_request.h"

namespace {

// Stands in for a negative timeout in KLStreamBufIn.
constexpr int32_t kDefaultInTimeoutMs = 60000;
// The pause between tries, and also what each try takes off the time budget.
constexpr int32_t kInRetryMs = 20;

// Each request with the plain stream block starts from this one. It is zeroed, so a caller sets
// only the fields its control code uses and the rest are sent as zero.
KLDSP_STREAM_REQUEST streamBlock(int32_t channel) {
  KLDSP_STREAM_REQUEST block{};
  block.channel = kldsp::theApp().channelWord(channel);
  return block;
}

uint32_t startStream(int32_t channel, uint16_t setting1, uint16_t setting2, uint16_t flag, const char* title) {
  if (const uint32_t status = kldsp::checkChannelArgument(channel)) return status;
  KLDSP_STREAM_REQUEST block = streamBlock(channel);
  // `setting1` packs two values: 0x0201 gives direction 1 from the low byte and startOption 2 from
  // the high byte.
  block.direction = static_cast<uint8_t>(setting1);
  block.startOption = static_cast<uint8_t>(setting1 >> 8);
  // The field named `length` carries a flag in these requests, not a size: 1 from
  // KLStreamBufStart, 0 from KLStreamBufStartEx.
  block.length = flag;
  block.format = setting2;
  return kldsp::callDriverEx(channel, IOCTL_KLDSP_L_STREAM_START, &block, sizeof block, nullptr, nullptr, nullptr,
                             nullptr, nullptr, title);
}

// STREAM_IN and READ_STREAM_BUF: the data returns into the caller's buffer.
uint32_t readStream(int32_t channel, uint32_t code, uint32_t setting, void* buffer, uint32_t* length,
                    OVERLAPPED* overlapped, const char* title) {
  // The check may replace the channel, so it has to run before streamBlock turns the channel into
  // the request's channel word.
  if (const uint32_t status = kldsp::checkAliasChannelArgument(&channel)) return status;
  // Both pointers are required, as the data goes to one and its size to the other. The refusal is
  // stored as the last error too.
  if (!buffer || !length) return kldsp::refuseMedia(KL_RET_INVALID_PARAM);
  KLDSP_STREAM_REQUEST block = streamBlock(channel);
  block.operand1 = setting;
  // The caller's own buffer and length are handed on, so nothing is copied in between. This is a
  // single try; only KLStreamBufIn waits for data.
  return kldsp::callDriverEx(channel, code, &block, sizeof block, buffer, length, nullptr, nullptr, overlapped, title);
}

// STREAM_OUT and WRITE_STREAM_BUF: the stream block, then the caller's data.
uint32_t writeStream(int32_t channel, uint32_t code, uint16_t flag, uint32_t setting, const void* data, uint32_t length,
                     OVERLAPPED* overlapped, const char* title) {
  if (const uint32_t status = kldsp::checkAliasChannelArgument(&channel)) return status;
  // An empty write is refused here and never reaches the driver.
  if (!data || length == 0) return kldsp::refuseMedia(KL_RET_INVALID_PARAM);
  // Header and data travel as one contiguous block: 160 bytes of data make 16 + 160 = 176. A
  // length within 16 of the 32-bit limit would overflow the total, and the block then fails with
  // KL_RET_INVALID_PARAM.
  kldsp::MediaBlock block(KLDSP_STREAM_HEADER, length);
  if (!block) return kldsp::refuseMedia(block.failure());
  auto* request = block.as<KLDSP_STREAM_REQUEST>();
  *request = streamBlock(channel);
  request->length = flag;
  request->operand1 = setting;
  // The byte count goes here because `length` holds the flag. It counts the data alone, without
  // the header.
  request->operand2 = length;
  std::memcpy(block.data() + KLDSP_STREAM_HEADER, data, length);
  return kldsp::callDriverEx(channel, code, block.data(), block.size(), nullptr, nullptr, nullptr, nullptr, overlapped,
                             title);
}

// REC_STREAM_BUF and PLAY_STREAM_BUF: the 104-byte media header alone.
uint32_t startRingRequest(int32_t channel, uint32_t code, KL_IO_CONTROL* io, OVERLAPPED* overlapped,
                          const char* title) {
  if (const uint32_t status = kldsp::checkAliasChannelArgument(&channel)) return status;
  KLDSP_BUFFER_REQUEST request{};
  request.channel = kldsp::theApp().channelWord(channel);
  request.vformat = kldsp::ioCodingFormat(io);
  // The two codes share everything but this field; a play sends it as zero.
  if (code == IOCTL_KLDSP_L_REC_STREAM_BUF) request.term.PreTrigger = kldsp::ioPreTrigger(io);
  // The size given is the header's and not that of the whole structure: a start carries no data,
  // which moves through separate read and write requests.
  return kldsp::callDriverEx(channel, code, &request, KLDSP_BUFFER_HEADER, nullptr, nullptr, io, &request.term,
                             overlapped, title);
}

}  // namespace

extern "C" {

// The flag is 1 here and 0 in the Ex form, which is the only difference in the request. Both pass
// a null OVERLAPPED to the driver call, so the one given to the Ex form has no effect.
uint32_t KLStreamBufStart(int32_t channel, uint16_t setting1, uint16_t setting2) {
  return startStream(channel, setting1, setting2, 1, "KLStreamBufStart");
}

uint32_t KLStreamBufStartEx(int32_t channel, uint16_t setting1, uint16_t setting2, OVERLAPPED*) {
  return startStream(channel, setting1, setting2, 0, "KLStreamBufStartEx");
}

uint32_t KLStreamBufStop(int32_t channel, int32_t mode) {
  if (const uint32_t status = kldsp::checkAliasChannelArgument(&channel)) return status;
  KLDSP_STREAM_REQUEST block = streamBlock(channel);
  // Any mode other than zero is sent as 1, so 2 or -1 reach the driver as the same value.
  block.length = mode != 0 ? 1 : 0;
  return kldsp::callDriverEx(channel, IOCTL_KLDSP_L_STREAM_STOP, &block, sizeof block, nullptr, nullptr, nullptr,
                             nullptr, nullptr, "KLStreamBufStop");
}

// Channel and pointers are checked once before the loop, so a bad argument returns at once instead
// of being retried until the time runs out.
uint32_t KLStreamBufIn(int32_t channel, int32_t timeoutMs, void* buffer, uint32_t* length) {
  if (const uint32_t status = kldsp::checkAliasChannelArgument(&channel)) return status;
  if (!buffer || !length) return kldsp::refuseMedia(KL_RET_INVALID_PARAM);
  KLDSP_STREAM_REQUEST block = streamBlock(channel);
  // The same flag that KLStreamBufOut sends; KLStreamBufInEx leaves it at 0.
  block.length = 1;
  // Tried until data comes or the time is spent, one try at least.
  int64_t budget = timeoutMs < 0 ? kDefaultInTimeoutMs : timeoutMs;
  for (;;) {
    // Each try starts again from the caller's capacity, since a failed call may have changed the
    // copy. The caller's `*length` is written only on success and keeps its value on a timeout.
    uint32_t returned = *length;
    // Whatever the failure, it counts as no data yet and leads to another try.
    if (kldsp::callDriverEx(channel, IOCTL_KLDSP_L_STREAM_IN, &block, sizeof block, buffer, &returned, nullptr, nullptr,
                            nullptr, "KLStreamBufIn") == 0) {
      *length = returned;
      return 0;
    }
    // Timeout 0 gives one try and no sleep. Timeout 50 gives tries at budgets 50, 30, 10 and -10:
    // four tries with three sleeps, about 60 ms. KL_XRET_QEMPTY is returned without being stored
    // as the last error here.
    if (budget < 1) return KL_XRET_QEMPTY;
    Sleep(kInRetryMs);
    // Only the sleeps are counted, so time spent inside the driver calls comes on top of the
    // timeout.
    budget -= kInRetryMs;
  }
}

// Tries once and returns the driver call's own result, where KLStreamBufIn would turn a failure
// into KL_XRET_QEMPTY.
uint32_t KLStreamBufInEx(int32_t channel, uint32_t setting, void* buffer, uint32_t* length, OVERLAPPED* overlapped) {
  return readStream(channel, IOCTL_KLDSP_L_STREAM_IN, setting, buffer, length, overlapped, "KLStreamBufInEx");
}

uint32_t KLStreamBufOut(int32_t channel, uint32_t setting, const void* data, uint32_t length) {
  // Flag 1 goes with a null OVERLAPPED; the Ex form pairs flag 0 with the caller's.
  return writeStream(channel, IOCTL_KLDSP_L_STREAM_OUT, 1, setting, data, length, nullptr, "KLStreamBufOut");
}

uint32_t KLStreamBufOutEx(int32_t channel, uint32_t setting, const void* data, uint32_t length,
                          OVERLAPPED* overlapped) {
  return writeStream(channel, IOCTL_KLDSP_L_STREAM_OUT, 0, setting, data, length, overlapped, "KLStreamBufOutEx");
}

uint32_t KLRecStreamBufferEx(int32_t channel, KL_IO_CONTROL* io, OVERLAPPED* overlapped) {
  return startRingRequest(channel, IOCTL_KLDSP_L_REC_STREAM_BUF, io, overlapped, "KLRecStreamBufferEx");
}

// Passing kChannelOverlapped is all that separates this from its Ex form, and the same holds for
// the play, read and write pairs below. The channel's alias is settled further down, in the shared
// helpers, so it is not checked here.
uint32_t KLRecStreamBuffer(int32_t channel, KL_IO_CONTROL* io) {
  return KLRecStreamBufferEx(channel, io, kldsp::kChannelOverlapped);
}

uint32_t KLPlayStreamBufferEx(int32_t channel, KL_IO_CONTROL* io, OVERLAPPED* overlapped) {
  return startRingRequest(channel, IOCTL_KLDSP_L_PLAY_STREAM_BUF, io, overlapped, "KLPlayStreamBufferEx");
}

uint32_t KLPlayStreamBuffer(int32_t channel, KL_IO_CONTROL* io) {
  return KLPlayStreamBufferEx(channel, io, kldsp::kChannelOverlapped);
}

uint32_t KLReadStreamBufferEx(int32_t channel, uint32_t setting, void* buffer, uint32_t* length,
                              OVERLAPPED* overlapped) {
  // Takes the same path as KLStreamBufInEx with another control code, so the rules for buffer and
  // length are the same.
  return readStream(channel, IOCTL_KLDSP_L_READ_STREAM_BUF, setting, buffer, length, overlapped,
                    "KLReadStreamBufferEx");
}

uint32_t KLReadStreamBuffer(int32_t channel, uint32_t setting, void* buffer, uint32_t* length) {
  return KLReadStreamBufferEx(channel, setting, buffer, length, kldsp::kChannelOverlapped);
}

uint32_t KLWriteStreamBufferEx(int32_t channel, uint32_t setting, const void* data, uint32_t length,
                               OVERLAPPED* overlapped) {
  // The flag is 0, as for KLStreamBufOutEx. The data is copied into the request block, so `length`
  // bytes must be readable at `data` when the call is made.
  return writeStream(channel, IOCTL_KLDSP_L_WRITE_STREAM_BUF, 0, setting, data, length, overlapped,
                     "KLWriteStreamBufferEx");
}

uint32_t KLWriteStreamBuffer(int32_t channel, uint32_t setting, const void* data, uint32_t length) {
  return KLWriteStreamBufferEx(channel, setting, data, length, kldsp::kChannelOverlapped);
}

}  // extern "C"
