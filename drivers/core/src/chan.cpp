// The channel worker: runs the channel's queued requests one at a time,
// waits for each operation to end, queues the completion events and
// completes the request.
#include <cstring>

#include <hapi/hapi.h>

#include "klcore/kl_api.h"
#include "klcore/kl_chan.h"
#include "klcore/kl_chan_stops.h"
#include "klcore/kl_cmd.h"
#include "klcore/kl_cpm.h"
#include "klcore/kl_dtmf.h"
#include "klcore/kl_hw.h"
#include "klcore/kl_lock.h"
#include "klcore/kl_misc.h"
#include "klcore/kl_queue.h"
#include "klcore/kl_recplay.h"
#include "klcore/kl_term.h"
#include "kldsp/kldsp_events.h"
#include "kldsp/kldsp_status.h"

namespace {

// A tone buffer of exactly this length gets its first and last words corrected in
// KlChan_RunPlayTone; the last word sits at byte 52, which is 54 - 2.
constexpr USHORT kCadenceBytes = 54;
constexpr ULONG kToneHeader = KLDSP_BUFFER_HEADER;
// A stream write in this coding format must hold whole blocks of kGsmBlock bytes: 130 bytes pass,
// 100 are refused because 35 would be left over.
constexpr USHORT kGsmWave = 49;
constexpr ULONG kGsmBlock = 65;
constexpr USHORT kFormat34 = 34;
// With kStopPollMs this gives AwaitRecordStop at most 1000 / 5 = 200 polls.
constexpr LONGLONG kStopConfirmMs = 1000;
constexpr LONGLONG kStopPollMs = 5;

using Job = KL_CHANNEL_JOB;

ULONG Min(ULONG a, ULONG b) { return a < b ? a : b; }
// Copies the bytes instead of casting the pointer, so a field of a request may lie at an unaligned
// offset.
ULONG U32At(const UCHAR* p) {
  ULONG v;
  std::memcpy(&v, p, 4);
  return v;
}
USHORT U16At(const UCHAR* p) {
  USHORT v;
  std::memcpy(&v, p, 2);
  return v;
}

// The count is kept in two 16-bit halves: high 1 and low 0x0010 give 65552. SetBytesDone is the
// inverse.
ULONG BytesDone(const KL_CHANNEL_EXT* ext) {
  return (ULONG(ext->status.bytesDoneHigh) << 16) | ext->status.bytesDoneLow;
}
VOID SetBytesDone(PKL_CHANNEL_EXT ext, ULONG v) {
  ext->status.bytesDoneHigh = USHORT(v >> 16);
  ext->status.bytesDoneLow = USHORT(v & 0xFFFF);
}
VOID SetMaxBytes(KLDSP_TERM_BLOCK* term, ULONG v) {
  term->MaxBytesHigh = USHORT(v >> 16);
  term->MaxBytesLow = USHORT(v & 0xFFFF);
}

// Takes the ISR lock itself, so it is called outside the lock scopes of the run functions;
// ReleaseRequest, which already holds the lock, calls the _Locked form directly. The code and
// value are the termination that the reset records, 0 for a plain fresh start.
VOID Reset(const Job& j, USHORT code = 0, USHORT value = 0) {
  KlIsrLock lock(j.ctx);
  KlTerm_ResetState_Locked(j.ctx, j.channel, code, value);
}

VOID Event(const Job& j, USHORT code, USHORT value, USHORT value2 = 0) {
  KlQueue_PutEvent(j.ctx, j.channel, code, value, value2);
}
VOID StreamEvent(const Job& j, USHORT code, USHORT value) { WaveQueue_PutEvent(j.ctx, j.channel, code, value); }
// The code of the last termination: set in the deferred routine's
// dispatch, read under the ISR lock.
USHORT LastTerm(const Job& j) {
  return KlWithIsrLock(j.ctx, [&] { return j.ext->status.lastTerm; });
}
// The value of the completion event is the last termination code, so a reader learns from one
// event both that the request is over and why.
VOID IoCompleted(const Job& j) { Event(j, EVT_IO_COMPLETED, LastTerm(j)); }

// The block goes through an aligned local copy because it starts at byte 2 of many requests. The
// run functions read the conditions from ext->term afterwards, so this must come before any step
// that looks at them.
VOID CopyTerm(const Job& j, const UCHAR* term) {
  KLDSP_TERM_BLOCK block;
  std::memcpy(&block, term, sizeof block);
  KlCmd_EnterRWBfunc(j.ctx, j.channel, &block, NULL);
}

// Stops the channel's operation when the worker must end while it waits.
VOID StopForClose(const Job& j) {
  // The DSP gets its stop before the channel state is reset; the run that was waiting then finds
  // the channel ended with EVT_STOP and can finish its request normally.
  KlCmd_SendStop(j.ctx, j.channel, 0);
  Reset(j, EVT_STOP, 0);
}

// Waits for the operation's end: timeoutMs 0 without limit. FALSE when the
// time-out passed. A worker asked to end stops the operation and returns; a
// stop of the channel since the request started ends the wait too.
BOOLEAN WaitDone(const Job& j, ULONG timeoutMs) {
  // The order matters for the status tests below: index 0 is the operation's end, 1 the worker's
  // closing, 2 a stop. When several are signalled together the lowest index is reported, so a
  // finished operation wins over closing.
  PVOID objects[3] = {&j.rec->doneEvent, &j.rec->thread.closing, &j.rec->stopEvent};
  LARGE_INTEGER interval;
  // A negative interval is relative and counts 100 ns units: 250 ms becomes -2500000.
  interval.QuadPart = -LONGLONG(timeoutMs) * 10000;
  const NTSTATUS status = KeWaitForMultipleObjects(3, objects, WaitAny, Executive, KernelMode, FALSE,
                                                   timeoutMs != 0 ? &interval : NULL, NULL);
  // A stop counts as an end, so TRUE does not tell the caller how the operation ended; callers
  // that care read the termination code.
  if (status == STATUS_WAIT_0 || status == STATUS_WAIT_0 + 2) return TRUE;
  // The second test also catches a time-out that falls together with the worker's closing; without
  // it the operation would be left running.
  if (status == STATUS_WAIT_0 + 1 || KlThreadTerminating(&j.rec->thread)) {
    StopForClose(j);
    return TRUE;
  }
  return FALSE;
}

// A record ended while the DSP still delivers the blocks it recorded before
// the stop: they count until the DSP confirms the stop, which comes after
// them. Waits for that (bounded: a lost confirmation ends the wait).
VOID AwaitRecordStop(const Job& j) {
  // The loop adds up the delays it asked for, not the time that passed, so the real wait can be
  // longer than kStopConfirmMs.
  for (LONGLONG waited = 0; waited < kStopConfirmMs; waited += kStopPollMs) {
    if (KlPendingOp(j.ctx, j.channel) == 0) return;
    LARGE_INTEGER delay;
    delay.QuadPart = -kStopPollMs * 10000;
    KeDelayExecutionThread(KernelMode, FALSE, &delay);
  }
}

// Start control of a record: the beep (voice channels only) and the arming
// (a record that cannot wait for its start condition starts at once).
// The DSP's silence limit ends the record when the request sets one.
VOID StartControl(const Job& j, UCHAR armed, UCHAR running, bool keepPreTrigger, bool canArm = true) {
  // Callers hold the ISR lock, since the state and the operation fields are changed here, and must
  // have filled ext->term first.
  PKL_CHANNEL_EXT ext = j.ext;
  ext->silenceDetect = ext->term.MaxSilence != 0;
  // A reference into the stored block: bits cleared here stay cleared for StartRecord and for the
  // stream's own beep test, which decide by them afterwards.
  UCHAR& control = ext->term.StartControl;
  if (j.channel >= j.ctx->channels) control = UCHAR(control & ~KLDSP_START_BEEP);
  if (!canArm) control = UCHAR(control & ~(KLDSP_START_ON_VOICE | KLDSP_START_ON_LOOP));
  if (control & (KLDSP_START_ON_VOICE | KLDSP_START_ON_LOOP)) {
    ext->status.state = armed;
    // An armed record gives no beep, so StartRecord goes straight to the record and it can listen
    // for its start condition.
    control = UCHAR(control & ~KLDSP_START_BEEP);
    ext->op.voiceCount = 0;
    // A pre-trigger time of 0 is stored as 1 and any other value is kept, so the field is nonzero
    // for an armed record that keeps pre-trigger data.
    if (keepPreTrigger) ext->op.preTriggerTime = ext->term.PreTrigger == 0 ? 1 : ext->term.PreTrigger;
  } else {
    ext->status.state = running;
  }
}

// Relies on StartControl having cleaned the beep bit. With a beep only the tone is started here,
// while the channel already carries the record's state.
NTSTATUS StartRecord(const Job& j) {
  if ((j.ext->term.StartControl & KLDSP_START_BEEP) && j.channel < j.ctx->channels) {
    return KlRecPlay_PlayTone(j.ctx, j.channel) ? STATUS_SUCCESS : NTSTATUS(KL_RET_INTERNAL_ERROR);
  }
  return KlRecPlay_Record(j.ctx, j.channel);
}

// Coding format of a file or index request; FALSE when format 34 lacks its
// option.
bool ChooseFormat(const Job& j, USHORT fileType, USHORT format, bool setFileType) {
  // Without setFileType the fileType argument is ignored and the format is resolved against the
  // type the channel already has.
  if (setFileType) j.ext->op.fileType = fileType;
  const USHORT chosen = KlRecPlay_RequestFormat(j.ctx, j.ext->op.fileType, format);
  if (chosen == kFormat34 && !KlCmd_GetOptions(j.ctx, j.channel, 0, hapi::OPT_B_FORMAT_34)) return false;
  j.ext->op.codingFormat = chosen;
  return true;
}

// Opens the new file before the channel's earlier one is replaced, so a failed open leaves the
// earlier file alone. On success the channel record holds the handle, and the caller must end with
// KlCloseChannelFile.
NTSTATUS OpenRequestFile(const Job& j, ULONG mode) {
  const auto* name = reinterpret_cast<PCWSTR>(j.buffer + offsetof(KLDSP_FILE_REQUEST, fileName));
  NTSTATUS status = STATUS_SUCCESS;
  HANDLE file = KlOpenFileForRequest(j.irp, name, mode, &status);
  // No handle together with a success status is turned into an error; otherwise the caller would
  // go on without a file.
  if (file == NULL) return NT_SUCCESS(status) ? NTSTATUS(KL_RET_INVALID_FILENAME) : status;
  KlRecPlay_ReplaceFile(j.ctx, j.channel);
  KlSetChannelFile(j.rec, file);
  return STATUS_SUCCESS;
}

// The play, or the beep first when the start control asks for it: on voice
// channels, and with anyRecord on board-level records too.
NTSTATUS StartPlayOrBeep(const Job& j, NTSTATUS (*start)(PKL_CONFIG_INFO, ULONG), bool anyRecord = false) {
  if ((anyRecord || j.channel < j.ctx->channels) && (j.ext->term.StartControl & KLDSP_START_BEEP)) {
    return KlRecPlay_PlayTone(j.ctx, j.channel) ? STATUS_SUCCESS : NTSTATUS(KL_RET_INTERNAL_ERROR);
  }
  return start(j.ctx, j.channel);
}

}  // namespace

