// Call-progress tones, user tones and the alert tone of a channel.
#include "board_api_app.h"
#include "driver_call.h"
#include "kldsp/kldsp.h"
#include "kldspdll/klstatus.h"
#include "kldspdll/kltones.h"
#include "set_request.h"

using kldsp::checkChannelArgument;
using kldsp::invalidParam;
using kldsp::SetRequest;

namespace {

// Tone ids 0 to 14 are call-progress tones and 15 to 17 are user tones, so the two ranges must
// stay adjacent without overlapping.
constexpr uint8_t kLastCpmTone = 14;
constexpr uint16_t kFirstUserTone = 15;
constexpr uint16_t kLastUserTone = 17;

// Reply of a tone read: the record at 5, then the user tone's bytes.
constexpr size_t kToneRecordAt = 5;
// Must cover the last byte that KLGetUsrTone reads, at offset 47.
constexpr uint32_t kGetToneBytes = 48;

// The 4-byte request header, then the KL_ALERT_TONE record from byte 4.
constexpr uint32_t kAlertToneBytes = 14;

}  // namespace

// User tone ids are refused here; KLGetUsrTone reads tones with the same sub-function. The
// caller's record is written only after the driver has succeeded.
extern "C" uint32_t KLGetCpmTone(int32_t channel, uint8_t toneId, REG_CPMTONE* tone) {
  if (const uint32_t status = checkChannelArgument(channel)) return status;
  if (toneId > kLastCpmTone || !tone) return invalidParam(true);
  SetRequest request(channel, KLSET_GETTONE, kGetToneBytes);
  request.put8(4, toneId);
  if (const uint32_t status = request.send("KLGetCpmTone")) return status;
  request.copyTo(kToneRecordAt, tone, sizeof *tone);
  return 0;
}

extern "C" uint32_t KLSetCpmTone(int32_t channel, const REG_CPMTONE* tone) {
  if (const uint32_t status = checkChannelArgument(channel)) return status;
  if (!tone) return invalidParam(true);
  // 44 bytes hold the 4-byte header and the tone record after it, so the number must follow any
  // change to REG_CPMTONE.
  SetRequest request(channel, KLSET_SETCPMTONE, 44);
  request.put(4, tone, sizeof *tone);
  return request.send("KLSetCpmTone");
}

extern "C" uint32_t KLResetCpmTone(int32_t channel, int32_t toneId) {
  if (const uint32_t status = checkChannelArgument(channel)) return status;
  // The 4-byte header plus a one-byte operand, which carries the low 8 bits of toneId.
  SetRequest request(channel, KLSET_RESETCPMTONE, 5);
  request.put8(4, static_cast<uint8_t>(toneId));
  return request.send("KLResetCpmTone");
}

extern "C" uint32_t KLSetCpmToneMode(int32_t channel, int32_t mode) {
  if (const uint32_t status = checkChannelArgument(channel)) return status;
  SetRequest request(channel, KLSET_CPMTONEMODE, 5);
  request.put8(4, static_cast<uint8_t>(mode));
  return request.send("KLSetCpmToneMode");
}

// Enabling and disabling are modes 1 and 0 of KLSetCpmToneMode, which also does the channel check,
// so a failure is reported under that function's title.
extern "C" uint32_t KLEnableCpmTone(int32_t channel) { return KLSetCpmToneMode(channel, 1); }

extern "C" uint32_t KLDisableCpmTone(int32_t channel) { return KLSetCpmToneMode(channel, 0); }

// Each output pointer may be null, since copyTo skips those, so a caller can ask for just the
// parts it needs. Nothing is written when the request fails.
extern "C" uint32_t KLGetUsrTone(int32_t channel, int32_t toneId, uint8_t* digit, uint8_t* action, uint8_t* flags,
                                 REG_CPMTONE* tone) {
  if (const uint32_t status = checkChannelArgument(channel)) return status;
  SetRequest request(channel, KLSET_GETTONE, kGetToneBytes);
  request.put8(4, static_cast<uint8_t>(toneId));
  if (const uint32_t status = request.send("KLGetUsrTone")) return status;
  // The reply holds the action before the digit, the reverse of the order KLSetUsrTone sends them
  // in.
  request.copyTo(45, action, 1);
  request.copyTo(46, digit, 1);
  request.copyTo(47, flags, 1);
  request.copyTo(kToneRecordAt, tone, sizeof(REG_CPMTONE));
  return 0;
}

