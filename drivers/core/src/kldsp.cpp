// The control switch: every control code of the drivers' control interface,
// its minimum length, its channel check and its handler.
#include <cstring>

#include <hapi/hapi.h>

#include "control_handlers.h"
#include "klcore/kl_api.h"
#include "klcore/kl_chan.h"
#include "klcore/kl_chan_stops.h"
#include "klcore/kl_cmd.h"
#include "klcore/kl_control.h"
#include "klcore/kl_hw.h"
#include "klcore/kl_kldsp.h"
#include "klcore/kl_klset.h"
#include "klcore/kl_lock.h"
#include "klcore/kl_misc.h"
#include "klcore/kl_mux.h"
#include "klcore/kl_queue.h"
#include "klcore/kl_recplay.h"
#include "klcore/kl_schedul.h"
#include "klcore/kl_term.h"

using namespace kl_control;

// A running request marked cancelled has its wait ended: one the worker took
// after the stop before it (which the worker forgets then) ends with the
// rest.
ULONG kl_control::CancelChannel(const Request& r, ULONG channel, bool keepCurrent) {
  // The return value is the number of hook changes among the cancelled requests, from which Stop
  // decides whether to put the channel on hook. With keepCurrent only the waiting requests are
  // cancelled and the running one is left to end by itself.
  PKL_CHANNEL_RECORD rec = KlChanRec(r.ctx, channel);
  const ULONG hooks = KlCancelAllIrps(r.ctx->deviceObject, &rec->irpList, &rec->currentIrp, keepCurrent ? 1 : 0);
  if (!keepCurrent) {
    KlCancelLock lock;
    // The pointer and its Cancel flag are read under the cancel lock, so that both belong to the
    // same request.
    if (rec->currentIrp != NULL && rec->currentIrp->Cancel) KlChan_StopWaits(r.ctx, channel);
  }
  return hooks;
}