// ---- Runs of the queued codes ----------------------------------------------------

// A hook change the DSP never confirmed (the form's command watchdog ended
// it) completes with an error.
NTSTATUS KlChan_RunHook(const Job& j) {
  // The wanted hook state is the word after the channel number. This run also happens for a
  // request cancelled in the queue, see KlChan_RunsWhenCancelled.
  NTSTATUS status = KlChan_SetHook(j.ctx, j.channel, U16At(j.buffer + 2));
  if (NT_SUCCESS(status)) {
    WaitDone(j, 0);
    if (LastTerm(j) == EVT_COMMAND_TIMEOUT) status = NTSTATUS(KL_RET_INTERRUPT_FAILED);
  }
  // Reported for a failed start too, so each hook request run here yields its completion event.
  IoCompleted(j);
  return status;
}

NTSTATUS KlChan_RunDialNorm(const Job& j) {
  // The string ends at its 0 byte, inside its field.
  const ULONG field = Min(KLDSP_DIALSTRING_BYTES - 1, j.inLength - 2);
  NTSTATUS status = KlDtmf_Dial(j.ctx, j.channel, reinterpret_cast<const CHAR*>(j.buffer + 2), field);
  // On such a form the request completes as soon as the dial is started, and no completion event
  // is queued from here.
  if (!KlForm(j.ctx)->dialRequestWaits) return status;
  if (NT_SUCCESS(status)) WaitDone(j, 0);
  IoCompleted(j);
  return status;
}

