// DSP command layer: media, tone and dial starters, the stop of a channel's
// operation, and the DSP's coding format codes.
#include <hapi/hapi.h>

#include "klcore/kl_cmd.h"
#include "klcore/kl_cpm_mode.h"
#include "klcore/kl_hw.h"
#include "klcore/kl_lock.h"
#include "klcore/kl_queue.h"
#include "kldsp/kldsp_status.h"

namespace {

// pendingOp values: the DSP completion a channel waits for.
constexpr UCHAR kPendingRecordStart = 4;
constexpr UCHAR kPendingPlayStart = 5;
constexpr UCHAR kPendingStop = 6;

constexpr USHORT kNoLimitMs = 60000;
constexpr USHORT kStreamLimitMs = 10000;
constexpr USHORT kPlayWaitFlag = 64;

// Tone data of a tone play: one 5-word table {f1, a1, f2, a2, duration ms},
// or a cadence list of 27 words.
constexpr unsigned kToneTableWords = 5;
constexpr unsigned kToneDurationWord = 4;
constexpr ULONG kCadenceBytes = 54;
constexpr unsigned kCadenceRepeat = 0;
constexpr unsigned kCadenceTones = 1;
constexpr unsigned kCadenceSilence = 2;  // 4 words: silence after tone i
constexpr unsigned kCadenceTable = 6;    // 4 tone tables
// Progress is kept in the data itself: step 2i plays tone i and step 2i + 1 the silence after it.
// This is the last of the 27 words, behind four tables of five words that start at word 6.
constexpr unsigned kCadenceStep = 26;
constexpr USHORT kRepeatForever = 255;
constexpr USHORT kMaxCadenceTones = 4;

// Seconds of a term block limit in ms, held at the no-limit value.
USHORT LimitMs(UCHAR seconds) {
  ULONG ms = ULONG(seconds) * 1000u;
  return USHORT(ms > kNoLimitMs ? kNoLimitMs : ms);
}

// Record starts of the four channels of a DSP are staggered by a quarter of
// a 1024 ms cycle each.
VOID StaggerRecordStart(ULONG channel) {
  ULONGLONG now = KlQueue_EventTime();
  ULONG d = ULONG((ULONGLONG(channel % 4) * 256u - now) & 0x3FF);
  if (d == 0) return;
  LARGE_INTEGER delay;
  delay.QuadPart = -LONGLONG(d) * 1000;
  KeDelayExecutionThread(KernelMode, FALSE, &delay);
}

BOOLEAN PlayTable(PKL_CONFIG_INFO ctx, KL_DSP_TARGET m, const USHORT table[kToneTableWords]) {
  return KlCmd_TargetTblSent(ctx, m, hapi::HAPI_TONE_PLAY, kToneTableWords, KL_CMD_TABLE_ADDRESS, table,
                             kToneTableWords);
}

// Upper case only; a lower-case w is dialled like a digit.
BOOLEAN IsWaitCharacter(UCHAR c) { return c == 'W' || c == 'L' || c == 'I' || c == 'X'; }

}  // namespace

USHORT KlCmd_RecordFormat(USHORT codingFormat) {
  switch (codingFormat) {
    case 34:
      return 32;
    case 37:
      return 256;
    case 38:
      return 16;
    case 49:
    case 4660:
      return 1024;
    default:
      return codingFormat;
  }
}

// Differs from the record mapping for 37 and 38, which pass through unchanged here.
USHORT KlCmd_PlayFormat(USHORT codingFormat) {
  switch (codingFormat) {
    case 34:
      return 32;
    case 49:
    case 4660:
      return 1024;
    default:
      return codingFormat;
  }
}