namespace {

constexpr ULONG kGeventSliceMs = 50;   // a waiting GEVENT looks at its cancel flag this often
constexpr UCHAR kSubtypeLineType = 2;  // the line type whose channels have a subtype
constexpr ULONG kSetParWinkDelay = 516;
constexpr ULONG kSetParWinkTime = 517;
constexpr ULONG kSetParBoard = 1;
constexpr ULONG kSetParMedia = 0x8800;

// The extra channels follow the voice channels. With 8 channels and 2 extra ones, 0 to 9 pass
// here, but only 0 to 7 pass VoiceChannel.
bool AnyChannel(PKL_CONFIG_INFO ctx, ULONG channel) { return channel < ULONG(ctx->channels) + ctx->extraChannels; }
bool VoiceChannel(PKL_CONFIG_INFO ctx, ULONG channel) { return channel < ctx->channels; }

// Reads at most chars characters, so a field without a 0 gives false instead of a read beyond it.
bool Terminated(const char16_t* text, ULONG chars) {
  for (ULONG i = 0; i < chars; ++i) {
    if (text[i] == 0) return true;
  }
  return false;
}

// A request's file name: terminated within its field and not empty.
bool ValidFileName(const char16_t* name, ULONG chars) { return Terminated(name, chars) && name[0] != 0; }

bool DialStringTerminated(const char* text) { return cstrnchr(text, 0, KLDSP_DIALSTRING_BYTES) != NULL; }

// An index list must end inside the request.
bool IndexListEnds(const Request& r, ULONG first, ULONG entrySize, ULONG offsetField, bool names) {
  // Each step needs a whole entry inside the request. With a list at 100, entries of 12 bytes and
  // a length of 124, only the entries at 100 and 112 are looked at, and one of them must hold the
  // end mark. The mark is tested before the name, so the closing entry needs no name.
  for (ULONG at = first; at + entrySize <= r.inLength; at += entrySize) {
    if (r.Dword(at + offsetField) == KLDSP_INDEX_END) return true;
    if (names && !ValidFileName(reinterpret_cast<const char16_t*>(r.buffer + at), KLDSP_FILENAME_CHARS)) {
      return false;
    }
  }
  return false;
}

// ---- Immediate handlers ------------------------------------------------------

NTSTATUS CheckBoard(const Request& r) {
  PKL_CONFIG_INFO ctx = r.ctx;
  auto* b = r.Block<KLDSP_CHECK_REQUEST>();
  USHORT lineWord;
  // The word starts at an odd offset, so it is copied instead of read through a pointer. The
  // result keeps 16 bits: a word of 25 gives 200.
  std::memcpy(&lineWord, ctx->lineDefault + 5, sizeof lineWord);
  b->lineTime = USHORT(lineWord * 8);
  b->extraChannels = ctx->extraChannels;
  b->boardChannels = UCHAR(ctx->boardChannels);
  // A board error outranks the started state, so a board that started and then failed reports
  // 0xFF.
  b->status = ctx->boardError != 0 ? 0xFF : (ctx->started ? 1 : 0);
  b->channels = UCHAR(ctx->channels);
  b->one = 1;
  b->boardMode = ctx->boardMode == 0 ? 1 : ctx->boardMode;
  b->confGroups = UCHAR(ctx->confGroups);
  b->totalSlots = UCHAR(ctx->totalSlots);
  b->firstOwnSlot = UCHAR(ctx->firstOwnSlot);
  b->busRecords = UCHAR(ctx->busRecords);
  b->firstBoardRecord = UCHAR(ctx->firstBoardRecord);
  r.Out(sizeof(KLDSP_CHECK_REQUEST));
  return STATUS_SUCCESS;
}

NTSTATUS Stop(const Request& r) {
  // The running operation is stopped before the queue is cancelled. The caller gets this first
  // status, whatever the cancelling finds.
  NTSTATUS status = KlApi_ChanStop(r.ctx, r.Channel());
  if (KlForm(r.ctx)->stopsToStreamQueue) WaveQueue_PutEvent(r.ctx, r.Channel(), EVT_STOP, 0);
  // A hook change the stop takes from the queue leaves the channel on hook,
  // as the other stops do (the library stops a closing program's channels).
  if (CancelChannel(r, r.Channel(), false) != 0) KlChan_SetHook(r.ctx, r.Channel(), 1);
  return status;
}

NTSTATUS ChanStat(const Request& r) {
  PKL_CHANNEL_EXT ext = KlChn(r.ctx, r.Channel());
  auto* b = r.Block<KLDSP_CHANSTAT_REQUEST>();
  // One snapshot of what the deferred routine and the stops change.
  KlIsrLock lock(r.ctx);
  // The changes below are made to this copy, so the channel's own status stays as it is.
  KLDSP_STATUS_BLOCK s = ext->status;
  const UCHAR mediaActive = ext->op.mediaActive;
  lock.Unlock();
  // A form that does not track digits in the line status always reports the bit as set.
  if (!KlForm(r.ctx)->digitMarksLineStatus) s.lineStatus |= 0x40;
  // While media is active the byte counts are reported as 0 and the function is derived from the
  // state. A record waiting for its start in CHST_REC_FILE_WAIT, for example, is reported as
  // function 12.
  if (mediaActive) {
    s.bytesDoneHigh = 0;
    s.bytesDoneLow = 0;
    switch (s.state) {
      case CHST_REC_BUF:
      case CHST_REC_FILE:
        s.funcCode = 1;
        break;
      case CHST_PLAY_BUF:
      case CHST_PLAY_FILE:
        s.funcCode = 2;
        break;
      case CHST_GET_DIGITS:
        s.funcCode = 3;
        break;
      case CHST_CALL:
        s.funcCode = 7;
        break;
      case CHST_REC_FILE_WAIT:
      case CHST_REC_BUF_WAIT:
      case CHST_REC_STREAM_WAIT:
        s.funcCode = 12;
        break;
      default:
        break;
    }
  }
  // The translation comes last, because the switch above compares the engine's own state numbers.
  s.state = KlForm_ReportedState(r.ctx, s.state);
  b->status = s;
  r.Out(sizeof(KLDSP_CHANSTAT_REQUEST));
  return STATUS_SUCCESS;
}

NTSTATUS Digit(const Request& r) {
  auto* b = r.Block<KLDSP_DIGIT_REQUEST>();
  UCHAR digit = 0;
  // An empty queue is not an error: the request succeeds with digit 0.
  if (KlQueue_DeqDtmf(r.ctx, r.Channel(), &digit, 1) == 0) digit = 0;
  b->digit = digit;
  r.Out(sizeof(KLDSP_DIGIT_REQUEST));
  return STATUS_SUCCESS;
}

NTSTATUS Event(const Request& r) {
  auto* b = r.Block<KLDSP_EVENT_REQUEST>();
  switch (b->action) {
    case KLDSP_EVENT_TAKE:
      // An empty queue gives KL_XRET_QEMPTY without waiting and without output; GlobalEvent is the
      // request that waits.
      if (!KlQueue_DeqEvent(r.ctx, r.Channel(), &b->event)) return Status(KL_XRET_QEMPTY);
      r.Out(sizeof(KLDSP_EVENT_REQUEST));
      return STATUS_SUCCESS;
    case KLDSP_EVENT_USER:
      KlQueue_PutUsrEvent(r.ctx, r.Channel(), b->event.code, b->event.value, b->event.value2);
      return STATUS_SUCCESS;
    case KLDSP_EVENT_FLUSH:
      KlQueue_FlushEventQueue(r.ctx, r.Channel());
      return STATUS_SUCCESS;
    default:
      return STATUS_NOT_IMPLEMENTED;
  }
}

NTSTATUS CallResult(const Request& r) {
  auto* b = r.Block<KLDSP_CALLRESULT_REQUEST>();
  // The deferred routine fills the result as the DSP reports.
  {
    KlIsrLock lock(r.ctx);
    std::memcpy(b->result, &KlChn(r.ctx, r.Channel())->cpmResult, sizeof b->result);
  }
  r.Out(sizeof(KLDSP_CALLRESULT_REQUEST));
  return STATUS_SUCCESS;
}

NTSTATUS DigitControl(const Request& r) {
  auto* b = r.Block<KLDSP_DIGIT_CONTROL_REQUEST>();
  PKL_CHANNEL_EXT ext = KlChn(r.ctx, r.Channel());
  ext->status.digitEnable = b->dtmfEnableMask;
  // The enable mask is replaced, but the queue control bits are only added: flags 0x02 with
  // control 0x01 give 0x03. This request therefore cannot clear a bit set earlier. Bit 0x01 also
  // empties the digit queue each time it is sent.
  ext->op.digitFlags = UCHAR(ext->op.digitFlags | b->queueControl);
  if (b->queueControl & 1) KlQueue_ResetDtmfQueue(r.ctx, r.Channel());
  return STATUS_SUCCESS;
}

NTSTATUS Version(const Request& r) {
  auto* b = r.Block<KLDSP_VERSION_REQUEST>();
  b->word[0] = r.ctx->version;
  b->word[1] = r.ctx->boardInfo[0];
  b->word[2] = r.ctx->boardInfo[1];
  r.Out(sizeof(KLDSP_VERSION_REQUEST));
  return STATUS_SUCCESS;
}

NTSTATUS VersionType(const Request& r) {
  auto* b = r.Block<KLDSP_VERSION_REQUEST>();
  b->word[0] = 1;
  b->word[2] = r.ctx->firmwareType;
  r.Out(sizeof(KLDSP_VERSION_REQUEST));
  return STATUS_SUCCESS;
}

NTSTATUS SetPar(const Request& r) {
  auto* b = r.Block<KLDSP_SET_PAR_REQUEST>();
  PKL_CONFIG_INFO ctx = r.ctx;
  const ULONG ch = b->channel;
  switch (b->id) {
    case kSetParWinkDelay: {
      PKL_CHANNEL_EXT ext = KlChn(ctx, ch);
      // The value is kept with the channel as well as sent to the DSP, and it stays even when the
      // command could not be sent. The same holds for the wink time below.
      ext->op.winkDelay = b->value;
      return Sent(KlCmd_HAPICMDSent(ctx, ch, hapi::HAPI_LINE_REG, 2, b->value));
    }
    case kSetParWinkTime: {
      NTSTATUS status = Sent(KlCmd_HAPICMDSent(ctx, ch, hapi::HAPI_LINE_REG, 3, b->value));
      KlChn(ctx, ch)->op.winkTime = b->value;
      return status;
    }
    case kSetParBoard:
      return Sent(KlCmd_HAPICMDSent(ctx, ch, hapi::HAPI_BOARD_PARAM, 1, b->value));
    case kSetParMedia:
      return Sent(KlCmd_HAPICMDSent(ctx, ch, hapi::HAPI_MEDIA_PARAM, hapi::MEDIA_PARAM_WORD, b->value));
    default:
      // An unknown parameter is accepted without effect, so a caller cannot tell from the status
      // whether it was applied.
      return STATUS_SUCCESS;
  }
}

NTSTATUS StartMux(const Request& r) {
  NTSTATUS status = KlMux_AmxStart(r.ctx, r.buffer);
  if (NT_SUCCESS(status)) r.Out(1);
  return status;
}

NTSTATUS Serial(const Request& r) {
  std::memcpy(r.Block<KLDSP_SERIAL_REQUEST>()->serialNumber, r.ctx->serialNumber, 8);
  r.Out(sizeof(KLDSP_SERIAL_REQUEST));
  return STATUS_SUCCESS;
}

NTSTATUS BoardInfo(const Request& r) {
  auto* b = r.Block<KLDSP_BOARDINFO_REQUEST>();
  std::memcpy(b->info, r.ctx->boardInfo, sizeof b->info);
  b->zero1 = 0;
  b->zero2 = 0;
  b->one = 1;
  r.Out(sizeof(KLDSP_BOARDINFO_REQUEST));
  return STATUS_SUCCESS;
}

NTSTATUS XBoardInfo(const Request& r) {
  auto* b = r.Block<KLDSP_XBOARDINFO_REQUEST>();
  b->hardware1 = r.ctx->hardwareWord11;
  b->hardware2 = r.ctx->hardwareWord10;
  b->pciSlot = r.ctx->pciSlot;
  b->pciBus = r.ctx->pciBus;
  r.Out(sizeof(KLDSP_XBOARDINFO_REQUEST));
  return STATUS_SUCCESS;
}

// The board's text is asked for through channel 0, since this request carries no channel.
NTSTATUS Oem(const Request& r) { return KlControl_OemText(r, 0); }

}  // namespace

