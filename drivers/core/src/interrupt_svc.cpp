// The message dispatcher: one DSP message turned into channel-state changes,
// events, register replies and calls into the data path, call progress and
// the termination logic. Runs in the deferred routine with the ISR lock and
// the hardware lock held; it never blocks.
#include <cstring>

#include <hapi/hapi.h>

#include "klcore/kl_cmd.h"
#include "klcore/kl_cpm.h"
#include "klcore/kl_cpm_mode.h"
#include "klcore/kl_hw.h"
#include "klcore/kl_queue.h"
#include "klcore/kl_term.h"
#include "kldsp/kldsp_events.h"
#include "kldsp/kldsp_status.h"

namespace {

// User-tone actions.
enum : UCHAR {
  // The action of a user tone, which ToneResult reads from the tone's definition. UTONE_EVENT and
  // UTONE_AS_DIGIT are finished there; the other actions rewrite the message, which then takes the
  // same path as a standard tone or line change.
  UTONE_EVENT = 0,
  UTONE_AS_RINGBACK = 1,
  UTONE_AS_BUSY = 2,
  UTONE_AS_FAX = 3,
  UTONE_AS_LOOP_OFF = 4,
  UTONE_AS_DIGIT = 5,
};

// A tone message whose second parameter is 15 or more is looked up as a user tone. One with 14
// goes straight on with its result unchanged.
constexpr unsigned kFirstUserToneSlot = 15;
constexpr USHORT kToneCadenceBytes = 54;
constexpr unsigned kOemTextOffset = 16;  // OEM text words follow the board report
constexpr unsigned kCallerIdInfoBase = 64;
constexpr UCHAR kLineStatusDigit = 0x40;  // a digit came since the digit queue was reset
constexpr USHORT kFaxToneName = 258;

// What the handlers need for one message, built on the stack by InterruptSVC. msg points at the
// caller's words, so a handler that rewrites the code or a parameter changes what each later step
// reads.
struct Dispatch {
  PKL_CONFIG_INFO ctx;
  ULONG channel;
  ULONG dsp;
  USHORT* msg;
  PKL_CHANNEL_EXT ext;
  PKL_CHANNEL_RECORD rec;
};

VOID PutEvent(const Dispatch& d, USHORT code, USHORT value, USHORT value2 = 0) {
  KlQueue_PutEvent(d.ctx, d.channel, code, value, value2);
}

// A register reply: its words into the board's table, and the waiting read
// released when this is the reply it waits for.
VOID ReplyArrived(const Dispatch& d) {
  // Code and channel must both match, because another channel can send the same kind of reply.
  // Clearing awaitedCode also lets KlHw_HandToPoller_Locked take this board's messages again,
  // which it refuses while a read waits.
  PKL_MAILBOX mb = &d.ctx->mailbox;
  if (mb->awaitedCode == d.msg[hapi::kCode] && mb->awaitedChannel == d.channel) {
    mb->awaitedCode = 0;
    KeSetEvent(&d.rec->replyEvent, IO_NO_INCREMENT, FALSE);
  }
}

// The waiting read is released only when the words were received. After a failed transfer
// awaitedCode stays set and the event is not signalled.
VOID ReadReply(const Dispatch& d, PUSHORT table, ULONG words, ULONG offset = 0) {
  if (KlHw_ReceiveMsgData(d.ctx, table, words, d.dsp, offset)) ReplyArrived(d);
}

VOID OemText(const Dispatch& d) {
  // The words go through a local buffer, so a failed transfer leaves oemText as it was. The
  // assertion keeps room for the 0 byte behind the text.
  USHORT words[hapi::kOemTextWords];
  if (!KlHw_ReceiveMsgData(d.ctx, words, hapi::kOemTextWords, d.dsp, kOemTextOffset)) return;
  static_assert(sizeof(d.ctx->oemText) > sizeof(words));
  std::memcpy(d.ctx->oemText, words, sizeof(words));
  d.ctx->oemText[sizeof(words)] = 0;
  ReplyArrived(d);
}

// The digit is queued before its event is put, so whoever takes the event can already find the
// digit.
VOID RecordDigit(const Dispatch& d, UCHAR digit) {
  KlQueue_EnqDtmf(d.ctx, d.channel, digit);
  d.ext->op.lastDigitTime = KlHw_QueryTimer(d.ctx, d.channel);
  PutEvent(d, EVT_DIGIT, digit);
}

VOID Digit(const Dispatch& d) {
  // This comes before the enable test below, so a digit that is neither queued nor reported still
  // marks the line status.
  if (KlForm(d.ctx)->digitMarksLineStatus) d.ext->status.lineStatus |= kLineStatusDigit;
  UCHAR digit = UCHAR(hapi::digitChar(d.msg[hapi::kParam1]));
  d.msg[hapi::kParam1] = digit;
  KLDSP_STATUS_BLOCK& st = d.ext->status;
  // While call progress runs, a digit ends it with EVT_CPM_STOP and value 10. That digit is not
  // queued and gets no EVT_DIGIT.
  if (st.funcCode == 7 && (st.state == 30 || st.state == CHST_CALL)) {
    KlTerm_Terminate_Locked(d.ctx, d.channel, EVT_CPM_STOP, 10);
    return;
  }
  if ((st.digitEnable & 0x01) == 0) return;
  // With bit 0x02 set, which DigitControl in kldsp.cpp can do, the digit is reported but not
  // queued, and lastDigitTime stays unchanged.
  if (d.ext->op.digitFlags & 0x02) {
    PutEvent(d, EVT_DIGIT, digit);
    return;
  }
  RecordDigit(d, digit);
}

// Dialling of a chunk done. More of the string left (chunks or waits), or a
// form whose scheduler ends every dial: the scheduler goes on with it; here
// the end of the whole string completes the dial or starts call progress of
// a call string.
VOID Dialed(const Dispatch& d) {
  KLDSP_STATUS_BLOCK& st = d.ext->status;
  KL_OPERATION_BLOCK& op = d.ext->op;
  if (st.state != CHST_CALL && st.state != CHST_DIAL) return;
  // For example, dialPos 20 with dialLen 32 leaves 12 characters, so dspOp 4 hands the channel
  // back to the scheduler and nothing is reported yet.
  if (op.dialPos < op.dialLen || KlForm(d.ctx)->schedulerEndsDial) {
    op.dspOp = 4;
    return;
  }
  if (st.state == CHST_CALL) {
    // A call string stays in CHST_CALL and gets no EVT_DIALED here. The ringback counters and the
    // mode are set before the DSP is told to start call progress, so its first result meets fresh
    // state.
    op.dspOp = 0;  // dialling is over: the scheduler watches the call's progress
    op.cpmActive = 5;
    st.funcCode = 7;
    op.ringbackCount = 0;
    op.ringbackWord = 0;
    op.cpmMode = 2;
    KlCpm_UpdateCPMmode_Locked(d.ctx, d.channel);
    KlHw_ResetTimer(d.ctx, d.channel);
    KlCmd_HAPICMDSent(d.ctx, d.channel, hapi::HAPI_CPM, 1, 0);
    return;
  }
  op.dspOp = 4;
  PutEvent(d, EVT_DIALED, 0);
  // The channel is idle before EVT_IO_COMPLETED is put, so a program that reacts to that event
  // finds it free for the next operation.
  st.funcCode = 0;
  st.state = CHST_IDLE;
  PutEvent(d, EVT_IO_COMPLETED, 0);
}

BOOLEAN CallerIdEnabled(const Dispatch& d) {
  return KlCmd_GetOptions(d.ctx, d.channel, 1, 1) || d.ext->op.lineType != 0;
}

VOID CallerIdStart(const Dispatch& d) {
  // The buffer and the count are cleared first, so that nothing of an earlier caller ID mixes with
  // this one. The type and length lie 64 words past the address in the message: 0x1000 gives
  // 0x1040. If they cannot be read, both are reported as 0.
  std::memset(d.ext->callerId, 0, sizeof(d.ext->callerId));
  d.ext->callerIdCount = 0;
  USHORT info[2] = {0, 0};
  if (KlHw_ReadDspMemory(d.ctx, info, 2, d.dsp, ULONG(d.msg[hapi::kParam2]) + kCallerIdInfoBase)) {
    d.ext->msgShort[0] = info[0];  // message type
    d.ext->msgShort[1] = info[1];  // message length
  } else {
    d.ext->msgShort[0] = 0;
    d.ext->msgShort[1] = 0;
  }
}

VOID CallerIdDone(const Dispatch& d) {
  PutEvent(d, EVT_CALLID_START, d.ext->msgShort[0], d.ext->msgShort[1]);
  PutEvent(d, EVT_CALLID_MSGLEN, d.ext->msgShort[1]);
  // The characters travel through the digit queue, between the start and stop events. The count is
  // cut to the buffer's size, so the loop cannot read past callerId.
  ULONG count = d.ext->callerIdCount;
  if (count > KL_CALLERID_BUFFER) count = KL_CALLERID_BUFFER;
  for (ULONG i = 0; i < count; ++i) KlQueue_EnqDtmf(d.ctx, d.channel, d.ext->callerId[i]);
  PutEvent(d, EVT_CALLID_STOP, d.msg[hapi::kParam2]);
}

VOID Silence(const Dispatch& d) {
  if (!d.ext->silenceDetect) return;
  KLDSP_STATUS_BLOCK& st = d.ext->status;
  KL_OPERATION_BLOCK& op = d.ext->op;
  if (op.streamMode == 2) {
    PutEvent(d, EVT_STREAM_SILENCE, 0);
    return;
  }
  // A record still waiting for its start is not ended by silence, while a running stream record is
  // terminated at once. The functions 1, 3 and 7 go through the stop sequence below, and other
  // states ignore the message.
  switch (st.state) {
    case CHST_REC_STREAM_WAIT:
    case CHST_REC_FILE_WAIT:
    case CHST_REC_BUF_WAIT:
      return;
    case CHST_REC_STREAM:
      KlTerm_Terminate_Locked(d.ctx, d.channel, EVT_MAX_SILENCE, 0);
      return;
    default:
      break;
  }
  if (st.funcCode == 1 || st.funcCode == 3 || st.funcCode == 7) {
    // The reason is noted before the stop is sent. A nonzero moreFlags also makes InterruptSVC
    // drop any record data that still arrives.
    op.termCode = EVT_MAX_SILENCE;
    op.termValue = 0;
    op.moreFlags = 3;
    KlCmd_SendStop(d.ctx, d.channel, 0);
    media_terminate_Locked(d.ctx, d.channel, EVT_MAX_SILENCE, 0);
  }
}

VOID MediaStopped(const Dispatch& d) {
  KlSetPendingOp(d.ctx, d.channel, 0);
  // Moving moreFlags from 2 to 4 before terminating means that a second stopped message does not
  // terminate the operation again.
  if (d.ext->op.moreFlags == 2) {
    d.ext->op.moreFlags = 4;
    KlTerm_Terminate_Locked(d.ctx, d.channel, 0, 0);
  }
}

VOID ToneDone(const Dispatch& d) {
  KL_OPERATION_BLOCK& op = d.ext->op;
  // A tone that belongs to a media operation ends nothing: mediaActive moves from 1 to 3, the
  // timer restarts, and the pending operation is left alone.
  if (op.mediaActive == 1) {
    op.mediaActive = 3;
    KlHw_ResetTimer(d.ctx, d.channel);
    return;
  }
  KlSetPendingOp(d.ctx, d.channel, 0);
  if (d.ext->status.state != CHST_PLAY_TONE) return;
  // The two halves form one 32-bit count: high 0 and low 54 give 54, the size that marks a
  // cadence. If StartPlayGTG then returns true, the operation goes on instead of ending with
  // EVT_TONEP_DONE.
  ULONG toneBytes = (ULONG(d.ext->term.MaxBytesHigh) << 16) | d.ext->term.MaxBytesLow;
  if (toneBytes == kToneCadenceBytes && KlCmd_StartPlayGTG(d.ctx, d.channel)) return;
  KlTerm_Terminate_Locked(d.ctx, d.channel, EVT_TONEP_DONE, 0);
}

// The record start stamp of an armed record (voice or loop start).
VOID StampRecordStart(const Dispatch& d) {
  KLDSP_STATUS_BLOCK& st = d.ext->status;
  if (st.state != CHST_REC_FILE_WAIT && st.state != CHST_REC_STREAM_WAIT) return;
  UCHAR control = d.ext->term.StartControl;
  BOOLEAN preTrigger = d.ext->op.preTriggerTime != 0;
  USHORT code = d.msg[hapi::kCode];
  // Noise counts with control bit 0x10 and loop-on with bit 0x20; with a pre-trigger time, either
  // message does. Only the first one stamps, since a recordStartTime other than 0 is kept.
  BOOLEAN stamps = (code == hapi::HAPI_MSG_NOISE && ((control & 0x10) || preTrigger)) ||
                   (code == hapi::HAPI_MSG_LOOP_ON && ((control & 0x20) || preTrigger));
  if (stamps && d.ext->recordStartTime == 0) d.ext->recordStartTime = KlQueue_EventTime();
}

// A phone-side line's loop switches its detectors.
VOID PhoneSideDetectors(const Dispatch& d) {
  // Only subtype 0 follows the loop. A line set to subtype 1 keeps the detectors that SetSubtype
  // in kldsp.cpp switched on.
  if (d.ext->op.lineType != 2 || d.ext->op.lineSubtype != 0) return;
  if (d.msg[hapi::kCode] == hapi::HAPI_MSG_LOOP_ON) {
    KlCmd_HAPICMDSent(d.ctx, d.channel, hapi::HAPI_CALLERID_DETECT, 1, 0);
    KlCmd_HAPICMDSent(d.ctx, d.channel, hapi::HAPI_DTMF_DETECT, 1, 0);
    KlCmd_HAPICMDSent(d.ctx, d.channel, hapi::HAPI_ACT_DETECT, 1, 0);
    KlCmd_HAPICMDSent(d.ctx, d.channel, hapi::HAPI_CPM_TONE, 1, 0);
  } else if (d.msg[hapi::kCode] == hapi::HAPI_MSG_LOOP_OFF) {
    KlCmd_HAPICMDSent(d.ctx, d.channel, hapi::HAPI_DTMF_DETECT, 0, 0);
    KlCmd_HAPICMDSent(d.ctx, d.channel, hapi::HAPI_ACT_DETECT, 0, 0);
    KlCmd_HAPICMDSent(d.ctx, d.channel, hapi::HAPI_CPM_TONE, 0, 0);
    KlCmd_HAPICMDSent(d.ctx, d.channel, hapi::HAPI_CALLERID_DETECT, 1, 0);
  }
}

VOID LinePath(const Dispatch& d) {
  // The stamp is taken first, while the channel is still in the waiting state in which the message
  // found it.
  StampRecordStart(d);
  USHORT code = 0, value = 0;
  ULONG verdict = KlTerm_Event_TermCondition_Locked(d.ctx, d.channel, d.msg[hapi::kCode], d.msg[hapi::kParam1],
                                                    d.msg[hapi::kParam2], &code, &value);
  PhoneSideDetectors(d);
  if (verdict == KL_TERM_VERDICT_EVENT) {
    PutEvent(d, code, value);
  } else if (verdict == KL_TERM_VERDICT_TERMINATE) {
    // The result keeps the low byte only, so 0x010A is stored as 0x0A. It is written before the
    // termination, so it is in place when the operation ends.
    if (code == EVT_CPM_STOP) d.ext->cpmResult.cpm_term = UCHAR(value & 0xFF);
    KlTerm_Terminate_Locked(d.ctx, d.channel, code, value);
  }
}

// A configured message in place of a tone result outside call progress.
VOID SubstituteResult(const Dispatch& d) {
  USHORT result = d.msg[hapi::kParam1];
  ULONG substitute = 0;
  if (result == 253)
    substitute = d.ctx->generalParams[43];
  else if (result == 255)
    substitute = d.ctx->generalParams[44];
  else if (result == 250)
    substitute = d.ctx->generalParams[45];
  // A configured value of 0 means no substitute. During call progress (function 7) the result
  // itself is needed and stays. A user tone treated as busy arrives here as 253, so parameter 43
  // applies to it too.
  if (substitute != 0 && d.ext->status.funcCode != 7) {
    d.msg[hapi::kCode] = USHORT(substitute);
    d.msg[hapi::kParam1] = 0;
  }
}

VOID ToneResult(const Dispatch& d) {
  // The result is kept as the DSP sent it, before a user-tone action or a substitute rewrites it.
  d.ext->lastTone = d.msg[hapi::kParam1];
  if (d.msg[hapi::kParam2] >= kFirstUserToneSlot) {
    UCHAR digit = 0, action = 0, flags = 0;
    if (!KlGtd_GetResultInfo(d.ctx, d.channel, d.msg[hapi::kParam2], d.msg[hapi::kParam1], &digit, &action, &flags))
      return;
    // A tone with both low flag bits clear is dropped without an event.
    if ((flags & 0x03) == 0) return;
    switch (action) {
      case UTONE_EVENT:
        PutEvent(d, EVT_UTONE_ON, d.msg[hapi::kParam1]);
        return;
      case UTONE_AS_RINGBACK:
        d.msg[hapi::kParam1] = 254;
        break;
      case UTONE_AS_BUSY:
        d.msg[hapi::kParam1] = 253;
        break;
      case UTONE_AS_FAX:
        if (!KlForm(d.ctx)->userToneFaxAction) return;
        d.msg[hapi::kParam1] = kFaxToneName;
        break;
      case UTONE_AS_LOOP_OFF:
        // From here on the tone counts as a real loop-off, for the termination check and for the
        // phone-side detectors alike.
        d.msg[hapi::kCode] = hapi::HAPI_MSG_LOOP_OFF;
        d.msg[hapi::kParam1] = 0;
        break;
      case UTONE_AS_DIGIT:
        // This bypasses Digit, so neither digitEnable nor digitFlags holds the digit back.
        RecordDigit(d, digit);
        return;
      default:
        return;
    }
  }
  SubstituteResult(d);
  LinePath(d);
}

}  // namespace