BOOLEAN KlCmd_StartRecord(PKL_CONFIG_INFO ctx, ULONG channel) {
  KL_DSP_TARGET m;
  if (!KlCmd_Target(ctx, channel, &m)) return FALSE;
  PKL_CHANNEL_EXT ext = KlChn(ctx, channel);
  USHORT limits[2] = {LimitMs(ext->term.MaxSilence), LimitMs(ext->term.MaxNoise)};
  // This can sleep, so a record start must be made below dispatch level and without the ISR lock.
  // It precedes the command because the delay decides when the recording begins.
  StaggerRecordStart(channel);
  if (!KlCmd_TargetTblSent(ctx, m, hapi::HAPI_RECORD_START, ext->term.StartControl & KLDSP_START_AT_ONCE,
                           KlCmd_RecordFormat(ext->op.codingFormat), limits, 2))
    return FALSE;
  // Set once the command was accepted, so a refused start leaves no completion to wait for.
  KlSetPendingOp(ctx, channel, kPendingRecordStart);
  KlHw_ResetCommandTimer(ctx, channel);
  {
    KlIsrLock lock(ctx);
    KlCpm_UpdateCPMmode_Locked(ctx, channel);
  }
  return TRUE;
}

BOOLEAN KlCmd_StartPlay(PKL_CONFIG_INFO ctx, ULONG channel) {
  KL_DSP_TARGET m;
  if (!KlCmd_Target(ctx, channel, &m)) return FALSE;
  PKL_CHANNEL_EXT ext = KlChn(ctx, channel);
  USHORT limits[2] = {LimitMs(ext->term.MaxSilence), LimitMs(ext->term.MaxNoise)};
  USHORT p1 = (ext->term.StartControl & KLDSP_START_AT_ONCE) ? 0 : kPlayWaitFlag;
  if (!KlCmd_TargetTblSent(ctx, m, hapi::HAPI_PLAY_START, p1, KlCmd_PlayFormat(ext->op.codingFormat), limits, 2))
    return FALSE;
  KlSetPendingOp(ctx, channel, kPendingPlayStart);
  KlHw_ResetCommandTimer(ctx, channel);
  // The deferred routine reads and sets the call-progress mode too.
  {
    KlIsrLock lock(ctx);
    if (ctx->playMonitoring == KL_PLAY_MONITORING_ANALYSIS) ext->op.cpmMode = KLDSP_CPM_MONITOR;
    KlCpm_UpdateCPMmode_Locked(ctx, channel);
  }
  return TRUE;
}

// Unlike KlCmd_StartPlay, this ignores the term block's silence and noise limits, sends the coding
// format untranslated and leaves the call-progress mode alone.
BOOLEAN StartWavPlay(PKL_CONFIG_INFO ctx, ULONG channel, UCHAR option) {
  KL_DSP_TARGET m;
  if (!KlCmd_Target(ctx, channel, &m)) return FALSE;
  PKL_CHANNEL_EXT ext = KlChn(ctx, channel);
  USHORT limits[2] = {0, 0};
  // The stream length word goes above the low byte, which holds the flag: a length of 3 gives 3 *
  // 256 + 64 = 832.
  USHORT p1 = (option & 0x01) ? 0 : USHORT(ext->op.streamLenWord * 256u + kPlayWaitFlag);
  if (!KlCmd_TargetTblSent(ctx, m, hapi::HAPI_PLAY_START, p1, ext->op.codingFormat, limits, 2)) return FALSE;
  KlSetPendingOp(ctx, channel, kPendingPlayStart);
  KlHw_ResetCommandTimer(ctx, channel);
  return TRUE;
}

// The limits are a fixed 10000 ms whatever the term block says, and the start is not staggered as
// in KlCmd_StartRecord.
BOOLEAN StartWavRec(PKL_CONFIG_INFO ctx, ULONG channel, UCHAR option) {
  KL_DSP_TARGET m;
  if (!KlCmd_Target(ctx, channel, &m)) return FALSE;
  PKL_CHANNEL_EXT ext = KlChn(ctx, channel);
  USHORT limits[2] = {kStreamLimitMs, kStreamLimitMs};
  USHORT p1 = USHORT(ext->op.streamLenWord * 256u + ((option & 0x01) ? kPlayWaitFlag : 0));
  if (!KlCmd_TargetTblSent(ctx, m, hapi::HAPI_RECORD_START, p1, ext->op.codingFormat, limits, 2)) return FALSE;
  KlSetPendingOp(ctx, channel, kPendingRecordStart);
  KlHw_ResetCommandTimer(ctx, channel);
  return TRUE;
}

