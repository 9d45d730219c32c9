// Dialling: dial strings and call strings; digit collection.
#include <cstring>

#include <hapi/hapi.h>

#include "klcore/kl_cmd.h"
#include "klcore/kl_cpm_mode.h"
#include "klcore/kl_dtmf.h"
#include "klcore/kl_lock.h"
#include "klcore/kl_recplay.h"
#include "klcore/kl_term.h"
#include "kldsp/kldsp_status.h"

namespace {

// Filters dial strings into a channel's dial buffer and starts three operations: dialling, calling
// with a string, and collecting digits. Each of the three checks the channel number first;
// dialling and calling also refuse a channel that is not idle, while digit collection makes no
// such check. Operation state changes under the ISR lock, which the deferred routine shares, and
// the lock is released before the follow-up calls that end a dial, send the call's commands or
// start the collection.
constexpr ULONG kPausePosition = 19;
constexpr ULONG kFlashPosition = 20;

UCHAR Upper(UCHAR c) { return (c >= 'a' && c <= 'z') ? UCHAR(c - 'a' + 'A') : c; }

// A configured length of 0, or one beyond the table, falls back to the full alphabet, so the
// search cannot run past `accepted`.
ULONG AlphabetLength(PKL_CONFIG_INFO ctx) {
  const ULONG l = ctx->cfg.dialByte;
  return (l == 0 || l > KL_DIAL_ALPHABET_LENGTH) ? KL_DIAL_ALPHABET_LENGTH : l;
}

}  // namespace

// The caller holds the ISR lock. Characters outside the alphabet are dropped without an error, and
// a string longer than the buffer is cut, so the count returned may be smaller than `length`.
ULONG KlDtmf_Dtmf2Buffer_Locked(PKL_CONFIG_INFO ctx, ULONG channel, const CHAR* string, ULONG length) {
  PKL_CHANNEL_EXT ext = KlChn(ctx, channel);
  KL_OPERATION_BLOCK& op = ext->op;
  const ULONG capacity = sizeof(ext->dialBuffer) - 1;
  // Built per call from the channel's own pause and flash characters.
  UCHAR accepted[KL_DIAL_ALPHABET_LENGTH];
  std::memcpy(accepted, KL_DIAL_ALPHABET, KL_DIAL_ALPHABET_LENGTH);
  accepted[kPausePosition] = Upper(UCHAR(op.dialPauseChar));
  accepted[kFlashPosition] = Upper(UCHAR(op.flashChar));
  // A short alphabet leaves out the last positions: a length of 16 searches positions 0 to 15
  // only, and a length of 20 reaches the pause at 19 but not the flash at 20.
  const ULONG alphabet = AlphabetLength(ctx);
  ULONG stored = 0;
  for (ULONG i = 0; i < length && stored < capacity; ++i) {
    const UCHAR c = Upper(UCHAR(string[i]));
    // Ends the string before `length` is used up, and keeps a zero byte from matching a pause or
    // flash character that is 0.
    if (c == 0) break;
    if (std::memchr(accepted, c, alphabet) != NULL) ext->dialBuffer[stored++] = c;
  }
  ext->dialBuffer[stored] = 0;
  op.dialLen = USHORT(stored);
  op.dialPos = 0;
  return stored;
}

NTSTATUS KlDtmf_Dial(PKL_CONFIG_INFO ctx, ULONG channel, const CHAR* string, ULONG length) {
  if (!KlCmd_ValidChannel(ctx, channel)) return NTSTATUS(KL_RET_INVALID_CHANNEL);
  if (!KlCmd_ChannelIdle(ctx, channel)) return NTSTATUS(KL_RET_BUSY);
  PKL_CHANNEL_EXT ext = KlChn(ctx, channel);
  // The term block is the deferred routine's too.
  KlIsrLock lock(ctx);
  // No term block comes from the caller here, so the previous operation's conditions are wiped and
  // the channel's default mask takes their place.
  std::memset(&ext->term, 0, sizeof(ext->term));
  ext->term.TermMask = ext->op.defTermMask;
  KlTerm_ResetState_Locked(ctx, channel, 0, 0);
  ext->status.funcCode = KLDSP_FUNC_DIAL;
  ext->status.state = CHST_DIAL;
  KlDtmf_Dtmf2Buffer_Locked(ctx, channel, string, length);
  // The deferred routine reads the dial position as the DSP reports a chunk.
  const BOOLEAN started = KlCmd_StartDial_Locked(ctx, channel);
  lock.Unlock();
  // Without a started dial there is no chunk whose report could end the operation, so it is ended
  // here, after the lock is released.
  if (!started) KlTerm_DialDone(ctx, channel);
  return STATUS_SUCCESS;
}