VOID InterruptSVC(PKL_CONFIG_INFO ctx, ULONG channel, ULONG dsp, USHORT message[5]) {
  // This must come before the lookups below, which index the channel tables by this number.
  if (channel >= KlChannelCount(ctx)) return;
  Dispatch d{ctx, channel, dsp, message, KlChn(ctx, channel), KlChanRec(ctx, channel)};
  switch (message[hapi::kCode]) {
    case hapi::HAPI_MSG_GEN_REGS:
    case hapi::HAPI_MSG_GEN2_REGS:
      ReadReply(d, ctx->genTable, hapi::kGenRegsWords);
      break;
    case hapi::HAPI_MSG_DTMF_REGS:
    case hapi::HAPI_MSG_DET2_REGS:
      ReadReply(d, ctx->dtmfRegs, hapi::kDtmfRegsWords);
      if (message[2] == 1)  // the DSP asks for the registers back
        KlCmd_HAPITBLSent(ctx, channel, hapi::HAPI_DTMF_REGS_SET, hapi::kDtmfRegsWords, ctx->dtmfRegs);
      break;
    case hapi::HAPI_MSG_DIGIT:
      Digit(d);
      break;
    case hapi::HAPI_MSG_MF_DIGIT:
      PutEvent(d, EVT_MFDIGIT, message[hapi::kParam1]);
      break;
    case hapi::HAPI_MSG_CPM_TONE:
      ReadReply(d, ctx->toneRecord, hapi::kToneRecordWords);
      break;
    case hapi::HAPI_MSG_TONE:
      ToneResult(d);
      break;
    case hapi::HAPI_MSG_HOOK_OFF:
    case hapi::HAPI_MSG_HOOK_ON:
    case hapi::HAPI_MSG_WINK:
    case hapi::HAPI_MSG_LOOP_ON:
    case hapi::HAPI_MSG_LOOP_OFF:
    case hapi::HAPI_MSG_REVERSAL:
    case hapi::HAPI_MSG_RING:
    case hapi::HAPI_MSG_SILENCE:
    case hapi::HAPI_MSG_NOISE:
    case hapi::HAPI_MSG_NOISE_LIMIT:
    case hapi::HAPI_MSG_CONNECT:
      LinePath(d);
      break;
    case hapi::HAPI_MSG_LINE_NOTICE:
    // Both notices are known and need nothing. Without these cases they would be reported as
    // EVT_UNKNOWN_MSG.
    case hapi::HAPI_MSG_ACT_NOTICE:
      break;
    case hapi::HAPI_MSG_DIALED:
      Dialed(d);
      break;
    case hapi::HAPI_MSG_DIAL_STOPPED:
    case hapi::HAPI_MSG_MEDIA_STARTED:
      KlSetPendingOp(d.ctx, d.channel, 0);
      break;
    case hapi::HAPI_MSG_FLASH:
      PutEvent(d, EVT_LOOPFLASH, 0);
      break;
    case hapi::HAPI_MSG_STOP_REQUEST:
    case hapi::HAPI_MSG_STOP_REQUEST2:
      KlCmd_SendStop(ctx, channel, 0);
      break;
    case hapi::HAPI_MSG_CALLER_ID_DATA:
      if (CallerIdEnabled(d)) KlHw_ReadCallerIdData(ctx, channel, message, dsp);
      break;
    case hapi::HAPI_MSG_CALLER_ID_START:
      if (CallerIdEnabled(d)) CallerIdStart(d);
      break;
    case hapi::HAPI_MSG_CALLER_ID_END:
      if (CallerIdEnabled(d)) CallerIdDone(d);
      break;
    case hapi::HAPI_MSG_ACT_REGS:
      ReadReply(d, ctx->actdTable, hapi::kActRegsWords);
      break;
    case hapi::HAPI_MSG_SILENCE_LIMIT:
      Silence(d);
      break;
    case hapi::HAPI_MSG_RESET:
      OemText(d);
      break;
    case hapi::HAPI_MSG_REPLY_WORDS:
    case hapi::HAPI_MSG_MEDIA_REPLY_WORDS:
      // The words are stored before the waiting read is released, because that read takes them
      // from here.
      ctx->replyWord[0] = message[hapi::kParam1];
      ctx->replyWord[1] = message[hapi::kParam2];
      ReplyArrived(d);
      break;
    case hapi::HAPI_MSG_LINE_REGS:
      ReadReply(d, ctx->pstnRegs, hapi::kLineRegsWords);
      break;
    case hapi::HAPI_MSG_CODEC_REGS:
    case hapi::HAPI_MSG_CODEC2_REGS:
      ReadReply(d, ctx->codecTable, hapi::kCodecRegsWords);
      break;
    case hapi::HAPI_MSG_PLAY_DATA:
      KlHw_ResetCommandTimer(ctx, channel);
      KlHw_PlayDataOut(ctx, channel, message, dsp);
      break;
    case hapi::HAPI_MSG_RECORD_DATA:
      if (d.ext->op.moreFlags) break;
      // Forms differ in whether the command timer restarts before or after the data is taken in,
      // so both orders are kept.
      if (KlForm(ctx)->recordTimerAfterData) {
        KlHw_RecordDataIn(ctx, channel, message, dsp);
        KlHw_ResetCommandTimer(ctx, channel);
      } else {
        KlHw_ResetCommandTimer(ctx, channel);
        KlHw_RecordDataIn(ctx, channel, message, dsp);
      }
      break;
    case hapi::HAPI_MSG_MEDIA_STOPPED:
      MediaStopped(d);
      break;
    case hapi::HAPI_MSG_TONE_DONE:
      ToneDone(d);
      break;
    default:
      PutEvent(d, EVT_UNKNOWN_MSG, message[hapi::kCode]);
      break;
  }
}