NTSTATUS KlControl_OemText(const KL_CONTROL_REQUEST& r, ULONG channel) {
  // Clearing first keeps the text of an earlier request out of this answer.
  std::memset(r.ctx->oemText, 0, sizeof r.ctx->oemText);
  // The text arrives in a HAPI_MSG_RESET message. The dispatcher's OemText stores it in oemText
  // and then releases this read, so the copy below must follow a successful return.
  NTSTATUS status = KlCmd_GetHAPIregs(r.ctx, channel, hapi::HAPI_RESET, 0, 0);
  if (!NT_SUCCESS(status)) return status;
  auto* b = r.Block<KLDSP_OEM_REQUEST>();
  // The reply carries 32 characters; the text always ends in a 0 byte.
  std::memcpy(b->text, r.ctx->oemText, KLDSP_OEM_TEXT_BYTES - 1);
  b->text[KLDSP_OEM_TEXT_BYTES - 1] = 0;
  r.Out(sizeof(KLDSP_OEM_REQUEST));
  return STATUS_SUCCESS;
}

namespace {

NTSTATUS Mux(const Request& r) {
  auto* b = r.Block<KLDSP_MUX_REQUEST>();
  // Opening is the only action that returns data: the new group number, written when the open
  // succeeded. The others take the group from the request and answer with a status alone.
  switch (b->action) {
    case KLDSP_MUX_OPEN: {
      USHORT group = 0;
      NTSTATUS status = KlMux_GroupOpen(r.ctx, &group);
      if (NT_SUCCESS(status)) {
        b->group = group;
        r.Out(sizeof(KLDSP_MUX_REQUEST));
      }
      return status;
    }
    case KLDSP_MUX_CLOSE:
      return KlMux_GroupClose(r.ctx, b->group);
    case KLDSP_MUX_RESET:
      return KlMux_GroupReset(r.ctx, b->group);
    case KLDSP_MUX_ENTER:
      return KlMux_GroupEnter(r.ctx, b->operand1, b->group, b->operand2);
    case KLDSP_MUX_LEAVE:
      return KlMux_GroupLeave(r.ctx, b->operand1, b->group);
    case KLDSP_MUX_HOLD:
      return KlMux_GroupHold(r.ctx, b->group);
    case KLDSP_MUX_UNHOLD:
      return KlMux_GroupUnhold(r.ctx, b->group);
    default:
      return STATUS_NOT_IMPLEMENTED;
  }
}

NTSTATUS MuxStatus(const Request& r) {
  auto* b = r.Block<KLDSP_MUX_STATUS_REQUEST>();
  NTSTATUS status = KlMux_GroupStatus(r.ctx, b->group, b->status);
  if (NT_SUCCESS(status)) r.Out(sizeof(KLDSP_MUX_STATUS_REQUEST));
  return status;
}

// Takes the next event of the global queue (channel 0's), waiting on the
// global event for at most the time-out. The wait ends early when the
// request is cancelled or global mode is switched off.
NTSTATUS GlobalEvent(const Request& r) {
  PKL_CONFIG_INFO ctx = r.ctx;
  auto* b = r.Block<KLDSP_GEVENT_REQUEST>();
  switch (b->action) {
    case KLDSP_EVENT_TAKE:
      break;
    case KLDSP_EVENT_FLUSH:
      // Flushing and taking are refused while global mode is off. Switching the mode works at any
      // time, which is how a program gets started.
      if (!KlGlobalMode(ctx)) return Status(KL_RET_NOT_AVAILABLE);
      KlQueue_FlushEventQueue(ctx, 0);
      return STATUS_SUCCESS;
    case KLDSP_GEVENT_ON:
      KlSetGlobalMode(ctx, 1);
      return STATUS_SUCCESS;
    case KLDSP_GEVENT_OFF:
      KlSetGlobalMode(ctx, 0);
      return STATUS_SUCCESS;
    default:
      return STATUS_NOT_IMPLEMENTED;
  }
  if (!KlGlobalMode(ctx)) return Status(KL_RET_NOT_AVAILABLE);
  const bool forever = b->timeout == KLDSP_WAIT_FOREVER;
  // Milliseconds become 100 ns units: 200 ms is 2,000,000. For an endless wait the sum is computed
  // but not used.
  const ULONGLONG deadline = KeQueryInterruptTime() + ULONGLONG(b->timeout) * 10000u;
  for (;;) {
    // The queue is looked at before the deadline, so a time-out of 0 still takes an event that is
    // already there.
    if (KlQueue_DeqEvent(ctx, 0, &b->event)) {
      r.Out(sizeof(KLDSP_GEVENT_REQUEST));
      return STATUS_SUCCESS;
    }
    if (KlIrpCancelled(r.irp)) return STATUS_CANCELLED;
    if (!KlGlobalMode(ctx)) return Status(KL_RET_NOT_AVAILABLE);
    // A wait is cut into slices of at most 50 ms, so that a cancel or a mode change is noticed
    // within about that time. A time-out of 120 ms with nothing signalled waits about 50, 50 and
    // 20 ms.
    ULONGLONG slice = ULONGLONG(kGeventSliceMs) * 10000u;
    if (!forever) {
      const ULONGLONG now = KeQueryInterruptTime();
      if (now >= deadline) return Status(KL_XRET_QEMPTY);
      if (deadline - now < slice) slice = deadline - now;
    }
    LARGE_INTEGER interval;
    // A negative interval is relative to now. The result of the wait does not matter, because the
    // loop looks at the queue, the cancel flag and the clock again in any case.
    interval.QuadPart = -LONGLONG(slice);
    KeWaitForSingleObject(&ctx->globalEvent, Executive, KernelMode, FALSE, &interval);
  }
}

NTSTATUS StopChannel(const Request& r) {
  PKL_CONFIG_INFO ctx = r.ctx;
  auto* b = r.Block<KLDSP_STOPCH_REQUEST>();
  const ULONG ch = b->channel;
  if (b->mode & KLDSP_STOPCH_ONHOOK) {
    PKL_CHANNEL_RECORD rec = KlChanRec(ctx, ch);
    // The waiting requests go first, so that none of them starts on the channel while it is being
    // stopped. The running one is marked cancelled as well.
    CancelChannel(r, ch, false);
    // The stop sent follows the state, which the deferred routine changes.
    {
      KlIsrLock lock(ctx);
      KlCmd_SendStop(ctx, ch, 0);
    }
    // A request's worker owns its file and closes it when it completes; a
    // play of a caller's file has no worker, so the stop releases it.
    const bool workerOwnsFile = [&] {
      KlCancelLock lock;
      // The pointer is read under the cancel lock, as in CancelChannel, and only the answer is
      // carried out of it.
      return rec->currentIrp != NULL;
    }();
    if (!workerOwnsFile) KlCloseChannelFile(rec);
    // The reset and the release of a worker waiting on the operation go
    // together: a request that starts after them is not released.
    KlIsrLock lock(ctx);
    NTSTATUS reset = KlTerm_ResetState_Locked(ctx, ch, 0, 0);
    KeSetEvent(&rec->doneEvent, 0, FALSE);
    // The lock is dropped before the waits are ended and the hook is changed. Both results are
    // collected first, and a failed reset is reported in preference to a failed hook change.
    lock.Unlock();
    KlChan_StopWaits(ctx, ch);
    NTSTATUS hook = KlChan_SetHook(ctx, ch, 1);
    WaveQueue_PutEvent(ctx, ch, EVT_STOP, 0);
    if (!NT_SUCCESS(reset)) return reset;
    return hook;
  }
  // The state is read before the stop, which can change it; the choice below depends on what the
  // channel was doing when the request came.
  const UCHAR state = KlWithIsrLock(ctx, [&] { return KlChn(ctx, ch)->status.state; });
  NTSTATUS status = KlApi_ChanStop(ctx, ch);
  if (KlForm(ctx)->stopsToStreamQueue) WaveQueue_PutEvent(ctx, ch, EVT_STOP, 0);
  if (b->mode & KLDSP_STOPCH_CANCEL) {
    // A request collecting digits or recording to a buffer is kept: the stop ends it, so that it
    // can complete with what it has gathered. Other running requests are cancelled together with
    // the waiting ones.
    CancelChannel(r, ch, state == CHST_GET_DIGITS || state == CHST_REC_BUF);
  }
  return status;
}

NTSTATUS PlayCallerFile(const Request& r) {
  PKL_CONFIG_INFO ctx = r.ctx;
  auto* b = r.Block<KLDSP_PLAYF_REQUEST>();
  const ULONG ch = b->channel;
  PKL_CHANNEL_EXT ext = KlChn(ctx, ch);
  PKL_CHANNEL_RECORD rec = KlChanRec(ctx, ch);
  if (ext->status.state != CHST_IDLE) return Status(KL_RET_BUSY);

  // The caller's handle, checked for read access in the caller's name; the
  // play reads through a kernel handle of the driver's own.
  PVOID object = NULL;
  // UserMode makes the object manager check the handle against the access the caller was granted.
  // The reference keeps the file alive even if the caller closes its handle while the play runs.
  NTSTATUS status = ObReferenceObjectByHandle((HANDLE)(ULONG_PTR)b->fileHandle, FILE_READ_DATA, *IoFileObjectType,
                                              UserMode, &object, NULL);
  if (!NT_SUCCESS(status)) return status;
  HANDLE kernelHandle = NULL;
  status = ObOpenObjectByPointer(object, 0, NULL, FILE_READ_DATA | SYNCHRONIZE, *IoFileObjectType, KernelMode,
                                 &kernelHandle);
  if (!NT_SUCCESS(status)) {
    ObDereferenceObject(object);
    return status;
  }
  // An earlier file of the channel is dealt with before its record is overwritten. Once the object
  // and the handle are stored, the channel owns both, so each failure below goes through
  // KlCloseChannelFile.
  KlRecPlay_ReplaceFile(ctx, ch);
  rec->fileObject = (PFILE_OBJECT)object;
  KlSetChannelFile(rec, kernelHandle);
  KlCmd_EnterRWBfunc(ctx, ch, &b->term, NULL);

  const USHORT format = KlRecPlay_RequestFormat(ctx, ext->op.fileType, b->vformat);
  // Format 34 depends on an option of the channel and is refused without it.
  if (format == 34 && !KlCmd_GetOptions(ctx, ch, 0, 1)) {
    KlCloseChannelFile(rec);
    return Status(KL_RET_NOT_AVAILABLE);
  }
  if (KldspWave_IsWaveFormat(format)) {
    // A file the coding format cannot play is refused before anything, a beep
    // included, reaches the line.
    KL_WAVE_LAYOUT wave;
    if (KlRecPlay_RefusesWave(KlRecPlay_WaveLayout(kernelHandle, b->term.FileIndex, format, &wave))) {
      KlCloseChannelFile(rec);
      return Status(KL_RET_INVALID_FORMAT);
    }
  }
  ext->op.codingFormat = format;

  {
    KlIsrLock lock(ctx);
    // The reset, the new state and callerMedia change under one lock, so the deferred routine
    // cannot see the channel half set up.
    status = KlTerm_ResetState_Locked(ctx, ch, 0, 0);
    if (NT_SUCCESS(status)) {
      ext->status.state = CHST_PLAY_FILE;
      ext->op.callerMedia = 1;
    }
  }
  if (NT_SUCCESS(status)) {
    // Start control bit 0x02 asks for a tone before the file. Only voice channels play it; an
    // extra channel starts the file directly.
    if (VoiceChannel(ctx, ch) && (ext->term.StartControl & 0x02)) {
      status = KlRecPlay_PlayTone(ctx, ch) ? STATUS_SUCCESS : Status(KL_RET_INTERNAL_ERROR);
    } else {
      status = KlRecPlay_Play(ctx, ch);
    }
  }
  if (NT_SUCCESS(status)) {
    ext->op.mediaStarted = 1;
  } else {
    // A failed start takes back everything set above, so the channel is idle again and the next
    // play is not refused as busy.
    ext->op.callerMedia = 0;
    ext->status.state = CHST_IDLE;
    KlCloseChannelFile(rec);
  }
  return status;
}

NTSTATUS SetField(const Request& r) {
  auto* b = r.Block<KLDSP_SETFIELD_REQUEST>();
  PKL_CONFIG_INFO ctx = r.ctx;
  const ULONG ch = b->channel;
  switch (b->selector) {
    case hapi::HAPI_GEN_PARAM:
    case hapi::HAPI_DTMF_PARAM:
    case hapi::HAPI_ACT_LIMIT:
    case hapi::HAPI_CODEC_GAIN:
      return Sent(KlCmd_HAPICMDSent(ctx, ch, b->selector, b->operand1, b->operand2));
    case hapi::HAPI_LINE_REG:
      // Numbers up to 18 go to the DSP. Above that the driver keeps the value itself: 19 sets the
      // call progress time-out, low byte only, so 300 becomes 44. For 21 only the low byte of the
      // number is compared, so 0x0115 selects the channel limit too. Other numbers succeed without
      // effect.
      if (b->operand1 <= 18) return Sent(KlCmd_HAPICMDSent(ctx, ch, hapi::HAPI_LINE_REG, b->operand1, b->operand2));
      if (b->operand1 == 19) {
        KlChn(ctx, ch)->op.cpmTimeout = UCHAR(b->operand2);
      } else if ((b->operand1 & 0xFF) == 21) {
        KlChn(ctx, ch)->op.chanLimit = b->operand2;
      }
      return STATUS_SUCCESS;
    default:
      return Status(KL_XRET_BADPARAM);
  }
}

NTSTATUS SendTone(const Request& r) {
  auto* b = r.Block<ZRQL_TONE_REQUEST>();
  // This check must come first, since the number indexes zrqlTones below. Tones 0 and 1 are
  // ringing and have a command of their own; from 2 on, the stored parameters are sent.
  if (b->toneId >= ZRQL_TONE_COUNT) return Status(KL_RET_INVALID_PARAM);
  if (b->toneId <= 1) return Sent(KlCmd_HAPICMDSent(r.ctx, b->channel, hapi::HAPI_RING_START, b->toneId, 0));
  return Sent(KlCmd_HAPITBLSent(r.ctx, b->channel, hapi::HAPI_STATION_TONE_PLAY, hapi::kStationToneWords,
                                reinterpret_cast<const USHORT*>(&r.ctx->zrqlTones[b->toneId])));
}

NTSTATUS StopTone(const Request& r) {
  auto* b = r.Block<ZRQL_TONE_REQUEST>();
  if (b->toneId >= ZRQL_TONE_COUNT) return Status(KL_RET_INVALID_PARAM);
  if (b->toneId <= 1) return Sent(KlCmd_HAPICMDSent(r.ctx, b->channel, hapi::HAPI_RING_STOP, b->toneId, 0));
  // The stop command carries no tone number, so it ends whichever station tone the channel is
  // playing.
  return Sent(KlCmd_HAPICMDSent(r.ctx, b->channel, hapi::HAPI_STATION_TONE_STOP, 0, 0));
}

NTSTATUS ToneParams(const Request& r) {
  auto* b = r.Block<ZRQL_TONE_PARAMS_REQUEST>();
  if (b->toneId >= ZRQL_TONE_COUNT) return Status(KL_RET_INVALID_PARAM);
  // The parameters are kept for the whole board and take effect with the next SendTone. A tone
  // that is already playing is not changed.
  r.ctx->zrqlTones[b->toneId] = b->params;
  return STATUS_SUCCESS;
}

NTSTATUS ZrqlControl(const Request& r) {
  auto* b = r.Block<ZRQL_CONTROL_REQUEST>();
  switch (b->parameter) {
    case 4:
      return Status(KL_RET_NOT_AVAILABLE);
    case ZRQL_CONTROL_LINETYPE:
      b->result = KlChn(r.ctx, b->channel)->op.lineType;
      r.Out(sizeof(ZRQL_CONTROL_REQUEST));
      return STATUS_SUCCESS;
    default:
      return STATUS_NOT_IMPLEMENTED;
  }
}

NTSTATUS ForceOnHook(const Request& r) {
  // The hook is changed first, and EVT_ONHOOK is put only when that worked, so the event does not
  // report a change that failed.
  NTSTATUS status = KlChan_SetHook(r.ctx, r.Channel(), 1);
  if (!NT_SUCCESS(status)) return status;
  KlQueue_PutEvent(r.ctx, r.Channel(), EVT_ONHOOK, 0, 0);
  return STATUS_SUCCESS;
}

NTSTATUS SetSubtype(const Request& r) {
  auto* b = r.Block<KLDSP_SUBTYPE_REQUEST>();
  PKL_CONFIG_INFO ctx = r.ctx;
  const ULONG ch = b->channel;
  PKL_CHANNEL_EXT ext = KlChn(ctx, ch);
  struct Step {
    USHORT code;
    USHORT p1;
  };
  const bool loopOff = (ext->status.lineStatus & 0x20) != 0;
  Step on[] = {{hapi::HAPI_CALLERID_DETECT, 0},
               {hapi::HAPI_DTMF_DETECT, 1},
               {hapi::HAPI_ACT_DETECT, 1},
               {hapi::HAPI_CPM_TONE, 1}};
  Step off[] = {{hapi::HAPI_DTMF_DETECT, 0},
                {hapi::HAPI_ACT_DETECT, 0},
                {hapi::HAPI_CPM_TONE, 0},
                {hapi::HAPI_CALLERID_DETECT, 1}};
  const Step* steps;
  // Subtype 1 always switches the detectors on. Subtype 0 follows the loop at this moment: with
  // bit 0x20 of the line status set it takes the off list, otherwise the on list. Later loop
  // changes are then handled by PhoneSideDetectors in the dispatcher.
  if (b->subtype == 1 || (b->subtype == 0 && !loopOff)) {
    steps = on;
  } else if (b->subtype == 0) {
    steps = off;
  } else {
    return Status(KL_RET_INVALID_PARAM);
  }
  // An invalid subtype has returned by now, so only 0 or 1 is stored.
  ext->op.lineSubtype = UCHAR(b->subtype);
  BOOLEAN all = TRUE;
  // The command stands on the left of the &&, so all four are sent even after one has failed. The
  // result is true only if each was sent.
  for (int i = 0; i < 4; ++i) all = KlCmd_HAPICMDSent(ctx, ch, steps[i].code, steps[i].p1, 0) && all;
  return Sent(all);
}

NTSTATUS GetSubtype(const Request& r) {
  auto* b = r.Block<KLDSP_SUBTYPE_REQUEST>();
  b->subtype = KlChn(r.ctx, b->channel)->op.lineSubtype;
  r.Out(sizeof(KLDSP_SUBTYPE_REQUEST));
  return STATUS_SUCCESS;
}

// ---- Queued handlers with checks of their own ---------------------------------

NTSTATUS QueueBuffer(const Request& r) {
  auto* b = r.Block<KLDSP_BUFFER_REQUEST>();
  // The length is compared with what remains after the header. Adding the header to bufLen instead
  // could wrap around for a very large value and let it pass.
  if (b->bufLen > r.inLength - KLDSP_BUFFER_HEADER) return STATUS_BUFFER_TOO_SMALL;
  return Queue(r);
}

NTSTATUS QueueFile(const Request& r, ULONG mode) {
  auto* b = r.Block<KLDSP_FILE_REQUEST>();
  if (!ValidFileName(b->fileName, KLDSP_FILENAME_CHARS)) return Status(KL_RET_INVALID_FILENAME);
  NTSTATUS status = STATUS_SUCCESS;
  // The file is opened here just to test it in the context of the calling request, and closed
  // again before the request is queued. Whatever the reason for a failed open, the caller gets
  // KL_RET_INVALID_FILENAME.
  HANDLE file =
      KlOpenFileForRequest(r.irp, (PCWSTR)b->fileName, mode == KL_FILE_READ ? KL_FILE_READ : KL_FILE_WRITE, &status);
  if (file == NULL || !NT_SUCCESS(status)) {
    KlCloseFile(file);
    return Status(KL_RET_INVALID_FILENAME);
  }
  // A play of a file its coding format cannot play is refused at once, while
  // the caller waits; the worker reads the header again when it starts.
  bool refused = false;
  const USHORT format = KlRecPlay_RequestFormat(r.ctx, b->fileType, b->vformat);
  if (mode == KL_FILE_READ && KldspWave_IsWaveFormat(format)) {
    KLDSP_TERM_BLOCK term;
    std::memcpy(&term, &b->term, sizeof term);
    KL_WAVE_LAYOUT wave;
    // Only plays in a wave format get this far. A record or a play in another format is queued
    // once its file could be opened.
    refused = KlRecPlay_RefusesWave(KlRecPlay_WaveLayout(file, term.FileIndex, format, &wave));
  }
  KlCloseFile(file);
  return refused ? Status(KL_RET_INVALID_FORMAT) : Queue(r);
}

NTSTATUS QueueDial(const Request& r) {
  // The string must end within its field, so that later code can treat it as an ordinary C string.
  if (!DialStringTerminated(r.Block<KLDSP_DIAL_REQUEST>()->dialString)) return Status(KL_RET_INVALID_PARAM);
  return Queue(r);
}

NTSTATUS XDial(const Request& r) {
  if (!DialStringTerminated(r.Block<KLDSP_DIAL_REQUEST>()->dialString)) return Status(KL_RET_INVALID_PARAM);
  // Unlike QueueDial, this does not go through Queue. Its table entry therefore has startsWork
  // set, so that the request is recorded as the channel's owner before the handler runs.
  return KlChan_CallString(r);
}

NTSTATUS QueueIndex(const Request& r, bool needName) {
  auto* b = r.Block<KLDSP_INDEX_REQUEST>();
  if (needName && !ValidFileName(b->fileName, KLDSP_FILENAME_CHARS)) return Status(KL_RET_INVALID_FILENAME);
  // The list is checked before the request is queued, so that the worker can walk it up to the end
  // mark without testing the request's length.
  if (!IndexListEnds(r, KLDSP_INDEX_HEADER, sizeof(KLDSP_INDEX_ENTRY), 0, false)) {
    return Status(KL_RET_INVALID_PARAM);
  }
  return Queue(r);
}

NTSTATUS QueueFileIndex(const Request& r) {
  // These entries begin with a file name and carry the end mark in PhraseOffset. One bad name
  // before the mark refuses the whole list.
  if (!IndexListEnds(r, KLDSP_FILEINDEX_HEADER, sizeof(KLDSP_FILEINDEX_ENTRY),
                     offsetof(KLDSP_FILEINDEX_ENTRY, PhraseOffset), true)) {
    return Status(KL_RET_INVALID_PARAM);
  }
  return Queue(r);
}

// ---- The table -------------------------------------------------------------

using Entry = KL_CONTROL_ENTRY;

NTSTATUS Queued(const Request& r) { return Queue(r); }
NTSTATUS Success(const Request&) { return STATUS_SUCCESS; }
NTSTATUS ClearDigits(const Request& r) {
  KlQueue_ResetDtmfQueue(r.ctx, r.Channel());
  return STATUS_SUCCESS;
}
NTSTATUS RecDisk(const Request& r) { return QueueFile(r, KL_FILE_WRITE); }
NTSTATUS PlayDisk(const Request& r) { return QueueFile(r, KL_FILE_READ); }
NTSTATUS PlayIndex(const Request& r) { return QueueIndex(r, true); }
NTSTATUS PlayIndexHandle(const Request& r) {
  // The list is checked before the handles are taken, so a refused list leaves nothing to release.
  if (!IndexListEnds(r, KLDSP_INDEX_HEADER, sizeof(KLDSP_INDEX_ENTRY), 0, false)) return Status(KL_RET_INVALID_PARAM);
  NTSTATUS status = KlTakeIndexHandles(r.irp);
  if (!NT_SUCCESS(status)) return status;
  status = Queue(r);
  // STATUS_PENDING means that the request is queued and keeps its handles until it has run. With
  // any other status it will not run, so the handles are released here.
  if (status != STATUS_PENDING) KlReleaseIndexHandles(r.irp);
  return status;
}
// The board bytes of a block that has them (a whole-context switch has none).
KLDSP_MUX_BOARD_REQUEST MuxBoard(const Request& r) {
  // The block starts zeroed, so a request too short to hold the board bytes passes 0 for both.
  KLDSP_MUX_BOARD_REQUEST b{};
  if (r.buffer && r.inLength >= sizeof b) std::memcpy(&b, r.buffer, sizeof b);
  return b;
}
NTSTATUS SplitAll(const Request& r) {
  const KLDSP_MUX_BOARD_REQUEST b = MuxBoard(r);
  return KlMux_AmxOff(r.ctx, b.totalBoards, b.boardNumber);
}
NTSTATUS StopMux(const Request& r) {
  const KLDSP_MUX_BOARD_REQUEST b = MuxBoard(r);
  return KlMux_AmxStop(r.ctx, b.totalBoards, b.boardNumber);
}
NTSTATUS Join(const Request& r) {
  auto* b = r.Block<KLDSP_JOIN_REQUEST>();
  return KlMux_AmxMake(r.ctx, b->channelOne, b->channelTwo);
}
NTSTATUS Split(const Request& r) {
  auto* b = r.Block<KLDSP_JOIN_REQUEST>();
  return KlMux_AmxBreak(r.ctx, b->channelOne, b->channelTwo);
}
NTSTATUS SetNode(const Request& r) {
  auto* b = r.Block<KLDSP_NODE_REQUEST>();
  return KlMux_SetNode(r.ctx, 0, b->x, b->y);
}
NTSTATUS ResetNode(const Request& r) {
  auto* b = r.Block<KLDSP_NODE_REQUEST>();
  return KlMux_ResetNode(r.ctx, 0, b->x, b->y);
}
NTSTATUS MediaScheduler(const Request& r) { return KlMediaScheduler(r.ctx); }
NTSTATUS ChanEnable(const Request& r) {
  auto* b = r.Block<KLDSP_CHANENABLE_REQUEST>();
  return Sent(KlCmd_HAPICMDSent(r.ctx, b->channel, hapi::HAPI_CHAN_ENABLE, b->value, 0));
}

// Each row gives the code, the smallest input length, the channel check and the handler. After
// these may come the routine a worker runs for a queued request, whether the handler starts work
// on the channel itself, and the status for a short request in place of STATUS_BUFFER_TOO_SMALL. A
// handler may read its block up to the minimum without a test, so the minimum must cover each
// field it uses.
const Entry kTable[] = {
    {IOCTL_KLDSP_L_CHECK, 15, KL_CHECK_ANY, CheckBoard},
    {IOCTL_KLDSP_L_STOP, 2, KL_CHECK_ANY, Stop},
    {IOCTL_KLDSP_L_CHANSTAT, 34, KL_CHECK_ANY, ChanStat},
    {IOCTL_KLDSP_L_HOOK, 100, KL_CHECK_VOICE, Queued, KlChan_RunHook},
    {IOCTL_KLDSP_L_SET_EVENTS, 6, KL_CHECK_VOICE, KlChan_SetEvents},
    {IOCTL_KLDSP_L_CLEAR_DIGITS, 2, KL_CHECK_VOICE, ClearDigits},
    {IOCTL_KLDSP_L_DIGIT, 3, KL_CHECK_VOICE, Digit},
    {IOCTL_KLDSP_L_REC_BUF, 104, KL_CHECK_ANY, Queued, KlChan_RunRecBuf},
    {IOCTL_KLDSP_L_PLAY_BUF, 104, KL_CHECK_ANY, QueueBuffer, KlChan_RunPlayBuf},
    {IOCTL_KLDSP_L_REC_DISK, 616, KL_CHECK_ANY, RecDisk, KlChan_RunRecDisk},
    {IOCTL_KLDSP_L_PLAY_DISK, 616, KL_CHECK_ANY, PlayDisk, KlChan_RunPlayDisk},
    {IOCTL_KLDSP_L_DIAL_NORM, 226, KL_CHECK_VOICE, QueueDial, KlChan_RunDialNorm},
    {IOCTL_KLDSP_L_GET_DIGITS, 98, KL_CHECK_VOICE, Queued, KlChan_RunGetDigits},
    {IOCTL_KLDSP_L_EVENT, 28, KL_CHECK_VOICE, Event},
    {IOCTL_KLDSP_L_PLAY_GTONE, 104, KL_CHECK_VOICE, QueueBuffer, KlChan_RunPlayTone},
    {IOCTL_KLDSP_L_GET_CALLRESULT, 34, KL_CHECK_VOICE, CallResult},
    {IOCTL_KLDSP_L_SET_SYS, 128, KL_CHECK_NONE, Success},
    {IOCTL_KLDSP_L_DIGIT_CONTROL, 6, KL_CHECK_VOICE, DigitControl},
    {IOCTL_KLDSP_L_VERSION, 6, KL_CHECK_NONE, Version},
    {IOCTL_KLDSP_L_VERSIONTYPE, 6, KL_CHECK_NONE, VersionType},
    {IOCTL_KLDSP_L_SET_PAR, 6, KL_CHECK_ANY, SetPar},
    {IOCTL_KLDSP_L_WINK, 98, KL_CHECK_VOICE, Queued, KlChan_RunWink},
    {IOCTL_KLDSP_L_RESET_USRTONE, 2, KL_CHECK_ANY, KlChan_ResetUserTones},
    {IOCTL_KLDSP_L_UTONE_MODE, 6, KL_CHECK_ANY, KlChan_UserToneMode},
    {IOCTL_KLDSP_L_START_MUX, 1, KL_CHECK_NONE, StartMux},
    {IOCTL_KLDSP_L_SPLIT_ALL, 2, KL_CHECK_NONE, SplitAll},
    {IOCTL_KLDSP_L_JOIN, 4, KL_CHECK_NONE, Join},
    {IOCTL_KLDSP_L_SPLIT, 4, KL_CHECK_NONE, Split},
    {IOCTL_KLDSP_L_STOP_MUX, 2, KL_CHECK_NONE, StopMux},
    {IOCTL_KLDSP_L_SET_NODE, 6, KL_CHECK_NONE, SetNode},
    {IOCTL_KLDSP_L_RESET_NODE, 6, KL_CHECK_NONE, ResetNode},
    {IOCTL_KLDSP_L_GET_BOARD_SERIAL_NUMBER, 10, KL_CHECK_NONE, Serial},
    {IOCTL_KLDSP_L_GET_BOARDINFO, 34, KL_CHECK_NONE, BoardInfo},
    {IOCTL_KLDSP_L_XCPM, 98, KL_CHECK_VOICE, Queued, KlChan_RunXcpm},
    {IOCTL_KLDSP_L_XDIAL, 226, KL_CHECK_VOICE, XDial, NULL, TRUE},
    {IOCTL_KLDSP_L_OEM, 35, KL_CHECK_NONE, Oem},
    {IOCTL_KLDSP_L_SET, 4, KL_CHECK_NONE, KlSet_SubFunction},
    {IOCTL_KLDSP_L_MUX, 10, KL_CHECK_NONE, Mux},
    {IOCTL_KLDSP_L_MUX_STATUS, 18, KL_CHECK_NONE, MuxStatus},
    {IOCTL_KLDSP_L_PLAY_INDEX, 620, KL_CHECK_VOICE, PlayIndex, KlChan_RunPlayIndex},
    {IOCTL_KLDSP_L_PLAY_FILEINDEX, 100, KL_CHECK_VOICE, QueueFileIndex, KlChan_RunPlayFileIndex},
    {IOCTL_KLDSP_L_PLAY_INDEXHANDLE, 620, KL_CHECK_VOICE, PlayIndexHandle, KlChan_RunPlayIndexHandle},
    {IOCTL_KLDSP_L_XBOARDINFO, 16, KL_CHECK_NONE, XBoardInfo},
    {IOCTL_KLDSP_L_GEVENT, 32, KL_CHECK_VOICE, GlobalEvent, NULL, FALSE, NTSTATUS(KL_RET_INVALID_PARAM)},
    {IOCTL_KLDSP_L_STOPCH, 4, KL_CHECK_ANY, StopChannel},
    {IOCTL_KLDSP_L_MEDIASCHEDULER, 0, KL_CHECK_NONE, MediaScheduler},
    {IOCTL_KLDSP_L_PLAYF, 108, KL_CHECK_ANY, PlayCallerFile, NULL, TRUE},
    {IOCTL_KLDSP_L_STREAM_START, 16, KL_CHECK_ANY, StreamStart, NULL, TRUE},
    {IOCTL_KLDSP_L_STREAM_STOP, 16, KL_CHECK_ANY, StreamStop},
    {IOCTL_KLDSP_L_STREAM_IN, 16, KL_CHECK_ANY, StreamIn, KlChan_RunStreamIn},
    {IOCTL_KLDSP_L_STREAM_OUT, 16, KL_CHECK_ANY, StreamOut, KlChan_RunStreamOut},
    {IOCTL_KLDSP_L_SETFIELD, 8, KL_CHECK_ANY, SetField},
    {IOCTL_KLDSP_L_STREAM_EVENT, 28, KL_CHECK_RECORDS, StreamEvent},
    {IOCTL_KLDSP_L_STREAM_PAUSE, 2, KL_CHECK_ANY, StreamPause},
    {IOCTL_KLDSP_L_STREAM_RESUME, 2, KL_CHECK_ANY, StreamResume},
    {IOCTL_ZRQL_SENDTONE, 4, KL_CHECK_ANY, SendTone},
    {IOCTL_ZRQL_STOPPLAYTONE, 4, KL_CHECK_ANY, StopTone},
    {IOCTL_ZRQL_TONE_PARAMS, 20, KL_CHECK_NONE, ToneParams},
    {IOCTL_ZRQL_CONTROL, 10, KL_CHECK_ANY, ZrqlControl},
    {IOCTL_KLDSP_L_REC_STREAM_BUF, 104, KL_CHECK_ANY, Queued, KlChan_RunRecStreamBuf},
    {IOCTL_KLDSP_L_READ_STREAM_BUF, 16, KL_CHECK_ANY, Queued, KlChan_RunReadStreamBuf},
    {IOCTL_KLDSP_L_PLAY_STREAM_BUF, 104, KL_CHECK_ANY, Queued, KlChan_RunPlayStreamBuf},
    {IOCTL_KLDSP_L_WRITE_STREAM_BUF, 16, KL_CHECK_ANY, QueueStreamData, KlChan_RunWriteStreamBuf},
    {IOCTL_KLDSP_L_CHANENABLE, 4, KL_CHECK_ANY, ChanEnable},
    {IOCTL_KLDSP_L_FORCE_ONHOOK, 100, KL_CHECK_ANY, ForceOnHook},
    {IOCTL_KLDSP_L_SET_CHANNEL_SUBTYPE, 4, KL_CHECK_SUBTYPE_LINE, SetSubtype},
    {IOCTL_KLDSP_L_GET_CHANNEL_SUBTYPE, 4, KL_CHECK_SUBTYPE_LINE, GetSubtype},
};

const Entry* FindIn(const Entry* table, size_t count, ULONG code) {
  // The first match wins, so a second row with the same code would have no effect.
  for (size_t i = 0; i < count; ++i) {
    if (table[i].code == code) return &table[i];
  }
  return NULL;
}

// The entry of a code: the form's (with the engine's handler, run and
// ownership when it has no handler), else the engine's.
bool Find(const KL_CONFIG_INFO* ctx, ULONG code, Entry* found) {
  const KL_ENGINE_FORM* form = KlForm(ctx);
  const Entry* own = FindIn(kTable, std::size(kTable), code);
  const Entry* e = FindIn(form->controlEntries, form->controlEntryCount, code);
  if (!e) e = own;
  if (!e) return false;
  *found = *e;
  // A form's row without a handler changes only the rules of a request: its own minimum, check and
  // short status stay, while the work is the engine's. If the engine does not know the code
  // either, there is nothing to run and the code counts as unknown.
  if (!found->handler) {
    if (!own) return false;
    found->handler = own->handler;
    found->run = own->run;
    found->startsWork = own->startsWork;
  }
  return true;
}

// The channel word against its entry's check: the failure status, or 0.
NTSTATUS CheckChannel(PKL_CONFIG_INFO ctx, KL_CHANNEL_CHECK check, ULONG channel) {
  // Both limits apply. With 2 boards, 8 channels and 1 extra channel the sum is 10, but only 0 to
  // 8 pass, because there are just 9 channels.
  auto boardsPlusChannels = [&] { return channel < KlCmd_BoardCount(ctx) + ctx->channels && AnyChannel(ctx, channel); };
  switch (check) {
    case KL_CHECK_ANY:
      return AnyChannel(ctx, channel) ? 0 : Status(KL_RET_INVALID_CHANNEL);
    case KL_CHECK_VOICE:
      return VoiceChannel(ctx, channel) ? 0 : Status(KL_RET_INVALID_CHANNEL);
    case KL_CHECK_RECORDS:
      // The range is that of KL_CHECK_ANY; only the failure status differs.
      return AnyChannel(ctx, channel) ? 0 : Status(KL_RET_INVALID_PARAM);
    case KL_CHECK_BOARDS_PLUS_CHANNELS:
      return boardsPlusChannels() ? 0 : Status(KL_RET_INVALID_PARAM);
    case KL_CHECK_STREAM_DATA:
      // The order decides the status: a number beyond all channels is an invalid channel, while
      // one that exists but lies past boards plus channels is an invalid parameter.
      if (!AnyChannel(ctx, channel)) return Status(KL_RET_INVALID_CHANNEL);
      return boardsPlusChannels() ? 0 : Status(KL_RET_INVALID_PARAM);
    case KL_CHECK_SUBTYPE_LINE:
      if (!AnyChannel(ctx, channel)) return Status(KL_RET_INVALID_CHANNEL);
      // The line type is read only after the range check above, since the lookup needs a valid
      // channel number.
      return KlChn(ctx, channel)->op.lineType == kSubtypeLineType ? 0 : Status(KL_RET_INVALID_CHANNEL);
    case KL_CHECK_NONE:
      break;
  }
  return 0;
}

}  // namespace

