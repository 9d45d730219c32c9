// Channel functions that end at once: the SET sub-functions, SET_EVENTS,
// RESET_USRTONE, UTONE_MODE and the start of a call string.
#include <cstring>

#include <hapi/hapi.h>

#include "klcore/kl_chan.h"
#include "klcore/kl_cmd.h"
#include "klcore/kl_cpm.h"
#include "klcore/kl_dtmf.h"
#include "klcore/kl_hw.h"
#include "klcore/kl_klset.h"
#include "klcore/kl_mux.h"
#include "kldsp/kldsp_status.h"

namespace {

constexpr USHORT kFirstUserTone = 15;
constexpr USHORT kUserTones = 3;

}  // namespace

NTSTATUS KlChan_funcs(PKL_CONFIG_INFO ctx, PIRP irp) {
  irp->IoStatus.Information = 0;
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  PUCHAR buffer = (PUCHAR)irp->AssociatedIrp.SystemBuffer;
  const ULONG inLength = stack->Parameters.DeviceIoControl.InputBufferLength;
  const ULONG code = stack->Parameters.DeviceIoControl.IoControlCode;
  if (buffer == NULL || inLength < sizeof(USHORT)) return STATUS_BUFFER_TOO_SMALL;
  USHORT channel;
  std::memcpy(&channel, buffer, sizeof channel);

  switch (code) {
    case IOCTL_KLDSP_L_RESET_USRTONE:
      if (channel >= ULONG(ctx->channels) + ctx->extraChannels) return NTSTATUS(KL_RET_INVALID_CHANNEL);
      std::memset(KlChn(ctx, channel)->usrTones, 0, sizeof(KlChn(ctx, channel)->usrTones));
      KlCmd_HAPICMDSent(ctx, channel, hapi::HAPI_CPM_TONE_RESET, kFirstUserTone, kUserTones);
      return STATUS_SUCCESS;
    case IOCTL_KLDSP_L_UTONE_MODE: {
      if (inLength < sizeof(KLDSP_UTONE_MODE_REQUEST)) return STATUS_BUFFER_TOO_SMALL;
      if (channel >= ULONG(ctx->channels) + ctx->extraChannels) return NTSTATUS(KL_RET_INVALID_CHANNEL);
      KLDSP_UTONE_MODE_REQUEST r;
      std::memcpy(&r, buffer, sizeof r);
      ULONG slot = 0;
      if (KlGtd_GetToneInfo(ctx, channel, r.toneId, &slot)) {
        UCHAR& flags = KlChn(ctx, channel)->usrTones[slot].options[2];
        flags = r.enable == 1 ? UCHAR(flags | 0x01) : UCHAR(flags & ~0x01);
      }
      return STATUS_SUCCESS;
    }
    default:
      break;
  }

  if (channel >= ULONG(ctx->channels) + ctx->extraChannels) return NTSTATUS(KL_RET_INVALID_CHANNEL);
  switch (code) {
    case IOCTL_KLDSP_L_SET:
      return KlSet_SubFunction(ctx, irp, channel, buffer, inLength);
    case IOCTL_KLDSP_L_SET_EVENTS: {
      if (inLength < sizeof(KLDSP_SET_EVENTS_REQUEST)) return STATUS_BUFFER_TOO_SMALL;
      KLDSP_SET_EVENTS_REQUEST r;
      std::memcpy(&r, buffer, sizeof r);
      return KlChan_SetCST(ctx, channel, r.eventMask, UCHAR(r.numRings));
    }
    case IOCTL_KLDSP_L_XDIAL: {
      if (inLength < sizeof(KLDSP_DIAL_REQUEST)) return STATUS_BUFFER_TOO_SMALL;
      auto* r = reinterpret_cast<KLDSP_DIAL_REQUEST*>(buffer);
      r->term.CpmMode = 2;
      r->term.TermMask = KlChn(ctx, channel)->op.defTermMask;
      KLDSP_TERM_BLOCK term;
      std::memcpy(&term, &r->term, sizeof term);
      return KlDtmf_XCall(ctx, channel, r->dialString, KLDSP_DIALSTRING_BYTES - 1, &term);
    }
    default:
      return STATUS_NOT_IMPLEMENTED;
  }
}
