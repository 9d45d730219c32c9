// Channel functions that end at once: SET_EVENTS, RESET_USRTONE, UTONE_MODE
// and the start of a call string (the SET sub-functions are klset.cpp's).
#include <cstring>

#include <hapi/hapi.h>

#include "klcore/kl_chan.h"
#include "klcore/kl_cmd.h"
#include "klcore/kl_cpm.h"
#include "klcore/kl_dtmf.h"
#include "klcore/kl_mux.h"
#include "kldsp/kldsp_status.h"

namespace {

// With kUserTones this covers tone ids 15, 16 and 17.
constexpr USHORT kFirstUserTone = 15;
constexpr USHORT kUserTones = 3;

}  // namespace

NTSTATUS KlChan_SetEvents(const KL_CONTROL_REQUEST& r) {
  KLDSP_SET_EVENTS_REQUEST b;
  std::memcpy(&b, r.buffer, sizeof b);
  // The request is copied to an aligned local first; the result is that of KlChan_SetCST.
  return KlChan_SetCST(r.ctx, USHORT(r.Channel()), b.eventMask, UCHAR(b.numRings));
}

NTSTATUS KlChan_ResetUserTones(const KL_CONTROL_REQUEST& r) {
  const ULONG channel = r.Channel();
  // Clears the driver's own table before the DSP is told to reset the same tones, so both sides
  // forget them together.
  std::memset(KlChn(r.ctx, channel)->usrTones, 0, sizeof(KlChn(r.ctx, channel)->usrTones));
  KlCmd_HAPICMDSent(r.ctx, channel, hapi::HAPI_CPM_TONE_RESET, kFirstUserTone, kUserTones);
  return STATUS_SUCCESS;
}

NTSTATUS KlChan_UserToneMode(const KL_CONTROL_REQUEST& r) {
  const ULONG channel = r.Channel();
  KLDSP_UTONE_MODE_REQUEST b;
  std::memcpy(&b, r.buffer, sizeof b);
  ULONG slot = 0;
  // A tone id that is not found changes nothing and is still answered with success.
  if (KlGtd_GetToneInfo(r.ctx, channel, b.toneId, &slot)) {
    UCHAR& flags = KlChn(r.ctx, channel)->usrTones[slot].options[2];
    // Only bit 0 changes: 0x02 becomes 0x03 for enable 1 and 0x03 becomes 0x02 for any other
    // value.
    flags = b.enable == 1 ? UCHAR(flags | 0x01) : UCHAR(flags & ~0x01);
  }
  return STATUS_SUCCESS;
}

NTSTATUS KlChan_CallString(const KL_CONTROL_REQUEST& r) {
  const ULONG channel = r.Channel();
  auto* b = r.Block<KLDSP_DIAL_REQUEST>();
  // Mode and mask are written into the request's block before it is copied, so they replace what
  // the caller put there.
  b->term.CpmMode = 2;
  b->term.TermMask = KlChn(r.ctx, channel)->op.defTermMask;
  KLDSP_TERM_BLOCK term;
  std::memcpy(&term, &b->term, sizeof term);
  return KlDtmf_XCall(r.ctx, channel, b->dialString, KLDSP_DIALSTRING_BYTES - 1, &term);
}