// Plays one tone or one silence per call. A cadence keeps its state in the channel's buffer, so
// the next call goes on where this one stopped. FALSE covers a finished cadence as well as
// unusable data or a refused command.
BOOLEAN KlCmd_StartPlayGTG(PKL_CONFIG_INFO ctx, ULONG channel) {
  KL_DSP_TARGET m;
  if (!KlCmd_Target(ctx, channel, &m)) return FALSE;
  PKL_CHANNEL_EXT ext = KlChn(ctx, channel);
  ULONG bytes = (ULONG(ext->term.MaxBytesHigh) << 16) | ext->term.MaxBytesLow;
  if (bytes > ext->bufCapacity) bytes = ext->bufCapacity;  // the block may have changed since
  auto* data = static_cast<PUSHORT>(ext->bufAddress);
  if (data == NULL) return FALSE;
  // Exactly 54 bytes mean a cadence list. Another size of at least 10 bytes is taken as a single
  // tone table, and what follows its five words is ignored.
  if (bytes != kCadenceBytes) {
    if (bytes < kToneTableWords * sizeof(USHORT)) return FALSE;
    return PlayTable(ctx, m, data);
  }
  USHORT tones = data[kCadenceTones];
  // A repeat count of 0 means that the passes are used up. The tone count is bounded because it
  // governs the indexing into four silences and four tables.
  if (data[kCadenceRepeat] == 0 || tones == 0 || tones > kMaxCadenceTones) return FALSE;
  USHORT step = data[kCadenceStep];
  // A step beyond the tones starts the cadence over: with 2 tones the usable steps are 0 to 3.
  if (step / 2 >= tones) step = 0;
  USHORT table[kToneTableWords] = {0, 0, 0, 0, 0};
  if (step & 1) {
    // A silence is sent as a tone whose frequencies and amplitudes are 0, with just the duration
    // set.
    table[kToneDurationWord] = data[kCadenceSilence + step / 2];
    ++step;
  } else {
    for (unsigned i = 0; i < kToneTableWords; ++i) table[i] = data[kCadenceTable + kToneTableWords * (step / 2) + i];
    USHORT silence = data[kCadenceSilence + step / 2];
    ++step;
    // A zero silence is passed over at once. With 2 tones and silences of 100 and 0, the calls
    // play tone 0, 100 ms of silence and tone 1; the step then goes from 2 to 4, which ends the
    // pass.
    if (silence == 0) ++step;
  }
  if (step / 2 >= tones) {
    step = 0;
    // A pass is counted when its last element is handed out, not when that has finished playing. A
    // count of 255 is left alone and so repeats without end.
    if (data[kCadenceRepeat] != kRepeatForever) --data[kCadenceRepeat];
  }
  data[kCadenceStep] = step;
  return PlayTable(ctx, m, table);
}

