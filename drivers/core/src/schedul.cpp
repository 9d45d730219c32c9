// The board's scheduler: the periodic work of each channel that no DSP
// message triggers, and the data movement between the channels' rings and
// their files. The PCI form serves every channel each 20 ms; a form that
// serves one record per pass moves every record's data each pass and times
// out the DSP commands that had no answer.
#include <hapi/hapi.h>

#include "klcore/kl_cmd.h"
#include "klcore/kl_cpm.h"
#include "klcore/kl_cpm_mode.h"
#include "klcore/kl_datapath.h"
#include "klcore/kl_dtmf.h"
#include "klcore/kl_hw.h"
#include "klcore/kl_lock.h"
#include "klcore/kl_misc.h"
#include "klcore/kl_queue.h"
#include "klcore/kl_recplay.h"
#include "klcore/kl_schedul.h"
#include "klcore/kl_term.h"
#include "kldsp/kldsp_events.h"
#include "kldsp/kldsp_status.h"

namespace {

constexpr ULONG kBeepSettleMs = 165;
constexpr UCHAR kAlertTone = 0x80;
constexpr USHORT kDialWaitTimedOut = 17;
constexpr USHORT kNoRingback = 9;
constexpr SHORT kTrunkAlertGain = 18;
constexpr SHORT kStationAlertGain = 42;

// pendingOp values the command watchdog acts on, and its kicks.
constexpr UCHAR kPendingHookOff = 1;
constexpr UCHAR kPendingRecordStart = 4;
constexpr UCHAR kPendingPlayStart = 5;
constexpr UCHAR kPendingRecordData = 7;
constexpr USHORT kKickValue = 600;

// What the deferred routine may change under the scheduler, read at once
// under the ISR lock at the start of a channel's pass.
struct Snapshot {
  UCHAR funcCode;
  UCHAR state;
  UCHAR startControl;
  UCHAR dspOp;
  UCHAR mediaActive;
  UCHAR cpmActive;
  UCHAR callerMedia;
  USHORT termCode;
  ULONG opMs;
  ULONG alertMs;
};

// `now`: the pass's tick count, read once for every channel of the pass.
Snapshot Take(PKL_CONFIG_INFO ctx, ULONG channel, ULONGLONG now) {
  PKL_CHANNEL_EXT ext = KlChn(ctx, channel);
  KlIsrLock lock(ctx);
  return Snapshot{ext->status.funcCode,
                  ext->status.state,
                  ext->term.StartControl,
                  ext->op.dspOp,
                  ext->op.mediaActive,
                  ext->op.cpmActive,
                  ext->op.callerMedia,
                  ext->op.termCode,
                  KlHw_QueryTimerAt(ctx, channel, now),
                  KlHw_QueryAlertToneTimerAt(ctx, channel, now)};
}

// Whether the channel's file belongs to the caller's process (its data
// moves in that process's media pass).
UCHAR CallerMedia(PKL_CONFIG_INFO ctx, ULONG channel) {
  return KlWithIsrLock(ctx, [&] { return KlChn(ctx, channel)->op.callerMedia; });
}

VOID Terminate(PKL_CONFIG_INFO ctx, ULONG channel, USHORT code, USHORT value) {
  KlIsrLock lock(ctx);
  KlTerm_Terminate_Locked(ctx, channel, code, value);
}

BOOLEAN IsRecordState(UCHAR state) {
  return state == CHST_REC_FILE || state == CHST_REC_FILE_WAIT || state == CHST_REC_BUF || state == CHST_REC_BUF_WAIT ||
         state == CHST_REC_STREAM || state == CHST_REC_STREAM_WAIT;
}

// Step: the alert tone of a record that asks for one.
VOID AlertTone(PKL_CONFIG_INFO ctx, ULONG channel, const Snapshot& s) {
  PKL_CHANNEL_EXT ext = KlChn(ctx, channel);
  KL_OPERATION_BLOCK& op = ext->op;
  if (s.funcCode != 1 || !(s.startControl & kAlertTone) || op.alertInterval == 0) return;
  if (s.alertMs < op.alertInterval) return;
  SHORT level = op.alertLevel;
  if (op.lineType == 0 || op.lineType == 1)
    level = SHORT(level + kTrunkAlertGain);
  else if (op.lineType == 2)
    level = SHORT(level + kStationAlertGain);
  USHORT table[5] = {op.alertFreq, USHORT(level), op.alertState[0], op.alertState[1], op.alertDuration};
  KlCmd_HAPITBLSent(ctx, channel, hapi::HAPI_TONE_PLAY, 5, table);
  KlHw_ResetAlertToneTimer(ctx, channel);
}

// Step: dialling. TRUE when the channel is done for this pass.
BOOLEAN Dialling(PKL_CONFIG_INFO ctx, ULONG channel, const Snapshot& s) {
  PKL_CHANNEL_EXT ext = KlChn(ctx, channel);
  KL_OPERATION_BLOCK& op = ext->op;
  switch (s.dspOp) {
    case 1:
      if (s.opMs >= op.dialWaitLimit) {
        KlIsrLock lock(ctx);
        ext->cpmResult.cpmWaitChar = op.dialWait;  // the wait character that timed out
        op.dspOp = 0;
        ext->cpmResult.cpm_term = UCHAR(kDialWaitTimedOut);
        KlTerm_Terminate_Locked(ctx, channel, EVT_CPM_STOP, kDialWaitTimedOut);
      }
      return TRUE;
    case 2:
    case 4:
      if (s.termCode != 0) {
        Terminate(ctx, channel, 0, 0);
        return TRUE;
      }
      {
        // The deferred routine reads the dial position as the DSP reports the chunk.
        KlIsrLock lock(ctx);
        if (KlCmd_StartDial_Locked(ctx, channel)) return TRUE;
      }
      KlTerm_DialDone(ctx, channel);
      return FALSE;
    case 3:
    case 7:
      return TRUE;
    default:
      return FALSE;
  }
}

BOOLEAN ConditionState(const Snapshot& s) {
  switch (s.state) {
    case CHST_REC_BUF:
    case CHST_PLAY_BUF:
    case CHST_REC_FILE:
    case CHST_PLAY_FILE:
    case CHST_GET_DIGITS:
    case CHST_PLAY_INDEX:
    case CHST_PLAY_TONE:
    case CHST_REC_STREAM:
    case CHST_PLAY_STREAM:
    case CHST_XCPM:
      return TRUE;
    case CHST_CALL:
      return s.funcCode == 7;
    default:
      return FALSE;
  }
}

// Step: time and digit conditions. TRUE when one ended the operation.
BOOLEAN Conditions(PKL_CONFIG_INFO ctx, ULONG channel, const Snapshot& s, ULONGLONG now) {
  PKL_CHANNEL_EXT ext = KlChn(ctx, channel);
  if (!ConditionState(s)) return FALSE;
  KlIsrLock lock(ctx);
  USHORT code = 0, count = 0, value = 0;
  BOOLEAN fired = KlTerm_TermCondition_Locked(ctx, channel, now, &code, &count, &value);
  ext->op.digitCap = UCHAR(count);
  if (!fired) return FALSE;
  ext->term.MaxTime = 0;
  ext->term.DigitTime = 0;
  ext->term.TermDigit = 0;
  ext->term.DigitMask = 0;
  ext->term.MaxDigits = 0;
  KlTerm_Terminate_Locked(ctx, channel, code, value);
  return TRUE;
}

// Starts the operation that waited for its beep.
NTSTATUS StartAfterBeep(PKL_CONFIG_INFO ctx, ULONG channel, UCHAR state) {
  switch (state) {
    case CHST_REC_BUF:
    case CHST_REC_FILE:
    case CHST_REC_STREAM:
      return KlRecPlay_Record(ctx, channel);
    case CHST_PLAY_BUF:
      return KlRecPlay_StartBufferPlay(ctx, channel);
    case CHST_PLAY_FILE:
      return KlRecPlay_Play(ctx, channel);
    case CHST_PLAY_INDEX:
      return KlRecPlay_PlayIndex(ctx, channel);
    case CHST_GET_DIGITS:
      return KlDtmf_GetDtmf(ctx, channel) ? STATUS_SUCCESS : NTSTATUS(KL_RET_CMDBIT_IS_SET);
    case CHST_XCPM:
      return KlCpm_StartXCPM(ctx, channel) ? STATUS_SUCCESS : NTSTATUS(KL_RET_CMDBIT_IS_SET);
    default:
      return STATUS_SUCCESS;
  }
}

// Step: the start after a beep. TRUE when the channel is done for this pass.
BOOLEAN AfterBeep(PKL_CONFIG_INFO ctx, ULONG channel, const Snapshot& s) {
  PKL_CHANNEL_EXT ext = KlChn(ctx, channel);
  KL_OPERATION_BLOCK& op = ext->op;
  if (s.mediaActive != 2 && !(s.mediaActive == 3 && s.opMs >= kBeepSettleMs)) return FALSE;
  UCHAR state;
  {
    KlIsrLock lock(ctx);
    if (op.mediaActive != 2 && op.mediaActive != 3) return FALSE;  // ended meanwhile
    state = ext->status.state;
    ext->status.funcCode = 0;
    op.termCode = op.termValue = 0;
    ext->status.bytesDoneLow = 0;
    op.mediaActive = 0;
    op.moreFlags = 0;
    op.lastDigitTime = 0;
    ext->digitScan = 0;
    KlHw_ResetTimer(ctx, channel);
    KlQueue_DataBuf_Reset(ctx, channel);
    ext->term.CpmMode = op.savedCpmMode;
  }
  NTSTATUS status = StartAfterBeep(ctx, channel, state);
  if (NT_SUCCESS(status)) return TRUE;
  // A start that failed ends the operation, so the waiting request completes.
  USHORT event = status == NTSTATUS(KL_RET_BAD_CURSOR) ? USHORT(EVT_EOF) : USHORT(EVT_SYS_ERROR);
  USHORT value = event == EVT_SYS_ERROR ? ext->status.byteCount : 0;
  KlQueue_PutEvent(ctx, channel, event, value, 0);
  {
    KlIsrLock lock(ctx);
    if (ext->status.state != CHST_IDLE) KlTerm_Terminate_Locked(ctx, channel, event, 0);
  }
  KeSetEvent(&KlChanRec(ctx, channel)->doneEvent, 0, FALSE);
  return TRUE;
}

// Step: the call string.
VOID CallString(PKL_CONFIG_INFO ctx, ULONG channel, const Snapshot& s) {
  PKL_CHANNEL_EXT ext = KlChn(ctx, channel);
  KL_OPERATION_BLOCK& op = ext->op;
  switch (s.cpmActive) {
    case 2: {
      KlIsrLock lock(ctx);
      op.cpmActive = 3;
      ext->status.funcCode = 5;
      KlCmd_StartDial_Locked(ctx, channel);
      break;
    }
    case 4: {
      {
        KlIsrLock lock(ctx);
        op.cpmActive = 5;
        ext->status.funcCode = 7;
        op.ringbackCount = 0;
        op.ringbackWord = 0;
        op.cpmMode = ext->status.state == CHST_CALL ? 2 : ext->term.CpmMode;
        KlCpm_UpdateCPMmode_Locked(ctx, channel);
        KlHw_ResetTimer(ctx, channel);
      }
      KlCmd_HAPICMDSent(ctx, channel, hapi::HAPI_CPM, 1, 0);
      break;
    }
    case 5:
      if (s.opMs > op.maxSilTime) {
        KlIsrLock lock(ctx);
        ext->cpmResult.cpm_term = UCHAR(kNoRingback);
        KlTerm_Terminate_Locked(ctx, channel, EVT_CPM_STOP, kNoRingback);
      }
      break;
    default:
      break;
  }
}

// The play's data has all been read: it ends once the ring has played out.
VOID HoldEndOfFile(PKL_CONFIG_INFO ctx, ULONG channel) {
  PKL_CHANNEL_EXT ext = KlChn(ctx, channel);
  KlIsrLock lock(ctx);
  KlSetPendingOp(ctx, channel, 0);
  ext->op.moreFlags = 1;
  ext->op.termCode = EVT_EOF;
  ext->op.termValue = 0;
}

VOID EndWithReadError(PKL_CONFIG_INFO ctx, ULONG channel) {
  KlIsrLock lock(ctx);
  KlTerm_Terminate_Locked(ctx, channel, EVT_SYS_ERROR, 0);
  KlChn(ctx, channel)->status.byteCount = 0;
}

VOID Refill(PKL_CONFIG_INFO ctx, ULONG channel, UCHAR state, UCHAR moreFlags) {
  if (moreFlags != 0) return;
  if (state == CHST_PLAY_FILE) {
    ULONG got = 0;
    ULONG result = KlRecPlay_ReadBuf(ctx, channel, &got);
    if (result == KL_READ_ERROR)
      EndWithReadError(ctx, channel);
    else if (result == KL_READ_END)
      HoldEndOfFile(ctx, channel);
  } else if (state == CHST_PLAY_INDEX) {
    ULONG total = 0;
    BOOLEAN ended = FALSE;
    if (!KlRecPlay_FillIndex(ctx, channel, &total, &ended))
      EndWithReadError(ctx, channel);
    else if (ended)
      HoldEndOfFile(ctx, channel);
  }
}

// A DSP command of the channel that had no answer within the form's time:
// a hook change ends with its event, a record or play start is sent again,
// awaited record data is asked for once more.
VOID Watchdog(PKL_CONFIG_INFO ctx, ULONG channel, ULONGLONG now) {
  PKL_CHANNEL_EXT ext = KlChn(ctx, channel);
  const UCHAR pending = KlPendingOp(ctx, channel);
  if (pending == 0 || KlHw_QueryCommandTimerAt(ctx, channel, now) <= KlForm(ctx)->watchdogMs) return;
  switch (pending) {
    case kPendingHookOff: {
      USHORT code, value;
      {
        KlIsrLock lock(ctx);
        code = ext->op.termCode != 0 ? ext->op.termCode : USHORT(EVT_COMMAND_TIMEOUT);
        value = ext->op.termCode != 0 ? ext->op.termValue : USHORT(pending);
        KlTerm_ResetState_Locked(ctx, channel, code, value);
      }
      KeSetEvent(&KlChanRec(ctx, channel)->doneEvent, 0, FALSE);
      KlQueue_PutEvent(ctx, channel, code, value, 0);
      KlSetPendingOp(ctx, channel, 0);
      KlHw_ResetCommandTimer(ctx, channel);
      break;
    }
    case kPendingRecordStart:
      KlCmd_StartRecord(ctx, channel);
      break;
    case kPendingPlayStart:
      KlCmd_HAPICMDSent(ctx, channel, hapi::HAPI_PLAY_DATA, 0, kKickValue);
      KlHw_ResetCommandTimer(ctx, channel);
      break;
    case kPendingRecordData: {
      USHORT index, board, local, dsp;
      if (KlCmd_XGetChannel(ctx, channel, &index, &board, &local, &dsp))
        KlHw_WriteChanStatus(ctx, local, kKickValue, 0, dsp);
      KlHw_ResetCommandTimer(ctx, channel);
      break;
    }
    default:
      break;
  }
}

// The data step of a channel whose data the scheduler moves.
VOID DataStep(PKL_CONFIG_INFO ctx, ULONG channel) {
  if (CallerMedia(ctx, channel) == 0) KlSchedul_MoveData(ctx, channel);
}

VOID ChannelPass(PKL_CONFIG_INFO ctx, ULONG channel, ULONGLONG now) {
  const Snapshot s = Take(ctx, channel, now);
  AlertTone(ctx, channel, s);
  if (Dialling(ctx, channel, s)) return;
  if (Conditions(ctx, channel, s, now)) return;
  if (AfterBeep(ctx, channel, s)) return;
  CallString(ctx, channel, s);
  if (s.callerMedia == 0)
    KlSchedul_MoveData(ctx, channel);
  else if (s.state != CHST_PLAY_FILE)
    KlRecPlay_ReleaseCallerFile(ctx, channel);  // the caller's play has ended
}

VOID RecordPass(PKL_CONFIG_INFO ctx, ULONGLONG now) {
  ULONG count = ULONG(ctx->channels) + ctx->extraChannels;
  if (count > KlChannelCount(ctx)) count = KlChannelCount(ctx);
  if (count == 0) return;
  ULONG served = ULONG(ctx->schedChannel) + 1;
  if (served >= count) served = 0;
  ctx->schedChannel = USHORT(served);
  if (KlForm(ctx)->watchdogMs != 0) Watchdog(ctx, served, now);
  ChannelPass(ctx, served, now);
  // Every record's data moves each pass: a record served only once per
  // round of records would overrun its ring (or starve its play) long
  // before its turn came again.
  for (ULONG ch = 0; ch < count; ++ch)
    if (ch != served) DataStep(ctx, ch);
}

}  // namespace

