// Termination conditions and the end of every channel operation.
#include <cstring>

#include <hapi/hapi.h>

#include "klcore/kl_cmd.h"
#include "klcore/kl_cpm_mode.h"
#include "klcore/kl_hw.h"
#include "klcore/kl_lock.h"
#include "klcore/kl_queue.h"
#include "klcore/kl_term.h"
#include "klcore/kl_term_rules.h"
#include "kldsp/kldsp_events.h"
#include "kldsp/kldsp_status.h"

namespace {

// Records whose end reason is normally parked with Hold rather than queued at once, because the
// worker still has data to collect.
bool IsHeldRecord(UCHAR state) { return state == CHST_REC_BUF || state == CHST_REC_FILE; }

// Plays that need a stop command before Finish. Stream plays are absent because
// KlTerm_Terminate_Locked ends them earlier, on its own path.
bool IsStoppedPlay(UCHAR state) {
  return state == CHST_PLAY_BUF || state == CHST_PLAY_FILE || state == CHST_PLAY_INDEX || state == CHST_PLAY_TONE;
}

bool IsMediaState(UCHAR state) {
  switch (state) {
    case CHST_REC_BUF:
    case CHST_PLAY_BUF:
    case CHST_REC_FILE:
    case CHST_PLAY_FILE:
    case CHST_PLAY_INDEX:
    case CHST_PLAY_TONE:
    case CHST_REC_FILE_WAIT:
    case CHST_REC_BUF_WAIT:
    case CHST_REC_STREAM:
    case CHST_PLAY_STREAM:
    case CHST_REC_STREAM_WAIT:
      return true;
    default:
      return false;
  }
}

// streamLen is nonzero while a stream copy sleeps for ring data or space, so it marks a caller
// that must be woken.
bool StreamRequestWaits(const KL_CHANNEL_EXT* ext) { return ext->op.streamLen != 0 || ext->op.pendingReads != 0; }

VOID Done(PKL_CONFIG_INFO ctx, ULONG channel) { KeSetEvent(&KlChanRec(ctx, channel)->doneEvent, 0, FALSE); }

VOID Queue(PKL_CONFIG_INFO ctx, ULONG channel, USHORT code, USHORT value, USHORT value2 = 0) {
  KlQueue_PutEvent(ctx, channel, code, value, value2);
}

// Queue, reset with the same code and release the worker.
VOID Finish(PKL_CONFIG_INFO ctx, ULONG channel, USHORT code, USHORT value) {
  // The done event comes last, so a worker that wakes on it finds the event queued and the channel
  // idle.
  Queue(ctx, channel, code, value);
  KlTerm_ResetState_Locked(ctx, channel, code, value);
  Done(ctx, channel);
}

// Parks the end reason without touching the state. A later KlTerm_Terminate_Locked with code 0 can
// pick it up, and KlTerm_ResetState_Locked clears it.
VOID Hold(PKL_CHANNEL_EXT ext, USHORT code, USHORT value) {
  ext->op.termCode = code;
  ext->op.termValue = value;
}

// The digits collected, into the request buffer with a 0 byte behind them.
VOID DeliverDigits(PKL_CONFIG_INFO ctx, ULONG channel) {
  PKL_CHANNEL_EXT ext = KlChn(ctx, channel);
  PUCHAR buffer = static_cast<PUCHAR>(ext->bufAddress);
  // The block's limit, within the buffer (the block may have changed since).
  ULONG length = (ULONG(ext->term.MaxBytesHigh) << 16) | ext->term.MaxBytesLow;
  if (length > ext->bufCapacity) length = ext->bufCapacity;
  if (buffer == NULL || length == 0) return;
  ULONG limit = length - 1;  // room for the 0 byte; a limit of 0 takes none
  // The digit cap can only lower the limit. With a block limit of 20, a buffer of 16 and a cap of
  // 4, the limit goes from 15 to 4, and the 0 byte lands at most at index 4.
  if (ext->op.digitCap != 0 && ext->op.digitCap < limit) limit = ext->op.digitCap;
  ULONG taken = limit == 0 ? 0 : KlQueue_DeqDtmf(ctx, channel, buffer, limit);
  buffer[taken] = 0;
}

}  // namespace