NTSTATUS KlDtmf_XCall(PKL_CONFIG_INFO ctx, ULONG channel, const CHAR* string, ULONG length,
                      const KLDSP_TERM_BLOCK* term) {
  if (!KlCmd_ValidChannel(ctx, channel)) return NTSTATUS(KL_RET_INVALID_CHANNEL);
  // A call string never takes over a running operation.
  if (!KlCmd_ChannelIdle(ctx, channel)) return NTSTATUS(KL_RET_BUSY);
  PKL_CHANNEL_EXT ext = KlChn(ctx, channel);
  KlCmd_EnterRWBfunc(ctx, channel, term, NULL);
  {
    KlIsrLock lock(ctx);
    KlTerm_ResetState_Locked(ctx, channel, 0, 0);
    ext->status.funcCode = KLDSP_FUNC_OFFHOOK;
    ext->status.state = CHST_CALL;
    ext->op.cpmMode = 0;
    ext->op.cpmActive = 1;
    ext->op.dspOp = 0;
    KlDtmf_Dtmf2Buffer_Locked(ctx, channel, string, length);
  }
  // Tone and activity detection are requested before the line goes off hook, and all three
  // commands go out after the state above is set, with the ISR lock released.
  KlCmd_HAPICMDSent(ctx, channel, hapi::HAPI_CPM_TONE, 1, 0);
  KlCmd_HAPICMDSent(ctx, channel, hapi::HAPI_ACT_DETECT, 1, 0);
  KlCmd_HAPICMDSent(ctx, channel, hapi::HAPI_HOOK_OFF, 0, 0);
  {
    KlIsrLock lock(ctx);
    KlCpm_UpdateCPMmode_Locked(ctx, channel);
  }
  return STATUS_SUCCESS;
}

NTSTATUS KlDtmf_ReqDTMFstr(PKL_CONFIG_INFO ctx, ULONG channel, const KLDSP_TERM_BLOCK* term) {
  if (!KlCmd_ValidChannel(ctx, channel)) return NTSTATUS(KL_RET_INVALID_CHANNEL);
  PKL_CHANNEL_EXT ext = KlChn(ctx, channel);
  KlCmd_EnterRWBfunc(ctx, channel, term, NULL);
  KlIsrLock lock(ctx);
  KlTerm_ResetState_Locked(ctx, channel, 0, 0);
  ext->status.state = CHST_GET_DIGITS;
  // Read while the lock still covers the term block; the decision is acted on after the unlock
  // because KlDtmf_GetDtmf takes the same lock itself.
  const bool beepFirst = ext->term.StartControl & KLDSP_START_BEEP;
  lock.Unlock();
  if (beepFirst) {
    // The scheduler starts the collection once the beep is done.
    return KlRecPlay_PlayTone(ctx, channel) ? STATUS_SUCCESS : NTSTATUS(KL_RET_INTERNAL_ERROR);
  }
  KlDtmf_GetDtmf(ctx, channel);
  return STATUS_SUCCESS;
}

BOOLEAN KlDtmf_GetDtmf(PKL_CONFIG_INFO ctx, ULONG channel) {
  if (!KlCmd_ValidChannel(ctx, channel)) return FALSE;
  PKL_CHANNEL_EXT ext = KlChn(ctx, channel);
  // Under the ISR lock, as the stops and the deferred routine read them.
  {
    KlIsrLock lock(ctx);
    ext->status.funcCode = KLDSP_FUNC_DIGITS;
    KlCmd_SetSilNoise(ctx, channel);
    ext->op.cpmMode = ext->term.CpmMode;
    KlCpm_UpdateCPMmode_Locked(ctx, channel);
  }
  return TRUE;
}