NTSTATUS KlChan_RunGetDigits(const Job& j) {
  // The digit count is limited to 16 bits: an output of 70000 bytes collects at most 65535.
  const ULONG n = Min(j.outLength, 0xFFFF);
  if (n == 0) return STATUS_SUCCESS;
  // The request's input and output share one system buffer, so the conditions are copied out
  // before digits are written over them.
  KLDSP_TERM_BLOCK term;
  std::memcpy(&term, j.buffer + 2, sizeof term);
  SetMaxBytes(&term, n);
  // The digits go to the request's buffer set below, so the address in the caller's block is not
  // used.
  term.BufAddress = 0;
  {
    KlIsrLock lock(j.ctx);
    j.ext->bufAddress = j.buffer;
    j.ext->bufCapacity = n;
  }
  NTSTATUS status = KlDtmf_ReqDTMFstr(j.ctx, j.channel, &term);
  // The buffer pointer set above is dropped by ReleaseRequest, which the worker calls after each
  // run.
  if (!NT_SUCCESS(status)) return status;
  WaitDone(j, 0);
  // A wait that ended with the collection still running (a stop that came
  // before the collection began) ends it: the digits so far are the answer.
  {
    KlIsrLock lock(j.ctx);
    if (j.ext->status.state == CHST_GET_DIGITS) KlTerm_Terminate_Locked(j.ctx, j.channel, EVT_STOP, 0);
  }
  // Counts the digits up to the 0 byte and returns that byte as well when it fits: three digits in
  // a buffer of 16 give 4 bytes, three digits in a buffer of 3 give 3. The completion events are
  // queued by KlChan_FuncThread after the request is completed.
  ULONG length = 0;
  while (length < n && j.buffer[length] != 0) ++length;
  j.irp->IoStatus.Information = Min(n, length + 1);
  return STATUS_SUCCESS;
}

NTSTATUS KlChan_RunWink(const Job& j) {
  NTSTATUS status = KlApi_DoWink(j.ctx, j.channel);
  // Only a started wink is waited for; after a failed start nothing would signal the end and the
  // worker would hang.
  if (NT_SUCCESS(status)) WaitDone(j, 0);
  IoCompleted(j);
  return status;
}

NTSTATUS KlChan_RunXcpm(const Job& j) {
  // Unlike the plays and records, the conditions are handed straight to the call analysis from a
  // local copy, without CopyTerm.
  KLDSP_TERM_BLOCK term;
  std::memcpy(&term, j.buffer + 2, sizeof term);
  NTSTATUS status = KlCpm_XCPM(j.ctx, j.channel, &term);
  if (NT_SUCCESS(status)) WaitDone(j, 0);
  IoCompleted(j);
  return status;
}

NTSTATUS KlChan_RunPlayTone(const Job& j) {
  CopyTerm(j, j.buffer + 2);
  // Must precede the lock scope below, which sets the state and buffer of the new tone; a later
  // reset would undo them.
  Reset(j);
  PKL_CHANNEL_EXT ext = j.ext;
  const ULONG bufLen = U32At(j.buffer + offsetof(KLDSP_BUFFER_REQUEST, bufLen));
  PUCHAR data = j.buffer + kToneHeader;
  // A buffer of this size gets a last word of 0, and a first word of 0 is raised to 1; other sizes
  // are played as they come. The change is made in the request's own buffer, which the DSP data is
  // then taken from.
  if (bufLen == kCadenceBytes) {
    const USHORT zero = 0;
    std::memcpy(data + 52, &zero, 2);
    if (U16At(data) == 0) {
      const USHORT one = 1;
      std::memcpy(data, &one, 2);
    }
  }
  {
    KlIsrLock lock(j.ctx);
    ext->status.state = CHST_PLAY_TONE;
    // The byte limit is the buffer length, whatever limit the request's conditions carried.
    SetMaxBytes(&ext->term, bufLen);
    ext->bufAddress = data;
    ext->bufCapacity = bufLen;
    ext->status.funcCode = KLDSP_FUNC_TONE;
    ext->op.cpmMode = ext->term.CpmMode;
  }
  NTSTATUS status = STATUS_SUCCESS;
  if (!KlCmd_StartPlayGTG(j.ctx, j.channel)) {
    // Takes back the tone state set above, so the channel does not look busy after a start that
    // failed.
    Reset(j);
    status = NTSTATUS(KL_RET_INTERNAL_ERROR);
  } else {
    WaitDone(j, 0);
  }
  IoCompleted(j);
  return status;
}