// Returns the channel to idle under the caller's ISR lock. A nonzero code ends an operation: it is
// recorded as the last termination and the byte counts survive. Code 0 clears those counts and
// restarts the timers instead, leaving lastTerm alone.
NTSTATUS KlTerm_ResetState_Locked(PKL_CONFIG_INFO ctx, ULONG channel, USHORT code, USHORT value) {
  if (channel >= KlChannelCount(ctx)) return NTSTATUS(KL_RET_INVALID_CHANNEL);
  PKL_CHANNEL_EXT ext = KlChn(ctx, channel);
  KLDSP_STATUS_BLOCK& st = ext->status;
  KL_OPERATION_BLOCK& op = ext->op;
  // Saved now because the block below zeroes funcCode, while the choice of DSP commands after it
  // still depends on the old function.
  const UCHAR func = st.funcCode;

  {
    KlExtLock lock(ctx);
    if (code != 0) {
      st.lastTerm = code;
      op.lastTermValue = value;
      ext->term.CpmMode = 0;
    } else {
      op.termCode = 0;
      op.termValue = 0;
      op.lastDigitTime = 0;
      st.spare = 0;
      st.bytesDoneHigh = 0;
      st.bytesDoneLow = 0;
      st.byteCount = 0;
      ext->preTriggerBytes = 0;
      ext->recordStartTime = 0;
    }
    op.prevState = st.state;
    st.state = CHST_IDLE;
    st.funcCode = 0;
    // Clears bits 0 and 2 and keeps the others.
    st.lineStatus &= 0xFA;
    ext->indexEntryStarted = 0;
    ext->silenceDetect = 0;  // a record's silence limit ends with the record, stream records too
    op.bufRequest = 0;
    op.cpmActive = 0;
    op.mediaActive = 0;
    op.dspOp = 0;
    op.moreFlags = 0;
    ext->indexEntry = NULL;
    op.byteLimit = 0;
    op.bytesLeft = 0;
    op.termCode = 0;
    op.termValue = 0;
    ext->digitScan = 0;
    op.digitCap = 0;
    op.dialLen = 0;
    op.dialPos = 0;
    op.ringbackCount = 0;
    op.ringbackWord = 0;
    ctx->pendingOp[channel] = 0;
  }

  if (code == 0) {
    KlHw_ResetTimer(ctx, channel);
    KlHw_ResetAlertToneTimer(ctx, channel);
  }
  if (func == KLDSP_FUNC_CPM) {
    KlCmd_HAPICMDSent(ctx, channel, hapi::HAPI_CPM, 0, 0);
    KlCmd_ResetSilNoise(ctx, channel);
  } else if (func == KLDSP_FUNC_DIGITS) {
    KlCmd_ResetSilNoise(ctx, channel);
  }
  // The ring is reset along with the state, so a record whose last data is still wanted must be
  // held, not reset.
  KlQueue_DataBuf_Reset(ctx, channel);
  return STATUS_SUCCESS;
}