// Step: data between the channel's ring and its file.
VOID KlSchedul_MoveData(PKL_CONFIG_INFO ctx, ULONG channel) {
  PKL_CHANNEL_EXT ext = KlChn(ctx, channel);
  UCHAR request, state, moreFlags;
  {
    KlIsrLock lock(ctx);
    request = ext->op.bufRequest;
    ext->op.bufRequest = 0;
    state = ext->status.state;
    moreFlags = ext->op.moreFlags;
  }
  switch (request) {
    case 1:
      Refill(ctx, channel, state, moreFlags);
      break;
    case 2: {
      if (!IsRecordState(state) || KlChannelFile(KlChanRec(ctx, channel)) == NULL) break;
      ULONG result = KlRecPlay_WriteBuf(ctx, channel, FALSE);
      if (result == KL_WRITE_DONE) break;
      // A record that ended meanwhile has had its final write and its file
      // closed by the worker: only a record still running ends on the failure.
      KlIsrLock lock(ctx);
      if (IsRecordState(ext->status.state))
        KlTerm_Terminate_Locked(ctx, channel, result == KL_WRITE_ERROR ? EVT_SYS_ERROR : EVT_DISK_FULL, 0);
      break;
    }
    case 3: {
      KlRecPlay_WriteBuf(ctx, channel, TRUE);
      USHORT code, value;
      {
        KlIsrLock lock(ctx);
        code = ext->op.termCode;
        value = ext->op.termValue;
      }
      KlQueue_PutEvent(ctx, channel, code, value, 0);
      {
        KlIsrLock lock(ctx);
        KlTerm_ResetState_Locked(ctx, channel, code, value);
      }
      KeSetEvent(&KlChanRec(ctx, channel)->doneEvent, 0, FALSE);
      break;
    }
    case 4: {
      KlIsrLock lock(ctx);
      if (ext->op.bufRequest == 0) ext->op.bufRequest = 4;  // an armed record stays armed
      break;
    }
    default:
      break;
  }
}

