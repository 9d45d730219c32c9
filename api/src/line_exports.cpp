// The line side of a channel: hook, wink and stop, and the sub-type and
// enable switch of phone-side channels.
#include "board_api_app.h"
#include "driver_call.h"
#include "kldsp/kldsp.h"
#include "kldspdll/klline.h"
#include "kldspdll/klstatus.h"
#include "text_log.h"

using kldsp::theApp;

namespace {

// Common path of both hook directions. The line type is checked before the request is built, so a
// refused channel never reaches the driver. The title is the name passed on with the call.
uint32_t sendHook(int channel, uint16_t hookState, KL_IO_CONTROL* io, OVERLAPPED* overlapped, const char* title) {
  if (const uint32_t status = kldsp::checkLineTypeArgument(channel, kldsp::kLineTrunk)) return status;
  KLDSP_HOOK_REQUEST request{};
  request.channel = theApp().channelWord(channel);
  request.hookState = hookState;
  return kldsp::callDriverEx(channel, IOCTL_KLDSP_L_HOOK, &request, sizeof request, nullptr, nullptr, io, &request.term,
                             overlapped, title);
}

}  // namespace

extern "C" {

uint32_t KLOffHookEx(int32_t channel, KL_IO_CONTROL* io, OVERLAPPED* overlapped) {
  return sendHook(channel, 0, io, overlapped, "KLOffHook");
}

// The control block is ignored: the Ex form gets null in its place and the channel's own
// overlapped marker. KLOnHook does the same, whereas KLWink passes its block on.
uint32_t KLOffHook(int32_t channel, KL_IO_CONTROL*) {
  if (const uint32_t status = kldsp::checkLineTypeArgument(channel, kldsp::kLineTrunk)) return status;
  return KLOffHookEx(channel, nullptr, kldsp::kChannelOverlapped);
}

uint32_t KLOnHookEx(int32_t channel, KL_IO_CONTROL* io, OVERLAPPED* overlapped) {
  return sendHook(channel, 1, io, overlapped, "KLOnHook");
}

uint32_t KLOnHook(int32_t channel, KL_IO_CONTROL*) {
  if (const uint32_t status = kldsp::checkLineTypeArgument(channel, kldsp::kLineTrunk)) return status;
  return KLOnHookEx(channel, nullptr, kldsp::kChannelOverlapped);
}

// The request has no field beyond the channel and the termination part, so the wink's length
// cannot be chosen here.
uint32_t KLWinkEx(int32_t channel, KL_IO_CONTROL* io, OVERLAPPED* overlapped) {
  if (const uint32_t status = kldsp::checkLineTypeArgument(channel, kldsp::kLineTrunk)) return status;
  KLDSP_TERM_REQUEST request{};
  request.channel = theApp().channelWord(channel);
  return kldsp::callDriverEx(channel, IOCTL_KLDSP_L_WINK, &request, sizeof request, nullptr, nullptr, io, &request.term,
                             overlapped, "KLWink");
}

uint32_t KLWink(int32_t channel, KL_IO_CONTROL* io) {
  if (const uint32_t status = kldsp::checkLineTypeArgument(channel, kldsp::kLineTrunk)) return status;
  return KLWinkEx(channel, io, kldsp::kChannelOverlapped);
}

uint32_t KLStopCh(int32_t channel, int32_t mode) {
  int c = channel;
  // The check receives the address of c and may change it, so the code below uses c and no longer
  // the caller's number.
  if (const uint32_t status = kldsp::checkAliasChannelArgument(&c)) return status;
  KLDSP_STOPCH_REQUEST request{};
  request.channel = theApp().channelWord(c);
  request.mode = static_cast<uint16_t>(mode);
  return kldsp::callDriver(c, IOCTL_KLDSP_L_STOPCH, &request, sizeof request, "KLStopCh");
}

uint32_t KLStopChannel(int32_t channel) { return KLStopCh(channel, KLDSP_STOPCH_CANCEL); }

uint32_t KLSetChannelSubType(int32_t channel, int32_t subType) {
  if (const uint32_t status = kldsp::checkChannelArgument(channel)) return status;
  KLDSP_SUBTYPE_REQUEST request{};
  request.channel = theApp().channelWord(channel);
  // Only the low 16 bits are sent: 65537 arrives as 1.
  request.subtype = static_cast<uint16_t>(subType);
  return kldsp::callDriver(channel, IOCTL_KLDSP_L_SET_CHANNEL_SUBTYPE, &request, sizeof request, "KLSetChannelSubType");
}

uint32_t KLGetChannelSubType(int32_t channel, uint16_t* subType) {
  if (const uint32_t status = kldsp::checkChannelArgument(channel)) return status;
  if (!subType) {
    SetLastError(KL_RET_INVALID_PARAM);
    return KL_RET_INVALID_PARAM;
  }
  // No separate output buffer is passed, so the answer is read back from the same request. On a
  // driver failure the caller's word becomes 0xFFFF; when an argument check fails it is left
  // untouched.
  KLDSP_SUBTYPE_REQUEST request{};
  request.channel = theApp().channelWord(channel);
  const uint32_t status =
      kldsp::callDriver(channel, IOCTL_KLDSP_L_GET_CHANNEL_SUBTYPE, &request, sizeof request, "KLGetChannelSubType");
  *subType = status == 0 ? request.subtype : 0xFFFF;
  return status;
}

uint32_t KLChannelEnableDisable(int32_t channel, int32_t value) {
  const int os = theApp().osKind;
  // These systems are turned away before the channel is looked at, and this path does not set the
  // last error.
  if (os == kldsp::kOsWindows95 || os == kldsp::kOsWindows98) return 0xFFFFFFFFu;
  if (const uint32_t status = kldsp::checkLineTypeArgument(channel, kldsp::kLinePhoneSide)) return status;
  KLDSP_CHANENABLE_REQUEST request{};
  request.channel = theApp().channelWord(channel);
  request.value = static_cast<uint16_t>(value);
  // Kept apart because the request may be changed during the call. The first log line shows the
  // value sent and the second what the request holds afterwards; both are written even when the
  // call failed.
  const int sent = request.value;
  const uint32_t status =
      kldsp::callDriver(channel, IOCTL_KLDSP_L_CHANENABLE, &request, sizeof request, "ZRCHANENABLE");
  kldsp::logMessage(kldsp::kLogInfo, "ZRCHANENABLE", "1---Channel  %d Channel Value %d", channel, sent);
  kldsp::logMessage(kldsp::kLogInfo, "ZRCHANENABLE", "2---Channel  %d Channel Value %d", channel, request.value);
  return status;
}

}  // extern "C"
