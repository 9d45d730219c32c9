// A channel's detector, generator, line-interface and codec registers and
// its digit detection mode.
#include <cinttypes>

#include "board_api_app.h"
#include "driver_call.h"
#include "kldsp/kldsp.h"
#include "kldspdll/klstatus.h"
#include "kldspdll/kltones.h"
#include "pxd_regs.h"
#include "set_request.h"
#include "text_log.h"

using kldsp::checkChannelArgument;
using kldsp::invalidParam;
using kldsp::kLogInfo;
using kldsp::logMessage;
using kldsp::SetRequest;

namespace {

// Whole request sizes. The first 4 bytes come before the payload, so 16 leaves 12 bytes for the
// detector registers. The generator block spends one more byte on the selector, which makes its 13
// bytes 4 + 1 + 8.
constexpr uint32_t kActdBytes = 16;
constexpr uint32_t kGenRegsBytes = 13;
constexpr uint32_t kPstnBytes = 56;
constexpr uint32_t kDetectModeBytes = 6;

// The activity detector's limits as the board takes them.
void clampActd(KL_ACTD_REGS& r) {
  // The low threshold has to be settled first, because the high one is derived from it: 0 and 50
  // become 100 and then 300.
  if (r.act_thresh_lo == 0) r.act_thresh_lo = 100;
  // An equal pair counts as too low as well: 500 and 500 become 500 and 700. With a low threshold
  // of 65400 the sum would pass 16 bits, so the high one becomes 65535.
  if (r.act_thresh_hi <= r.act_thresh_lo) {
    // 200 above the low threshold, or the top of the range when that does not fit.
    r.act_thresh_hi = r.act_thresh_lo > 0xFFFF - 200 ? 0xFFFF : static_cast<uint16_t>(r.act_thresh_lo + 200);
  }
  if (r.act_min_silence < 40) r.act_min_silence = 40;
  // A maximum that is too short is replaced by a long one and not raised to the limit: 999 becomes
  // 60000 while 1000 stays. Zero therefore also gives 60000. The minimums differ, being lifted
  // just to 40.
  if (r.act_max_silence < 1000) r.act_max_silence = 60000;
  if (r.act_min_noise < 40) r.act_min_noise = 40;
  if (r.act_max_noise < 1000) r.act_max_noise = 60000;
}

void logPstn(const KL_PSTN_REGS& r) {
  static constexpr const char* kTitle = "KLSetPSTN";
  logMessage(kLogInfo, kTitle, "flash_char %c", r.flash_char);
  logMessage(kLogInfo, kTitle, "flash_time %u", r.flash_time);
  logMessage(kLogInfo, kTitle, "wink_delay %u", r.wink_delay);
  logMessage(kLogInfo, kTitle, "wink_time %u", r.wink_time);
  logMessage(kLogInfo, kTitle, "pause_char %u", r.pause_char);
  logMessage(kLogInfo, kTitle, "pause_time %u", r.pause_time);
  logMessage(kLogInfo, kTitle, "pulse_on %u", r.pulse_on);
  logMessage(kLogInfo, kTitle, "pulse_off %u", r.pulse_off);
  logMessage(kLogInfo, kTitle, "pulse_delay_time %u", r.pulse_delay_time);
  logMessage(kLogInfo, kTitle, "loop_deglitch %u", r.loop_deglitch);
  logMessage(kLogInfo, kTitle, "loop_delay %u", r.loop_delay);
  logMessage(kLogInfo, kTitle, "ring_on_time %u", r.ring_on_time);
  logMessage(kLogInfo, kTitle, "ring_off_time %u", r.ring_off_time);
  logMessage(kLogInfo, kTitle, "ring_reset %u", r.ring_reset);
  logMessage(kLogInfo, kTitle, "ring_count %u", r.ring_count);
  logMessage(kLogInfo, kTitle, "ring_trigger %u", r.ring_trigger);
  logMessage(kLogInfo, kTitle, "ring_autoanswer %u", r.ring_autoanswer);
  logMessage(kLogInfo, kTitle, "cpm_start_delay %u", r.cpm_start_delay);
  logMessage(kLogInfo, kTitle, "offhook_delay %u", r.offhook_delay);
  logMessage(kLogInfo, kTitle, "min_rings_no_answer %u", r.min_rings_no_answer);
  logMessage(kLogInfo, kTitle, "max_sig_time %u", r.max_sig_time);
  logMessage(kLogInfo, kTitle, "max_sil_time %u", r.max_sil_time);
}

}  // namespace

// The limits are applied to the caller's own structure, so after the call it holds the values that
// were sent and not those passed in. With a null regs the request still goes out, without
// registers from the caller.
extern "C" uint32_t KLSetACTDRegs(int32_t channel, KL_ACTD_REGS* regs) {
  if (const uint32_t status = checkChannelArgument(channel)) return status;
  SetRequest request(channel, KLSET_SETACTD, kActdBytes);
  if (regs) {
    static constexpr const char* kTitle = "KLSetActDRegs";
    logMessage(kLogInfo, kTitle, "%s", "");
    // Logged ahead of clampActd, so the log shows what the caller asked for.
    logMessage(kLogInfo, kTitle, "act_thresh_lo %d", regs->act_thresh_lo);
    logMessage(kLogInfo, kTitle, "act_min_silence %d", regs->act_min_silence);
    logMessage(kLogInfo, kTitle, "act_max_silence %d", regs->act_max_silence);
    logMessage(kLogInfo, kTitle, "act_thresh_hi %d", regs->act_thresh_hi);
    logMessage(kLogInfo, kTitle, "act_min_noise %d", regs->act_min_noise);
    logMessage(kLogInfo, kTitle, "act_max_noise %d", regs->act_max_noise);
    clampActd(*regs);
    request.put(4, regs, sizeof *regs);
  }
  return request.send("KLSetACTDRegs");
}