NTSTATUS KlChan_RunRecBuf(const Job& j) {
  PKL_CHANNEL_EXT ext = j.ext;
  CopyTerm(j, j.buffer + 2);
  const bool fillsOutput = KlForm(j.ctx)->bufferRecordFillsOutput;
  ULONG limit = (ULONG(ext->term.MaxBytesHigh) << 16) | ext->term.MaxBytesLow;
  // The record never exceeds the output buffer. With an output of 4000 bytes, a requested limit of
  // 8000 gives 4000, 1000 gives 1000 and 0 gives 4000; a form that fills the output uses 4000 in
  // all three cases.
  limit = limit == 0 || fillsOutput ? j.outLength : Min(limit, j.outLength);
  // Saved over the reset and put back under the lock, because StartControl below decides by it.
  const UCHAR control = ext->term.StartControl;
  Reset(j);
  {
    KlIsrLock lock(j.ctx);
    ext->term.StartControl = control;
    SetMaxBytes(&ext->term, limit);
    ext->op.byteLimit = limit;
    ext->bufAddress = j.buffer;
    ext->bufCapacity = limit;
    // No pre-trigger data is kept for a buffer record, and on a form that fills the output the
    // record cannot be armed.
    StartControl(j, CHST_REC_BUF_WAIT, CHST_REC_BUF, false, !fillsOutput);
    ext->op.codingFormat = U16At(j.buffer + offsetof(KLDSP_BUFFER_REQUEST, vformat));
  }
  // An empty output is refused without starting anything, but still passes through the clean-up
  // and events below.
  NTSTATUS status = limit == 0 ? NTSTATUS(KL_RET_INVALID_PARAM) : StartRecord(j);
  if (NT_SUCCESS(status)) {
    WaitDone(j, 0);
    // Must come before the byte count is read, or the last blocks would be missing from the
    // returned length.
    AwaitRecordStop(j);
  }
  ext->silenceDetect = 0;
  // Termination and length are taken before the reset below, which starts the channel's state
  // afresh.
  const USHORT code = ext->op.termCode, value = ext->op.termValue;
  j.irp->IoStatus.Information = Min(j.outLength, BytesDone(ext));
  if (NT_SUCCESS(status)) {
    Event(j, code, value);
    StreamEvent(j, code, 0);
    Reset(j, code, value);
  } else {
    // A record that did not start leaves the channel with EVT_SYS_ERROR, and only the completion
    // events follow.
    Reset(j, EVT_SYS_ERROR, 0);
  }
  IoCompleted(j);
  StreamEvent(j, EVT_IO_COMPLETED, 0);
  return status;
}

NTSTATUS KlChan_RunPlayBuf(const Job& j) {
  CopyTerm(j, j.buffer + 2);
  j.ext->op.codingFormat = U16At(j.buffer + offsetof(KLDSP_BUFFER_REQUEST, vformat));
  const ULONG bufLen = U32At(j.buffer + offsetof(KLDSP_BUFFER_REQUEST, bufLen));
  // The data is played from the request's own buffer, behind its header, so the request has to
  // stay until the play ends.
  NTSTATUS status = KlRecPlay_PlayBuf(j.ctx, j.channel, bufLen, j.buffer + KLDSP_BUFFER_HEADER);
  if (NT_SUCCESS(status)) WaitDone(j, 0);
  // Only a play that reached its byte limit puts its termination into the stream queue; other
  // endings show there just as completed.
  if (LastTerm(j) == EVT_MAXBYTES) StreamEvent(j, EVT_MAXBYTES, 0);
  IoCompleted(j);
  StreamEvent(j, EVT_IO_COMPLETED, 0);
  return status;
}

NTSTATUS KlChan_RunRecDisk(const Job& j) {
  PKL_CHANNEL_EXT ext = j.ext;
  NTSTATUS status = OpenRequestFile(j, KL_FILE_WRITE);
  if (!NT_SUCCESS(status)) {
    IoCompleted(j);
    return status;
  }
  // Here the reset comes before the conditions are copied, so nothing has to be saved over it as
  // in KlChan_RunRecBuf.
  Reset(j);
  CopyTerm(j, j.buffer + offsetof(KLDSP_FILE_REQUEST, term));
  if (!ChooseFormat(j, U16At(j.buffer + offsetof(KLDSP_FILE_REQUEST, fileType)),
                    U16At(j.buffer + offsetof(KLDSP_FILE_REQUEST, vformat)), true)) {
    // The file was already opened for writing, so this early exit must close it too.
    KlCloseChannelFile(j.rec);
    IoCompleted(j);
    return NTSTATUS(KL_RET_NOT_AVAILABLE);
  }
  {
    KlIsrLock lock(j.ctx);
    StartControl(j, CHST_REC_FILE_WAIT, CHST_REC_FILE, true);
  }
  status = StartRecord(j);
  if (NT_SUCCESS(status)) {
    WaitDone(j, 0);
    AwaitRecordStop(j);
    // Belongs between the two neighbours: AwaitRecordStop lets the last blocks arrive, and the
    // file must still be open for them to be written.
    KlRecPlay_WriteBuf(j.ctx, j.channel, TRUE);
    const USHORT code = ext->op.termCode, value = ext->op.termValue;
    Event(j, code, value);
    Reset(j, code, value);
  }
  // Also reached after a failed start, because StartControl may already have switched the silence
  // limit on.
  ext->silenceDetect = 0;
  KlCloseChannelFile(j.rec);
  IoCompleted(j);
  return status;
}