// Ends the channel's operation by the first rule that fits: streams, a connect, a stop request,
// digit collection, then the general case by moreFlags. Depending on the state, the reason is
// queued at once, held for the worker or only stored as lastTerm. The caller holds the ISR lock.
VOID KlTerm_Terminate_Locked(PKL_CONFIG_INFO ctx, ULONG channel, USHORT code, USHORT value) {
  if (channel >= KlChannelCount(ctx)) return;
  PKL_CHANNEL_EXT ext = KlChn(ctx, channel);
  KLDSP_STATUS_BLOCK& st = ext->status;
  KL_OPERATION_BLOCK& op = ext->op;

  // The default mode is restored before any rule is tried, so it applies even when the end is
  // merely held or a stop is already under way.
  op.cpmMode = op.defCpmMode;
  KlCpm_UpdateCPMmode_Locked(ctx, channel);
  const UCHAR state = st.state;

  if (state == CHST_REC_STREAM || state == CHST_PLAY_STREAM) {
    KlCmd_HAPICMDSent(ctx, channel, state == CHST_REC_STREAM ? hapi::HAPI_RECORD_STOP : hapi::HAPI_PLAY_STOP, 1, 0);
    const bool waits = StreamRequestWaits(ext);
    KlTerm_ResetState_Locked(ctx, channel, code, value);
    op.streamMode = 0;
    Queue(ctx, channel, code, value);
    // A stream can run with no request pending, so the done event is set only if someone waits for
    // it.
    if (waits) Done(ctx, channel);
    return;
  }

  if (code == EVT_CPM_STOP && value == KL_CPM_CONNECT) {
    // A connect during media stops the DSP's data as any other end does.
    if (IsMediaState(state)) KlCmd_SendStop(ctx, channel, 0);
    // A file record keeps its state and parks the connect; other states are queued and reset here.
    // Both wake the worker.
    if (state == CHST_REC_FILE) {
      Hold(ext, EVT_CPM_STOP, KL_CPM_CONNECT);
    } else {
      Queue(ctx, channel, EVT_CPM_STOP, KL_CPM_CONNECT, ext->cpmResult.sub_term);
      KlTerm_ResetState_Locked(ctx, channel, EVT_CPM_STOP, KL_CPM_CONNECT);
    }
    Done(ctx, channel);
    return;
  }

  if (code == EVT_STOP) {
    switch (state) {
      case CHST_REC_BUF:
      case CHST_REC_FILE:
        // A plain record with no stop under way leaves the switch; the general case below holds
        // EVT_STOP and stops the DSP for it. Other records are handled right here, whatever
        // moreFlags says.
        if (st.funcCode == KLDSP_FUNC_RECORD && op.moreFlags == 0) break;
        KlCmd_SendStop(ctx, channel, 0);
        Hold(ext, EVT_STOP, value);
        Done(ctx, channel);
        return;
      case CHST_REC_FILE_WAIT:
        KlCmd_SendStop(ctx, channel, 0);
        // The caller's value is dropped: a waiting file record reports 0.
        Finish(ctx, channel, EVT_STOP, 0);
        return;
      case CHST_PLAY_BUF:
        // This goes to the stream queue in addition to the EVT_STOP that Finish puts in the
        // channel's event queue.
        if (KlForm(ctx)->bufferPlayStopToStreamQueue) WaveQueue_PutEvent(ctx, channel, EVT_STOP, 0);
        [[fallthrough]];
      case CHST_PLAY_FILE:
      case CHST_DIAL:
      case CHST_PLAY_INDEX:
      case CHST_PLAY_TONE:
      case CHST_CALL:
        KlCmd_SendStop(ctx, channel, 0);
        Finish(ctx, channel, EVT_STOP, value);
        return;
      default:
        break;
    }
  }

  // Dial and call states are not in IsStoppedPlay, so the general case would finish them without a
  // stop command.
  if (code == EVT_DIALED) KlCmd_SendStop(ctx, channel, 0);

  if (state == CHST_GET_DIGITS) {
    // Digits must be copied before the reset, which clears digitCap. No event is queued on this
    // path; a nonzero code remains readable in lastTerm.
    DeliverDigits(ctx, channel);
    KlTerm_ResetState_Locked(ctx, channel, code, value);
    Done(ctx, channel);
    return;
  }

  // End of data and the byte limit are weak reasons that a later, more specific one replaces. A
  // held EVT_EOF followed by EVT_LOOP_STOP becomes EVT_LOOP_STOP, but a held EVT_LOOP_STOP is not
  // replaced by EVT_EOF here.
  if (code != 0 && code != EVT_EOF && code != EVT_MAXBYTES && (op.termCode == EVT_EOF || op.termCode == EVT_MAXBYTES)) {
    Hold(ext, code, value);
  }
  switch (op.moreFlags) {
    case 0:
    case 1:
      // Code 0 means the reason was held earlier.
      if (code == 0) {
        code = op.termCode;
        value = op.termValue;
      }
      if (IsHeldRecord(state)) {
        // The worker queues the event once the last data is in.
        Hold(ext, code, value);
        KlCmd_SendStop(ctx, channel, 0);
        Done(ctx, channel);
      } else {
        if (IsStoppedPlay(state)) KlCmd_SendStop(ctx, channel, 0);
        Finish(ctx, channel, code, value);
      }
      return;
    case 4:
      // Reports the held reason, not the argument: with EVT_EOF held, an incoming EVT_MAXBYTES
      // still finishes as EVT_EOF.
      if (state == CHST_PLAY_BUF || state == CHST_PLAY_FILE || state == CHST_PLAY_INDEX) {
        Finish(ctx, channel, op.termCode, op.termValue);
      }
      return;
    default:
      return;  // a stop is already on its way
  }
}

// Wakes whoever waits on a record without resetting the channel or queueing an event, unlike
// KlTerm_Terminate_Locked. When code and value are both 0, the reason already held is kept.
VOID media_terminate_Locked(PKL_CONFIG_INFO ctx, ULONG channel, USHORT code, USHORT value) {
  if (channel >= KlChannelCount(ctx)) return;
  PKL_CHANNEL_EXT ext = KlChn(ctx, channel);
  if (code != 0 || value != 0) Hold(ext, code, value);
  const UCHAR state = ext->status.state;
  if (IsHeldRecord(state) && ext->op.moreFlags == 3) {
    Done(ctx, channel);
  } else if (state == CHST_REC_STREAM && StreamRequestWaits(ext)) {
    Done(ctx, channel);
  }
}