VOID KlSchedul_Pass(PKL_CONFIG_INFO ctx, ULONG channel) { ChannelPass(ctx, channel, KlHw_TickCount()); }

NTSTATUS KlMediaScheduler(PKL_CONFIG_INFO ctx) {
  if (ctx->chn == NULL) return STATUS_SUCCESS;
  for (ULONG ch = 0; ch < KlChannelCount(ctx); ++ch)
    if (CallerMedia(ctx, ch) == 1) KlSchedul_MoveData(ctx, ch);
  return STATUS_SUCCESS;
}

VOID KlSchedul_RecordPass(PKL_CONFIG_INFO ctx) { RecordPass(ctx, KlHw_TickCount()); }

namespace {

// One pass of the form that serves every channel.
VOID ServeEveryChannel(PKL_CONFIG_INFO ctx, PKL_THREAD thread, ULONGLONG now) {
  if (ctx->chn == NULL) return;
  ULONG count = ULONG(ctx->channels) + ctx->extraChannels;
  if (count > KlChannelCount(ctx)) count = KlChannelCount(ctx);
  for (ULONG ch = 0; ch < count && !KlThreadTerminating(thread); ++ch) {
    ctx->schedChannel = USHORT(ch);
    ChannelPass(ctx, ch, now);
  }
}

VOID Interval(LARGE_INTEGER* tick, ULONG ms) { tick->QuadPart = -LONGLONG(ms) * 10000; }

VOID TakeGate(PKL_SCHED_GROUP group) { KeWaitForSingleObject(&group->gate, Executive, KernelMode, FALSE, NULL); }
VOID ReleaseGate(PKL_SCHED_GROUP group) { KeReleaseSemaphore(&group->gate, 0, 1, FALSE); }

VOID KlSchedul_GroupThread(PVOID threadRecord) {
  PKL_THREAD thread = (PKL_THREAD)threadRecord;
  PKL_SCHED_GROUP group = CONTAINING_RECORD(thread, KL_SCHED_GROUP, thread);
  LARGE_INTEGER tick;
  Interval(&tick, group->passMs);
  while (!KlThreadTerminating(thread)) {
    // The thread's semaphore is released only to end it: its wait is the pass interval.
    KeWaitForSingleObject(&thread->semaphore, Executive, KernelMode, FALSE, &tick);
    if (KlThreadTerminating(thread)) break;
    const ULONGLONG now = KlHw_TickCount();
    TakeGate(group);
    // Every busy board's messages first, then the channels' work.
    for (ULONG b = 0; b < group->count; ++b) KlHw_PollMessages(group->boards[b], now);
    for (ULONG b = 0; b < group->count && !KlThreadTerminating(thread); ++b)
      ServeEveryChannel(group->boards[b], thread, now);
    ReleaseGate(group);
  }
  PsTerminateSystemThread(STATUS_SUCCESS);
}

}  // namespace