NTSTATUS KlChan_RunPlayDisk(const Job& j) {
  PKL_CHANNEL_EXT ext = j.ext;
  NTSTATUS status = OpenRequestFile(j, KL_FILE_READ);
  // A failed open skips the play but not the list check and the completion event at the end.
  if (NT_SUCCESS(status)) {
    CopyTerm(j, j.buffer + offsetof(KLDSP_FILE_REQUEST, term));
    if (!ChooseFormat(j, U16At(j.buffer + offsetof(KLDSP_FILE_REQUEST, fileType)),
                      U16At(j.buffer + offsetof(KLDSP_FILE_REQUEST, vformat)), true)) {
      status = NTSTATUS(KL_RET_NOT_AVAILABLE);
    } else {
      Reset(j);
      {
        KlIsrLock lock(j.ctx);
        // Set after the reset and before the start, so that the start and the beep both find the
        // channel in its play state.
        ext->status.state = CHST_PLAY_FILE;
      }
      status = StartPlayOrBeep(j, KlRecPlay_Play);
      if (NT_SUCCESS(status)) WaitDone(j, 0);
    }
    KlCloseChannelFile(j.rec);
  }
  // A list of queued plays is abandoned when one of them did not play out.
  const UCHAR termControl = j.buffer[offsetof(KLDSP_FILE_REQUEST, term) + offsetof(KLDSP_TERM_BLOCK, TermControl)];
  // The control byte was read from the request and not from ext->term, which holds this request's
  // conditions only if the file could be opened.
  if ((termControl & KLDSP_TERM_ABANDON_LIST) && LastTerm(j) != EVT_EOF) {
    // The NULL slot leaves the running request out of the sweep: only waiting ones are completed.
    // The current one gets its Cancel flag below, and the worker then completes it as cancelled.
    KlCancelAllIrps(j.ctx->deviceObject, &j.rec->irpList, NULL, 0);
    KlCancelLock lock;
    j.irp->Cancel = TRUE;
  }
  IoCompleted(j);
  return status;
}

namespace {

// The beep rule of index plays holds on every record; the form may start a
// named file's index play on a board-level record at once.
NTSTATUS PlayIndexCommon(const Job& j, ULONG termAt, ULONG entriesAt, bool namedFile = false) {
  PKL_CHANNEL_EXT ext = j.ext;
  CopyTerm(j, j.buffer + termAt);
  Reset(j);
  {
    KlIsrLock lock(j.ctx);
    ext->status.state = CHST_PLAY_INDEX;
    // The list stays inside the request's buffer and is read while the play runs, which is why
    // CHST_PLAY_INDEX counts as a buffer operation.
    ext->indexList = j.buffer + entriesAt;
  }
  // False only when a named file meets a form with that setting; a board-level record then skips
  // the beep. In the other cases the start control alone decides.
  const bool anyRecord = !(namedFile && KlForm(j.ctx)->boardLevelIndexPlaysAtOnce);
  NTSTATUS status = StartPlayOrBeep(j, KlRecPlay_PlayIndex, anyRecord);
  if (NT_SUCCESS(status)) WaitDone(j, 0);
  return status;
}

}  // namespace

NTSTATUS KlChan_RunPlayIndex(const Job& j) {
  const auto* name = reinterpret_cast<PCWSTR>(j.buffer + offsetof(KLDSP_INDEX_REQUEST, fileName));
  NTSTATUS status = STATUS_SUCCESS;
  // The open comes first, so a bad name leaves the channel's earlier file and per-entry flags
  // untouched.
  HANDLE file = KlOpenFileForRequest(j.irp, name, KL_FILE_READ, &status);
  if (file == NULL) {
    IoCompleted(j);
    return NT_SUCCESS(status) ? NTSTATUS(KL_RET_INVALID_FILENAME) : status;
  }
  KlRecPlay_ReplaceFile(j.ctx, j.channel);
  KlSetChannelFile(j.rec, file);
  // Both flags are 0 because the entries all refer to the one file opened above; the two other
  // index runs set one flag each.
  j.rec->perEntryFiles = 0;
  j.rec->perEntryHandles = 0;
  // This request passes its file type in the sil field.
  if (!ChooseFormat(j, U16At(j.buffer + offsetof(KLDSP_INDEX_REQUEST, sil)),
                    U16At(j.buffer + offsetof(KLDSP_INDEX_REQUEST, vformat)), true)) {
    status = NTSTATUS(KL_RET_NOT_AVAILABLE);
  } else {
    status = PlayIndexCommon(j, offsetof(KLDSP_INDEX_REQUEST, term), KLDSP_INDEX_HEADER, true);
  }
  KlCloseChannelFile(j.rec);
  IoCompleted(j);
  return status;
}

NTSTATUS KlChan_RunPlayFileIndex(const Job& j) {
  // No file is opened here; the earlier one is dropped so the play cannot use it for its entries.
  KlRecPlay_ReplaceFile(j.ctx, j.channel);
  j.rec->perEntryFiles = 1;
  j.rec->perEntryHandles = 0;
  NTSTATUS status;
  // The request carries no file type, so the channel's present one is kept.
  if (!ChooseFormat(j, 0, U16At(j.buffer + offsetof(KLDSP_FILEINDEX_REQUEST, vformat)), false)) {
    status = NTSTATUS(KL_RET_NOT_AVAILABLE);
  } else {
    status = PlayIndexCommon(j, offsetof(KLDSP_FILEINDEX_REQUEST, term), KLDSP_FILEINDEX_HEADER);
  }
  KlCloseChannelFile(j.rec);
  j.rec->perEntryFiles = 0;
  IoCompleted(j);
  return status;
}