// Called without the ISR lock (the dialler's start, the scheduler); the
// deferred routine reads what it changes, so it changes it under the lock.
VOID KlTerm_DialDone(PKL_CONFIG_INFO ctx, ULONG channel) {
  if (channel >= KlChannelCount(ctx)) return;
  PKL_CHANNEL_EXT ext = KlChn(ctx, channel);
  KlIsrLock lock(ctx);
  ext->op.dspOp = 0;
  switch (ext->status.state) {
    case CHST_DIAL:
      KlTerm_Terminate_Locked(ctx, channel, EVT_DIALED, 0);
      break;
    case CHST_CALL:
      // With no stop held, the call stays open after dialling and moves on to its next phase; a
      // held stop ends it now.
      if (ext->op.termCode != EVT_STOP && ext->op.termCode != EVT_LOOP_STOP) {
        ext->op.cpmActive = 4;
        ext->status.funcCode = 0;
      } else {
        KlTerm_Terminate_Locked(ctx, channel, EVT_DIALED, 0);
      }
      break;
    default:
      break;
  }
}

// Gathers the channel's digits and timing for KlTermRule_Conditions. The outputs are written even
// when nothing fired, so test the return value first. The channel number is not checked here and
// must be valid.
BOOLEAN KlTerm_TermCondition_Locked(PKL_CONFIG_INFO ctx, ULONG channel, ULONGLONG now, PUSHORT code, PUSHORT count,
                                    PUSHORT value) {
  PKL_CHANNEL_EXT ext = KlChn(ctx, channel);
  KL_TERM_INPUT in = {};
  in.term = &ext->term;
  in.digits = ext->digitBuffer;
  in.digitCount = ext->status.digitCount;
  in.digitScan = ext->digitScan;
  in.digitMap = ctx->digitMap;
  in.elapsedMs = KlHw_QueryTimerAt(ctx, channel, now);
  in.lastDigitMs = ext->op.lastDigitTime;
  KL_TERM_RESULT r = KlTermRule_Conditions(in);
  // Saved so that the next call resumes from the scan position the rule returned; a reset puts it
  // back to 0.
  ext->digitScan = r.digitScan;
  *code = r.code;
  *count = r.count;
  *value = r.value;
  return r.fired;
}

// Lets KlTermRule_Event judge a message, then carries out the timer, queue and pending-operation
// effects it asks for. The verdict, code and value go back to the caller; no termination is done
// here.
ULONG KlTerm_Event_TermCondition_Locked(PKL_CONFIG_INFO ctx, ULONG channel, USHORT messageCode, USHORT p1, USHORT p2,
                                        PUSHORT code, PUSHORT value) {
  PKL_CHANNEL_EXT ext = KlChn(ctx, channel);
  KL_EVENT_CONTEXT ec = {};
  ec.receiveOffHookSwitch = ctx->cfg.cpmByte;
  ec.reversalIsLoopDrop = ctx->cfg.lineByte;
  ec.playMonitoring = ctx->playMonitoring;
  ec.operationTimerRestart = FALSE;
  // Read before the rule runs, because the rule is handed ext itself.
  const BOOLEAN inAnalysis = ext->op.cpmModeSet == 2;
  KL_EVENT_RESULT r = KlTermRule_Event(ext, ec, messageCode, p1, p2);
  if (r.restartTimer) KlHw_ResetTimer(ctx, channel);
  if (r.queueCode != 0) KlQueue_PutEvent(ctx, channel, r.queueCode, 0, 0);
  if (r.pendingOpCleared) KlSetPendingOp(ctx, channel, 0);
  *code = r.code;
  *value = r.value;
  // A terminating verdict skips this, since KlTerm_Terminate_Locked sets and applies the default
  // mode itself.
  if (r.verdict != KL_TERM_VERDICT_TERMINATE && ext->op.cpmMode != ext->op.cpmModeSet) {
    if (inAnalysis && ext->op.cpmMode == 2) {
      // The same call's analysis goes on after a result that did not end
      // it: what the call heard so far (the last tone, ringback heard, the
      // activity levels) stays in the result.
      ext->op.cpmModeSet = 2;
    } else {
      KlCpm_UpdateCPMmode_Locked(ctx, channel);
    }
  }
  return r.verdict;
}
