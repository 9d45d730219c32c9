// Call-progress monitoring.
#include <hapi/hapi.h>

#include "klcore/kl_cmd.h"
#include "klcore/kl_cpm.h"
#include "klcore/kl_cpm_mode.h"
#include "klcore/kl_hw.h"
#include "klcore/kl_lock.h"
#include "klcore/kl_recplay.h"
#include "klcore/kl_term.h"
#include "kldsp/kldsp_status.h"

// Puts a channel into call-progress monitoring in two steps. The request resets the channel's
// state and enters CHST_XCPM under the ISR lock; KlCpm_StartXCPM then sets the mode and commands
// the DSP. With a start beep requested, the first step returns once the tone is under way and the
// second comes later.
NTSTATUS KlCpm_XCPM(PKL_CONFIG_INFO ctx, ULONG channel, const KLDSP_TERM_BLOCK* term) {
  if (!KlCmd_ValidChannel(ctx, channel)) return NTSTATUS(KL_RET_INVALID_CHANNEL);
  PKL_CHANNEL_EXT ext = KlChn(ctx, channel);
  KlCmd_EnterRWBfunc(ctx, channel, term, NULL);
  {
    KlIsrLock lock(ctx);
    KlTerm_ResetState_Locked(ctx, channel, 0, 0);
    ext->status.state = CHST_XCPM;
  }
  if (ext->term.StartControl & KLDSP_START_BEEP) {
    // The scheduler starts the monitoring once the beep is done.
    return KlRecPlay_PlayTone(ctx, channel) ? STATUS_SUCCESS : NTSTATUS(KL_RET_INTERNAL_ERROR);
  }
  KlCpm_StartXCPM(ctx, channel);
  return STATUS_SUCCESS;
}

BOOLEAN KlCpm_StartXCPM(PKL_CONFIG_INFO ctx, ULONG channel) {
  if (!KlCmd_ValidChannel(ctx, channel)) return FALSE;
  PKL_CHANNEL_EXT ext = KlChn(ctx, channel);
  // Under the ISR lock, as the stops and the deferred routine read them.
  {
    KlIsrLock lock(ctx);
    ext->status.funcCode = KLDSP_FUNC_CPM;
    ext->op.cpmMode = ext->term.CpmMode;
    KlCmd_SetSilNoise(ctx, channel);
    // The requested mode must be stored before this call, which compares it with the one in
    // effect.
    KlCpm_UpdateCPMmode_Locked(ctx, channel);
  }
  KlCmd_HAPICMDSent(ctx, channel, hapi::HAPI_CPM, 1, 0);
  return TRUE;
}