NTSTATUS KlChan_RunPlayIndexHandle(const Job& j) {
  KLDSP_INDEX_ENTRY first;
  std::memcpy(&first, j.buffer + KLDSP_INDEX_HEADER, sizeof first);
  KlRecPlay_ReplaceFile(j.ctx, j.channel);
  // The first entry's handle becomes the channel's file. A list that begins with its end mark has
  // none, and the channel gets NULL.
  KlSetChannelFile(j.rec, first.PhraseOffset == KLDSP_INDEX_END ? NULL : (HANDLE)(ULONG_PTR)first.fileHandle);
  j.rec->perEntryFiles = 0;
  j.rec->perEntryHandles = 1;
  NTSTATUS status = PlayIndexCommon(j, offsetof(KLDSP_INDEX_REQUEST, term), KLDSP_INDEX_HEADER);
  // The handles belong to the request; they are released once, below.
  InterlockedExchangePointer((PVOID volatile*)&j.rec->fileHandle, NULL);
  j.rec->perEntryHandles = 0;
  // Comes after the channel's file handle was set to NULL, so that the first entry's handle is not
  // closed a second time through the channel. The words are zeroed, which makes a repeated release
  // harmless.
  KlReleaseIndexHandles(j.irp);
  IoCompleted(j);
  return status;
}

// ---- Streams ---------------------------------------------------------------------

namespace {

// Milliseconds; 0 makes WaitDone wait without limit.
ULONG StreamTimeout(const Job& j) { return U32At(j.buffer + offsetof(KLDSP_STREAM_REQUEST, operand1)); }

}  // namespace

NTSTATUS KlChan_RunRecStreamBuf(const Job& j) {
  PKL_CHANNEL_EXT ext = j.ext;
  // The stream goes on after this request completes, so the file object that opened it is noted in
  // the channel record.
  KlChan_SetOwner(j.ctx, j.channel, j.irp);
  Reset(j);
  CopyTerm(j, j.buffer + 2);
  {
    KlIsrLock lock(j.ctx);
    ext->op.codingFormat = U16At(j.buffer + offsetof(KLDSP_BUFFER_REQUEST, vformat));
    SetBytesDone(ext, 0);
    ext->op.streamLen = 0;
    ext->op.byteLimit = 0;
    // Stays so when a beep is played first; without one it becomes KL_STREAM_WAITING below, and
    // the first KlChan_RunReadStreamBuf starts the record.
    ext->op.streamState = KL_STREAM_RUNNING;
    StartControl(j, CHST_REC_STREAM_WAIT, CHST_REC_STREAM, true);
  }
  // Drops data of an earlier stream before the new one can add any.
  KlQueue_DataBuf_Reset(j.ctx, j.channel);
  if ((ext->term.StartControl & KLDSP_START_BEEP) && j.channel < j.ctx->channels) {
    if (!KlRecPlay_PlayTone(j.ctx, j.channel)) return NTSTATUS(KL_RET_INTERNAL_ERROR);
  } else {
    ext->op.streamState = KL_STREAM_WAITING;  // started by the first read
  }
  return STATUS_SUCCESS;
}

namespace {

// The end of a stream read: length, events and status.
NTSTATUS FinishStreamRead(const Job& j, ULONG m) {
  PKL_CHANNEL_EXT ext = j.ext;
  KlIsrLock lock(j.ctx);
  // Length and pointer are cleared under the ISR lock before the request completes, so the
  // deferred routine no longer fills a buffer that is about to go away.
  ext->op.streamLen = 0;
  ext->streamBuf = NULL;
  const bool ended = ext->op.streamState == KL_STREAM_ENDED;
  // The end is reported by one read only; the next read sees a running stream again.
  if (ended) ext->op.streamState = KL_STREAM_RUNNING;
  lock.Unlock();
  const USHORT code = ended ? EVT_STREAM_END : EVT_STREAM_STOP;
  // The event carries 16-bit words in 15 bits: 320 bytes give 160, while 70000 bytes give 35000,
  // which wraps to 2232. The full byte length is in IoStatus.Information.
  const USHORT value = USHORT((m / 2) & 0x7FFF);
  Event(j, code, value);
  StreamEvent(j, code, value);
  j.irp->IoStatus.Information = m;
  // A read without data is no success, and the worker then sets the returned length to 0.
  return m > 0 ? STATUS_SUCCESS : NTSTATUS(KL_XRET_QEMPTY);
}

bool StreamRecording(UCHAR state) { return state == CHST_REC_STREAM || state == CHST_REC_STREAM_WAIT; }

}  // namespace

NTSTATUS KlChan_RunReadStreamBuf(const Job& j) {
  PKL_CHANNEL_EXT ext = j.ext;
  if (!StreamRecording(ext->status.state)) {
    Event(j, EVT_SYS_ERROR, 0);
    StreamEvent(j, EVT_STREAM_STOP, 0);
    return NTSTATUS(KL_RET_NOT_AVAILABLE);
  }
  // Rounded down to whole 16-bit words: 321 becomes 320.
  const ULONG wanted = j.outLength & ~1u;
  {
    KlIsrLock lock(j.ctx);
    ext->streamBuf = j.buffer;
    ext->streamCapacity = wanted;
    SetBytesDone(ext, 0);
    ext->op.streamLen = wanted;
  }
  // The buffer is in place before the record starts, so its first block already finds somewhere to
  // go.
  if (ext->op.streamState == KL_STREAM_WAITING) {
    ext->op.streamState = KL_STREAM_RUNNING;
    KlRecPlay_Record(j.ctx, j.channel);
  }
  ULONG m;
  // The state is tested again because the record can end at any moment. If it still runs, the
  // deferred data fills the buffer; if not, what is left is fetched from the ring.
  if (StreamRecording(ext->status.state)) {
    WaitDone(j, StreamTimeout(j));
    {
      KlIsrLock lock(j.ctx);
      ext->op.streamLen = 0;
      // A wait that timed out gives the bytes that arrived until then, since the result of
      // WaitDone is not looked at.
      m = Min(wanted, BytesDone(ext));
    }
  } else {
    m = ReadWavInBuf(j.ctx, j.channel, j.buffer, wanted);
  }
  return FinishStreamRead(j, m);
}

