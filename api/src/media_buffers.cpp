// Plays and records of buffers in the caller's memory, and generated tones.
// Data to play is copied into the request; recorded data returns straight
// into the caller's buffer.
#include <cstring>

#include "board_api_app.h"
#include "driver_call.h"
#include "kldsp/kldsp.h"
#include "kldspdll/klmedia.h"
#include "media_request.h"

namespace {

bool hasBuffer(const KL_IO_CONTROL* io) { return io && io->buffer && io->Length != 0; }

// PLAY_BUF and PLAY_GTONE: the 104-byte header, then the caller's bytes.
uint32_t sendBuffer(int32_t channel, KL_IO_CONTROL* io, OVERLAPPED* overlapped, uint32_t code, uint16_t format,
                    uint32_t bufLen, const char* title) {
  kldsp::MediaBlock block(KLDSP_BUFFER_HEADER, io->Length);
  if (!block) return kldsp::refuseMedia(block.failure());
  auto* request = block.as<KLDSP_BUFFER_REQUEST>();
  request->channel = kldsp::theApp().channelWord(channel);
  request->vformat = format;
  request->bufLen = bufLen;
  std::memcpy(block.data() + KLDSP_BUFFER_HEADER, io->buffer, io->Length);
  return kldsp::callDriverEx(channel, code, block.data(), block.size(), nullptr, nullptr, io, &request->term,
                             overlapped, title);
}

}  // namespace

extern "C" {

uint32_t KLPlayBufferEx(int32_t channel, KL_IO_CONTROL* io, OVERLAPPED* overlapped) {
  if (const uint32_t status = kldsp::checkChannelArgument(channel)) return status;
  if (!hasBuffer(io)) return kldsp::refuseMedia(KL_RET_INVALID_PARAM);
  // A byte limit inside the buffer plays that much of it.
  const uint32_t bufLen = io->MaxBytes > 0 && io->MaxBytes < io->Length ? io->MaxBytes : io->Length;
  return sendBuffer(channel, io, overlapped, IOCTL_KLDSP_L_PLAY_BUF, kldsp::ioCodingFormat(io), bufLen, "KLPlayBuffer");
}

uint32_t KLPlayBuffer(int32_t channel, KL_IO_CONTROL* io) {
  if (const uint32_t status = kldsp::checkAliasChannelArgument(&channel)) return status;
  return KLPlayBufferEx(channel, io, kldsp::kChannelOverlapped);
}

uint32_t KLRecBufferEx(int32_t channel, KL_IO_CONTROL* io, OVERLAPPED* overlapped) {
  if (const uint32_t status = kldsp::checkChannelArgument(channel)) return status;
  if (!hasBuffer(io)) return kldsp::refuseMedia(KL_RET_INVALID_PARAM);
  // The record never runs past the caller's buffer.
  if (io->MaxBytes == 0 || io->MaxBytes > io->Length) io->MaxBytes = io->Length;
  KLDSP_BUFFER_REQUEST request{};
  request.channel = kldsp::theApp().channelWord(channel);
  request.vformat = kldsp::ioCodingFormat(io);
  request.bufLen = io->Length;
  // A request that completes at once leaves its byte count in io->Length
  // (a packed field: passed through a copy).
  uint32_t length = io->Length;
  const uint32_t status = kldsp::callDriverEx(channel, IOCTL_KLDSP_L_REC_BUF, &request, KLDSP_BUFFER_HEADER, io->buffer,
                                              &length, io, &request.term, overlapped, "KLRecBuffer");
  io->Length = length;
  return status;
}

uint32_t KLRecBuffer(int32_t channel, KL_IO_CONTROL* io) {
  if (const uint32_t status = kldsp::checkAliasChannelArgument(&channel)) return status;
  return KLRecBufferEx(channel, io, kldsp::kChannelOverlapped);
}

uint32_t KLPlayUsrToneEx(int32_t channel, KL_IO_CONTROL* io, OVERLAPPED* overlapped) {
  if (const uint32_t status = kldsp::checkChannelArgument(channel)) return status;
  if (!hasBuffer(io)) return kldsp::refuseMedia(KL_RET_INVALID_PARAM);
  return sendBuffer(channel, io, overlapped, IOCTL_KLDSP_L_PLAY_GTONE, 0, io->Length, "KLPlayUsrTone");
}

uint32_t KLPlayUsrTone(int32_t channel, KL_IO_CONTROL* io) {
  return KLPlayUsrToneEx(channel, io, kldsp::kChannelOverlapped);
}

uint32_t KLSetUsrGen(KL_USR_GEN* tone, uint16_t frequency1, uint16_t amplitude1, uint16_t frequency2,
                     uint16_t amplitude2, uint16_t duration) {
  if (!tone) return kldsp::refuseMedia(KL_RET_INVALID_PARAM);
  *tone = KL_USR_GEN{frequency1, amplitude1, frequency2, amplitude2, duration};
  return 0;
}

}  // extern "C"