extern "C" uint32_t KLGetACTDRegs(int32_t channel, KL_ACTD_REGS* regs) {
  if (const uint32_t status = checkChannelArgument(channel)) return status;
  logMessage(kLogInfo, "KLGetActDRegs", "%s", "");
  SetRequest request(channel, KLSET_GETACTD, kActdBytes);
  if (const uint32_t status = request.send("KLGetACTDRegs")) return status;
  request.copyTo(4, regs, sizeof(KL_ACTD_REGS));
  return 0;
}

extern "C" uint32_t KLSetGenRegs(int32_t channel, int32_t selector, const KL_GEN_REGS* regs) {
  if (const uint32_t status = checkChannelArgument(channel)) return status;
  // Only selector 0 can be set. Both arguments are refused before a request exists, so the copy at
  // offset 5 has a valid source.
  if (selector != 0 || !regs) return invalidParam(true);
  SetRequest request(channel, KLSET_SETGENREGS, kGenRegsBytes);
  request.put8(4, 0);
  request.put(5, regs, sizeof *regs);
  return request.send("KLSetGenRegs");
}

extern "C" uint32_t KLGetGenRegs(int32_t channel, int32_t selector, KL_GEN_REGS* regs) {
  if (const uint32_t status = checkChannelArgument(channel)) return status;
  SetRequest request(channel, KLSET_GETGENREGS, kGenRegsBytes);
  // Unlike the setter, this passes on the low byte of whatever selector it gets and leaves the
  // answer to the driver. The registers come back behind that byte, at offset 5.
  request.put8(4, static_cast<uint8_t>(selector));
  if (const uint32_t status = request.send("KLGetGenRegs")) return status;
  request.copyTo(5, regs, sizeof(KL_GEN_REGS));
  return 0;
}

extern "C" uint32_t KLSetPSTN(int32_t channel, const KL_PSTN_REGS* regs) {
  if (const uint32_t status = checkChannelArgument(channel)) return status;
  // Logs the pointer itself, which also shows a null regs; the fields follow through logPstn only
  // when there is a structure to read.
  logMessage(kLogInfo, "KLSetPSTN", "nChannel %d Regs %" PRIxPTR, channel, reinterpret_cast<uintptr_t>(regs));
  SetRequest request(channel, KLSET_SETPSTN, kPstnBytes);
  if (regs) {
    logPstn(*regs);
    request.put(4, regs, sizeof *regs);
  }
  return request.send("KLSetPSTN");
}

extern "C" uint32_t KLGetPSTN(int32_t channel, KL_PSTN_REGS* regs) {
  if (const uint32_t status = checkChannelArgument(channel)) return status;
  SetRequest request(channel, KLSET_GETPSTN, kPstnBytes);
  if (const uint32_t status = request.send("KLGetPSTN")) return status;
  request.copyTo(4, regs, sizeof(KL_PSTN_REGS));
  return 0;
}

extern "C" uint32_t KLSetPxdRegs(int32_t channel, const KL_PXD_REGS* regs) { return kldsp::setPxdRegs(channel, regs); }

extern "C" uint32_t KLGetPxdRegs(int32_t channel, KL_PXD_REGS* regs) { return kldsp::getPxdRegs(channel, regs); }

// Changes one register by reading all of them, replacing the echo switch and writing the set back.
// Both halves work in the caller's view of the volume, so the routed-gain step cancels out: 11 on
// the board reads as 3 and is sent as 11 again. An echoCancel above 1 is refused by setPxdRegs,
// after the read has already been made.
extern "C" uint32_t KLSetPxdEcho(int32_t channel, int32_t echoCancel) {
  KL_PXD_REGS regs{};
  if (const uint32_t status = kldsp::getPxdRegs(channel, &regs)) return status;
  regs.echoCancel = static_cast<uint16_t>(echoCancel);
  return kldsp::setPxdRegs(channel, &regs);
}

extern "C" uint32_t KLSetDetectionMode(int32_t channel, int32_t mode) {
  if (const uint32_t status = checkChannelArgument(channel)) return status;
  // The check runs on the same 16-bit value that is later put into the request, so what passes it
  // is exactly what is sent.
  const uint16_t value = static_cast<uint16_t>(mode);
  if (value != 0 && value != 1 && value != 3) return invalidParam(false);
  SetRequest request(channel, KLSET_SETDETECTMODE, kDetectModeBytes);
  request.put16(4, value);
  return request.send("KLSetDetectionMode");
}

extern "C" uint32_t KLGetDetectionMode(int32_t channel, uint16_t* mode) {
  if (const uint32_t status = checkChannelArgument(channel)) return status;
  SetRequest request(channel, KLSET_GETDETECTMODE, kDetectModeBytes);
  if (const uint32_t status = request.send("KLGetDetectionMode")) return status;
  // A null mode is accepted: the request is still made and its status returned, but the answer is
  // dropped.
  if (mode) *mode = request.u16(4);
  return 0;
}

// One function under both names: old programs bind either.
extern "C" uint32_t KLSetDetectRegs(int32_t, int32_t, void*) { return 0; }
// The alias attribute needs its target defined in this same translation unit and named by its
// linker symbol, which is why both names are extern "C". A call under either name returns 0 and
// leaves the pointer alone.
extern "C" __attribute__((alias("KLSetDetectRegs"))) uint32_t KLGetDetectRegs(int32_t, int32_t, void*);