VOID KlSchedulThread(PVOID threadRecord) {
  PKL_THREAD thread = (PKL_THREAD)threadRecord;
  PKL_CONFIG_INFO ctx = thread->ctx;
  const KL_ENGINE_FORM* form = KlForm(ctx);
  LARGE_INTEGER tick;
  Interval(&tick, form->passMs);
  KlHw_SetMessagePoller(ctx, TRUE);
  while (!KlThreadTerminating(thread)) {
    // The thread's semaphore is released only to end it: its wait is the pass interval.
    KeWaitForSingleObject(&thread->semaphore, Executive, KernelMode, FALSE, &tick);
    if (KlThreadTerminating(thread)) break;
    const ULONGLONG now = KlHw_TickCount();
    KlHw_PollMessages(ctx, now);
    if (ctx->chn == NULL) continue;
    if (form->oneRecordPerPass)
      RecordPass(ctx, now);
    else
      ServeEveryChannel(ctx, thread, now);
  }
  KlHw_SetMessagePoller(ctx, FALSE);
  PsTerminateSystemThread(STATUS_SUCCESS);
}

NTSTATUS KlSchedul_Join(PKL_SCHED_GROUP group, PKL_CONFIG_INFO ctx) {
  if (group->gate.Header.Type != SemaphoreObject) KeInitializeSemaphore(&group->gate, 1, 1);
  TakeGate(group);
  if (group->count >= KL_MAX_BOARDS) {
    ReleaseGate(group);
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  if (group->count == 0) group->passMs = KlForm(ctx)->passMs;
  group->boards[group->count++] = ctx;
  ReleaseGate(group);
  KlHw_SetMessagePoller(ctx, TRUE);
  if (KlThreadCreated(&group->thread)) return STATUS_SUCCESS;
  // The group's thread belongs to no one board.
  NTSTATUS status = KlCreateThread(NULL, &group->thread, KlSchedul_GroupThread);
  if (!NT_SUCCESS(status)) KlSchedul_Leave(group, ctx);
  return status;
}

VOID KlSchedul_Leave(PKL_SCHED_GROUP group, PKL_CONFIG_INFO ctx) {
  if (group->gate.Header.Type != SemaphoreObject) return;
  TakeGate(group);
  for (ULONG b = 0; b < group->count; ++b) {
    if (group->boards[b] != ctx) continue;
    for (ULONG after = b + 1; after < group->count; ++after) group->boards[after - 1] = group->boards[after];
    group->boards[--group->count] = NULL;
    break;
  }
  const BOOLEAN last = group->count == 0;
  ReleaseGate(group);
  // No pass serves the board any more: its messages come through its interrupt.
  KlHw_SetMessagePoller(ctx, FALSE);
  if (last) KlCloseThread(&group->thread);
}