NTSTATUS KlChan_RunPlayStreamBuf(const Job& j) {
  PKL_CHANNEL_EXT ext = j.ext;
  KlChan_SetOwner(j.ctx, j.channel, j.irp);
  Reset(j);
  CopyTerm(j, j.buffer + 2);
  {
    KlIsrLock lock(j.ctx);
    ext->status.state = CHST_PLAY_STREAM;
    ext->op.codingFormat = U16At(j.buffer + offsetof(KLDSP_BUFFER_REQUEST, vformat));
    SetBytesDone(ext, 0);
    ext->op.streamLen = 0;
    ext->op.byteLimit = 0;
    ext->status.funcCode = KLDSP_FUNC_PLAY;
    ext->op.cpmMode = ext->term.CpmMode;
    ext->op.streamMode = KL_STREAM_NONE;
    // Nothing is played yet: the first KlChan_RunWriteStreamBuf finds this state and starts the
    // play once it has data.
    ext->op.streamState = KL_STREAM_WAITING;
  }
  KlQueue_DataBuf_Reset(j.ctx, j.channel);
  return STATUS_SUCCESS;
}

NTSTATUS KlChan_RunWriteStreamBuf(const Job& j) {
  PKL_CHANNEL_EXT ext = j.ext;
  const ULONG length = U32At(j.buffer + offsetof(KLDSP_STREAM_REQUEST, operand2));
  SetBytesDone(ext, 0);
  // Refused before the buffer is handed over, so a running stream keeps its state apart from the
  // byte count.
  if (ext->op.codingFormat == kGsmWave && length % kGsmBlock != 0) {
    return NTSTATUS(KL_RET_INCOMPATIBLE_BUFFERSIZE);
  }
  {
    KlIsrLock lock(j.ctx);
    ext->op.byteLimit = length;
    ext->op.streamLen = length;
    ext->streamBuf = j.buffer + KLDSP_STREAM_HEADER;
    ext->streamCapacity = length;
  }
  // A stream not yet started or run dry needs a start command; one that is running takes up the
  // new buffer by itself.
  if (ext->op.streamState == KL_STREAM_WAITING || ext->op.streamState == KL_STREAM_STARVED) {
    ext->op.streamState = KL_STREAM_RUNNING;
    KlCmd_StartPlay(j.ctx, j.channel);
  }
  WaitDone(j, StreamTimeout(j));
  {
    KlIsrLock lock(j.ctx);
    // After a time-out the play may still be running, so the buffer is taken away from it before
    // the request completes.
    ext->op.streamLen = 0;
    ext->streamBuf = NULL;
  }
  Event(j, EVT_STREAMIN_COMP, 0);
  return STATUS_SUCCESS;
}

NTSTATUS KlChan_RunStreamIn(const Job& j) {
  PKL_CHANNEL_EXT ext = j.ext;
  {
    KlIsrLock lock(j.ctx);
    ext->op.streamLen = j.outLength;
    ext->op.byteLimit = j.outLength;
    ext->streamBuf = j.buffer;
    ext->streamCapacity = j.outLength;
    SetBytesDone(ext, 0);
  }
  ULONG m;
  // In these two modes incoming data goes to the waiting request. In the others the read takes
  // what the ring holds and returns at once.
  if (ext->op.streamMode == KL_STREAM_RECORD_REQUEST || ext->op.streamMode == KL_STREAM_RECORD_RING) {
    WaitDone(j, StreamTimeout(j));
    {
      KlIsrLock lock(j.ctx);
      ext->op.streamLen = 0;
      m = Min(j.outLength, BytesDone(ext));
    }
  } else {
    {
      KlIsrLock lock(j.ctx);
      // Set to 0 before the ring is read, so that the deferred routine does not write into the
      // same buffer meanwhile.
      ext->op.streamLen = 0;
    }
    m = ReadWavInBuf(j.ctx, j.channel, j.buffer, j.outLength);
  }
  return FinishStreamRead(j, m);
}

NTSTATUS KlChan_RunStreamOut(const Job& j) {
  PKL_CHANNEL_EXT ext = j.ext;
  const ULONG length = U32At(j.buffer + offsetof(KLDSP_STREAM_REQUEST, operand2));
  KlIsrLock lock(j.ctx);
  SetBytesDone(ext, 0);
  ext->op.byteLimit = length;
  ext->op.streamLen = length;
  ext->streamBuf = j.buffer + KLDSP_STREAM_HEADER;
  ext->streamCapacity = length;
  // The stream's mode and state are the deferred routine's too.
  const bool starts = (ext->op.streamMode == KL_STREAM_NONE && ext->op.streamState != KL_STREAM_WAITING) ||
                      ext->op.streamState == KL_STREAM_STARVED;
  // A start is needed when no stream is set up or the running one has starved. A stream in
  // KL_STREAM_WAITING with no mode is not started here.
  if (starts) {
    ext->op.streamMode = KL_STREAM_PLAY_REQUESTS;
    KlQueue_DataBuf_Reset(j.ctx, j.channel);
    ext->op.streamState = KL_STREAM_RUNNING;
  }
  lock.Unlock();
  // Called after the lock is released; the decision was made under it, so the state already says
  // running when the play begins.
  if (starts) StartWavPlay(j.ctx, j.channel, 0);
  // Unlike KlChan_RunWriteStreamBuf, this write waits without limit.
  WaitDone(j, 0);
  const bool clears = KlForm(j.ctx)->streamOutClears;
  KlWithIsrLock(j.ctx, [&] {
    ext->op.streamLen = 0;
    ext->streamBuf = NULL;
    if (clears) {
      SetBytesDone(ext, 0);
      ext->op.byteLimit = 0;
    }
  });
  if (clears) KlQueue_DataBuf_Reset(j.ctx, j.channel);
  Event(j, EVT_STREAMIN_COMP, 0);
  StreamEvent(j, EVT_STREAMIN_COMP, 0);
  return STATUS_SUCCESS;
}