// Runs with the ISR lock held and handles one stretch of the dial string per call, a wait
// character or a run of digits. FALSE means the end of the string, marked by KL_DSP_OP_DIAL_DONE,
// or else a missing target or a refused send.
BOOLEAN KlCmd_StartDial_Locked(PKL_CONFIG_INFO ctx, ULONG channel) {
  KL_DSP_TARGET m;
  if (!KlCmd_Target(ctx, channel, &m)) return FALSE;
  PKL_CHANNEL_EXT ext = KlChn(ctx, channel);
  KL_OPERATION_BLOCK& op = ext->op;
  // Capped at the buffer size so that a larger dialLen cannot lead the reads past its end.
  ULONG length = op.dialLen < sizeof(ext->dialBuffer) ? op.dialLen : ULONG(sizeof(ext->dialBuffer));
  if (op.dialPos >= length) {
    op.dspOp = KL_DSP_OP_DIAL_DONE;
    return FALSE;
  }
  const UCHAR* next = ext->dialBuffer + op.dialPos;
  ULONG remaining = length - op.dialPos;
  if (ctx->dialWaitSwitch) {
    // A wait character is consumed without a dial command; the channel turns to monitoring
    // instead. With the switch off, these characters are dialled like the others.
    if (IsWaitCharacter(next[0])) {
      op.dialWait = next[0];
      op.dspOp = KL_DSP_OP_DIAL_WAIT;
      op.dialPos = USHORT(op.dialPos + 1);
      KlHw_ResetTimer(ctx, channel);
      op.cpmMode = KLDSP_CPM_MONITOR;
      KlCpm_UpdateCPMmode_Locked(ctx, channel);
      return TRUE;
    }
    // The chunk ends before the next wait character.
    for (ULONG i = 1; i < remaining; ++i) {
      // With "12W34" successive calls dial 12, handle the wait W and then dial 34.
      if (IsWaitCharacter(next[i])) {
        remaining = i;
        break;
      }
    }
  }
  // One character per word in the 56-word command data area.
  ULONG chunk = remaining < hapi::kCommandDataWords ? remaining : ULONG(hapi::kCommandDataWords);
  op.cpmMode = KLDSP_CPM_NONE;
  KlCpm_UpdateCPMmode_Locked(ctx, channel);
  op.dspOp = KL_DSP_OP_DIAL_CHUNK;
  USHORT digits[hapi::kCommandDataWords];
  for (ULONG i = 0; i < chunk; ++i) digits[i] = next[i];
  if (!KlCmd_TargetTblSent(ctx, m, hapi::HAPI_DIAL, USHORT(chunk), KL_CMD_TABLE_ADDRESS, digits, chunk)) return FALSE;
  // Moved on after a successful send, so a refused chunk is still the next one to dial.
  op.dialPos = USHORT(op.dialPos + chunk);
  return TRUE;
}

BOOLEAN KlCmd_SendStop(PKL_CONFIG_INFO ctx, ULONG channel, UCHAR flag) {
  if (!KlCmd_ValidChannel(ctx, channel)) return FALSE;
  PKL_CHANNEL_EXT ext = KlChn(ctx, channel);
  USHORT code = 0;
  // Inverts bit 0 of the caller's flag: 0 is sent as 1 and 1 as 0. A record stop replaces it with
  // 1 below.
  USHORT p1 = USHORT((flag ^ 1) & 0xFF);
  switch (ext->status.state) {
    case CHST_REC_BUF:
    case CHST_REC_FILE:
    case CHST_REC_FILE_WAIT:
    case CHST_REC_BUF_WAIT:
    case CHST_REC_STREAM:
    case CHST_REC_STREAM_WAIT:
      // The state alone does not decide here: with function code 2 a channel in a record state
      // gets the tone stop, which keeps the caller's flag.
      if (ext->status.funcCode == 2) {
        code = hapi::HAPI_TONE_STOP;
      } else {
        code = hapi::HAPI_RECORD_STOP;
        p1 = 1;
      }
      break;
    case CHST_PLAY_TONE:
      code = hapi::HAPI_TONE_STOP;
      break;
    case CHST_PLAY_BUF:
    case CHST_PLAY_FILE:
    case CHST_PLAY_INDEX:
    case CHST_PLAY_STREAM:
      code = hapi::HAPI_PLAY_STOP;
      break;
    case CHST_DIAL:
    case CHST_CALL:
      // Returns directly, so a dial stop sets no pending stop and does not reset the command
      // timer, unlike the other stops.
      return KlCmd_HAPICMDSent(ctx, channel, hapi::HAPI_DIAL_STOP, p1, 0);
    default:
      return FALSE;
  }
  if (!KlCmd_HAPICMDSent(ctx, channel, code, p1, 0)) return FALSE;
  KlSetPendingOp(ctx, channel, kPendingStop);
  KlHw_ResetCommandTimer(ctx, channel);
  return TRUE;
}