NTSTATUS KLDSP_BoardControl(PKL_CONFIG_INFO ctx, PIRP irp) {
  // A request that is refused, or whose handler reports no output, returns no bytes to the caller.
  irp->IoStatus.Information = 0;
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  Request r;
  r.ctx = ctx;
  r.irp = irp;
  r.code = stack->Parameters.DeviceIoControl.IoControlCode;
  r.inLength = stack->Parameters.DeviceIoControl.InputBufferLength;
  r.outLength = stack->Parameters.DeviceIoControl.OutputBufferLength;
  r.buffer = (PUCHAR)irp->AssociatedIrp.SystemBuffer;

  Entry e;
  if (!Find(ctx, r.code, &e)) return STATUS_NOT_IMPLEMENTED;
  // A code with a minimum of 0 may come without a buffer, so its handler must not touch one. For
  // every other code the buffer exists and is long enough before anything is read from it.
  if (r.inLength < e.min || (e.min != 0 && !r.buffer)) return e.tooShort ? e.tooShort : STATUS_BUFFER_TOO_SMALL;
  if (!ctx->chn) return Status(KL_RET_NOT_STARTED);  // no channel memory yet
  // The channel word is read only when the minimum guarantees its two bytes. A request with a
  // shorter minimum, such as the 1 byte of IOCTL_KLDSP_L_START_MUX, counts as channel 0.
  const ULONG channel = e.min >= 2 ? r.Channel() : 0;
  // The check looks into channel memory for a subtype line, so it must follow the test of ctx->chn
  // above.
  if (const NTSTATUS refused = CheckChannel(ctx, e.check, channel)) return refused;
  // The run routine is set before the handler is called, because the handler passes this same
  // request on to Queue.
  r.run = e.run;
  // The owner is recorded before the handler starts the work. The range is tested again because a
  // form's row may use a check that lets any channel number through.
  if (e.startsWork && AnyChannel(ctx, channel)) KlChan_SetOwner(ctx, channel, irp);
  return e.handler(r);
}