namespace {

// An operation that plays from or records into the request's buffer cannot
// outlive the request.
bool BufferOperation(UCHAR state) {
  // The stream states are missing on purpose of the design: their buffers belong to single reads
  // and writes, which detach them themselves, while the stream goes on.
  switch (state) {
    case CHST_GET_DIGITS:
    case CHST_PLAY_TONE:
    case CHST_PLAY_BUF:
    case CHST_REC_BUF:
    case CHST_REC_BUF_WAIT:
    case CHST_PLAY_INDEX:
      return true;
    default:
      return false;
  }
}

// The request is done with the channel: an operation still running on its
// buffer is stopped, and the channel keeps no pointer into the buffer.
VOID ReleaseRequest(const Job& j) {
  {
    KlIsrLock lock(j.ctx);
    // State test, stop and reset share one lock scope, so the operation cannot end in between and
    // be stopped twice.
    if (BufferOperation(j.ext->status.state)) {
      KlCmd_SendStop(j.ctx, j.channel, 0);
      KlTerm_ResetState_Locked(j.ctx, j.channel, EVT_STOP, 0);
    }
  }
  KlRecPlay_ReleaseRequestBuffers(j.ctx, j.channel);
}

}  // namespace

VOID KlChan_FuncThread(PVOID threadRecord) {
  PKL_THREAD thread = (PKL_THREAD)threadRecord;
  PKL_CHANNEL_RECORD rec = CONTAINING_RECORD(thread, KL_CHANNEL_RECORD, thread);
  PKL_CONFIG_INFO ctx = rec->ctx;
  // The record's position in the array is the channel number.
  const ULONG channel = ULONG(rec - ctx->chanExt);
  KIRQL irql;
  IoAcquireCancelSpinLock(&irql);
  // From here KlChan_IrpArrived may queue hook changes without a cancel routine, since a worker is
  // there to carry them out.
  rec->workerTakes = 1;
  IoReleaseCancelSpinLock(irql);
  for (;;) {
    // Tested on both sides of the wait: before it, so that a closing noticed during the last
    // request does not block again, and after it, because closing can be what woke the thread.
    if (KlThreadTerminating(thread)) break;
    KeWaitForSingleObject(&thread->semaphore, Executive, KernelMode, FALSE, NULL);
    if (KlThreadTerminating(thread)) break;

    // The request becomes current, and the stops of an earlier one are
    // forgotten, under the lock its cancel and its file's cleanup look at
    // it under: a stop that finds it current comes after, and a request
    // cancelled before is not run (a hook change excepted).
    PIRP irp;
    bool cancelled;
    {
      KlCancelLock lock;
      irp = KlGetFirstIrp_Locked(&rec->irpList);
      rec->currentIrp = irp;
      cancelled = irp && irp->Cancel && !KlChan_RunsWhenCancelled(irp);
      if (irp) {
        KeClearEvent(&rec->doneEvent);
        KeClearEvent(&rec->stopEvent);
      }
    }
    // A wake-up can find the list empty, for instance when its request was cancelled while it
    // waited.
    if (!irp) continue;

    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    Job job{ctx,
            channel,
            rec,
            KlChn(ctx, channel),
            irp,
            (PUCHAR)irp->AssociatedIrp.SystemBuffer,
            stack->Parameters.DeviceIoControl.InputBufferLength,
            stack->Parameters.DeviceIoControl.OutputBufferLength,
            stack->Parameters.DeviceIoControl.IoControlCode};
    irp->IoStatus.Information = 0;
    NTSTATUS status = STATUS_CANCELLED;
    if (cancelled) {
      // A request that is not run has nobody else to close the kernel handles made for it.
      KlReleaseIndexHandles(irp);
    } else {
      const KL_WORKER_RUN run = KlControl_RunOf(irp);
      status = run ? run(job) : STATUS_NOT_IMPLEMENTED;
      // Runs after each request that was carried out, also a failed one, so the run functions may
      // return early with their buffer still attached.
      ReleaseRequest(job);
    }
    // Decided from the job's copies; the request must not be touched once it is completed.
    const bool digits = job.code == IOCTL_KLDSP_L_GET_DIGITS && job.outLength != 0;

    {
      KlCancelLock lock;
      // A cancel during the run overrides its result. The slot is cleared under the same lock, so
      // a later cancel cannot find a request that is already completed.
      if (irp->Cancel) status = STATUS_CANCELLED;
      rec->currentIrp = NULL;
    }
    if (status != STATUS_SUCCESS) irp->IoStatus.Information = 0;
    irp->IoStatus.Status = status;
    KlIsrLock lock(ctx);
    // Taken as one consistent set before completion, for the digit events below.
    const USHORT lastTerm = job.ext->status.lastTerm;
    const USHORT lastValue = job.ext->op.lastTermValue;
    const USHORT prevState = KlForm_ReportedState(ctx, job.ext->op.prevState);
    lock.Unlock();
    IoCompleteRequest(irp, status == STATUS_PENDING ? IO_NO_INCREMENT : IO_SOUND_INCREMENT);
    // For digits the events follow the completion, and only a successful collection reports them;
    // the other runs queued theirs beforehand.
    if (digits && status == STATUS_SUCCESS) {
      KlQueue_PutEvent(ctx, channel, lastTerm, lastValue, prevState);
      KlQueue_PutEvent(ctx, channel, EVT_IO_COMPLETED, lastTerm, 0);
    }
  }
  // What comes after this is cancelled as any request: no worker runs it.
  IoAcquireCancelSpinLock(&irql);
  rec->workerTakes = 0;
  IoReleaseCancelSpinLock(irql);
  // The list is emptied after workerTakes went to 0, so hook requests still waiting are cancelled
  // like the rest.
  KlCancelAllIrps(ctx->deviceObject, &rec->irpList, &rec->currentIrp, 0);
  PsTerminateSystemThread(STATUS_SUCCESS);
}