extern "C" uint32_t KLSetUsrTone(int32_t channel, uint8_t digit, uint8_t action, const REG_CPMTONE* tone) {
  if (const uint32_t status = checkChannelArgument(channel)) return status;
  // The id comes from the record itself, so the null test must run first. Index 14 is refused, 15
  // to 17 are accepted.
  if (!tone || tone->toneIndex < kFirstUserTone || tone->toneIndex > kLastUserTone) return invalidParam(true);
  SetRequest request(channel, KLSET_SETUSRTONE, 46);
  request.put8(4, digit);
  request.put8(5, action);
  // The record starts at 6 here, not at 4 as in KLSetCpmTone, because the digit and the action
  // come before it.
  request.put(6, tone, sizeof *tone);
  return request.send("KLSetUsrTone");
}

extern "C" uint32_t KLClearUsrTone(int32_t channel) {
  kldsp::CBoardApiApp& app = kldsp::theApp();
  if (const uint32_t status = checkChannelArgument(channel)) return status;
  // The block is the channel word alone. No tone id is sent, so the caller cannot pick out one
  // user tone.
  KLDSP_CHANNEL_REQUEST request{app.channelWord(channel)};
  return kldsp::callDriver(channel, IOCTL_KLDSP_L_RESET_USRTONE, &request, sizeof request, "KLClearUsrTone");
}

extern "C" uint32_t KLSetUsrToneMode(int32_t channel, int32_t toneId, int32_t mode) {
  kldsp::CBoardApiApp& app = kldsp::theApp();
  if (const uint32_t status = checkChannelArgument(channel)) return status;
  KLDSP_UTONE_MODE_REQUEST request{};
  request.channel = app.channelWord(channel);
  request.toneId = static_cast<uint16_t>(toneId);
  request.mode = static_cast<uint8_t>(mode);
  // Fixed at 1 for every call; what the caller varies is the tone id and the mode.
  request.enable = 1;
  return kldsp::callDriver(channel, IOCTL_KLDSP_L_UTONE_MODE, &request, sizeof request, "KLSetUsrToneMode");
}

extern "C" uint32_t KLSetAlertTone(int32_t channel, const KL_ALERT_TONE* tone) {
  // Tested before the channel, so a null record gives KL_RET_INVALID_PARAM even with a bad
  // channel. Passing false leaves the thread's last error unchanged, here and for the range check
  // below.
  if (!tone) return invalidParam(false);
  if (const uint32_t status = checkChannelArgument(channel)) return status;
  // The interval and the word after it are one 32-bit count of seconds.
  const uint32_t interval = tone->interval | (uint32_t{tone->reserved} << 16);
  // All bounds are inclusive: a frequency of 300 or 3000 passes, 299 or 3001 does not.
  if (tone->frequency < 300 || tone->frequency > 3000 || tone->amplitude < -50 || tone->amplitude > -20 ||
      tone->duration < 100 || tone->duration > 1000 || interval < 2 || interval > 60) {
    return invalidParam(false);
  }
  SetRequest request(channel, KLSET_SETALERTTONE, kAlertToneBytes);
  request.put(4, tone, sizeof *tone);
  return request.send("KLSetAlertTone");
}

extern "C" uint32_t KLGetAlertTone(int32_t channel, KL_ALERT_TONE* tone) {
  if (const uint32_t status = checkChannelArgument(channel)) return status;
  SetRequest request(channel, KLSET_GETALERTTONE, kAlertToneBytes);
  if (const uint32_t status = request.send("KLGetAlertTone")) return status;
  // A null record is tolerated: the request is still sent and its status returned, but nothing is
  // copied.
  request.copyTo(4, tone, sizeof(KL_ALERT_TONE));
  return 0;
}
