// System start and stop, channel stop, hook and wink.
#include <cstring>

#include <hapi/hapi.h>

#include "klcore/kl_api.h"
#include "klcore/kl_chan_stops.h"
#include "klcore/kl_cmd.h"
#include "klcore/kl_config.h"
#include "klcore/kl_cpm_mode.h"
#include "klcore/kl_hw.h"
#include "klcore/kl_lock.h"
#include "klcore/kl_mux.h"
#include "klcore/kl_queue.h"
#include "klcore/kl_start_tables.h"
#include "klcore/kl_status.h"
#include "klcore/kl_term.h"
#include "kldsp/kldsp_events.h"
#include "kldsp/kldsp_status.h"

namespace {

constexpr USHORT kDialWaitMs = 4000;  // a call string's wait for dial tone

constexpr USHORT kCodeDetectors = hapi::HAPI_TONE_DETECT_SETUP;
constexpr USHORT kCodeBoardOption = hapi::HAPI_BOARD_PARAM;
constexpr USHORT kCodeMediaParam = hapi::HAPI_MEDIA_PARAM;
constexpr USHORT kCodeCodecGain = hapi::HAPI_CODEC_GAIN;
constexpr USHORT kCodePhoneSide = hapi::HAPI_PHONE_SIDE;
constexpr USHORT kCodeDtmf = hapi::HAPI_DTMF_DETECT;
constexpr USHORT kCodeActivity = hapi::HAPI_ACT_DETECT;
constexpr USHORT kCodeCallerId = hapi::HAPI_CALLERID_DETECT;

constexpr UCHAR kDspOpWink = 7;
constexpr USHORT kAliasBase = 128;
constexpr USHORT kTdmGainStep = USHORT(-6);

constexpr USHORT kAlertFrequency = 1400;
constexpr SHORT kAlertLevel = -25;
constexpr USHORT kAlertDuration = 200;
constexpr ULONG kAlertInterval = 15000;

// Boards of type codes 32-36 take the TDM gain step on their channels.
bool GainBoard(USHORT type) { return type >= 0x20 && type <= 0x24; }

bool DetectorBoard(const KL_CONFIG_INFO* ctx) {
  switch (ctx->boardType) {
    case '3':
    case '5':
    case '4':
    case '6':
    case 'A':
    case 0x40:
      return true;
    default:
      return false;
  }
}

BOOLEAN Mapped(PKL_CONFIG_INFO ctx, ULONG channel) {
  USHORT index, board;
  return KlCmd_GetChannel(ctx, channel, &index, &board);
}

// The channel's termination block cleared, its last word the line-status word.
VOID ClearTermBlock(PKL_CHANNEL_EXT ext) {
  std::memset(&ext->term, 0, sizeof ext->term);
  ext->term.TermMask = ext->op.lineStatusWord;
}

VOID ResetOperation(PKL_CONFIG_INFO ctx, ULONG channel) {
  KlIsrLock lock(ctx);
  KlTerm_ResetState_Locked(ctx, channel, 0, 0);
}

// A hook or wink command the DSP did not take leaves the channel idle.
NTSTATUS CommandLost(PKL_CONFIG_INFO ctx, ULONG channel) {
  PKL_CHANNEL_EXT ext = KlChn(ctx, channel);
  {
    KlIsrLock lock(ctx);
    ext->status.state = CHST_IDLE;
    ext->status.funcCode = 0;
    ext->op.dspOp = 0;
  }
  KlSetPendingOp(ctx, channel, 0);
  return NTSTATUS(KL_RET_CMDBIT_IS_SET);
}

// Start-up steps: each is TRUE when every command of it was taken.
class StartSteps {
 public:
  explicit StartSteps(PKL_CONFIG_INFO ctx) : ctx_(ctx) {}

  BOOLEAN Send(ULONG channel, USHORT code, USHORT p1, USHORT p2) {
    return ok_ = KlCmd_HAPICMDSent(ctx_, channel, code, p1, p2) && ok_;
  }
  BOOLEAN Table(ULONG channel, USHORT code, USHORT n, const USHORT* table) {
    return ok_ = KlCmd_HAPITBLSent(ctx_, channel, code, n, table) && ok_;
  }
  BOOLEAN ok() const { return ok_; }

 private:
  PKL_CONFIG_INFO ctx_;
  BOOLEAN ok_ = TRUE;
};

// Clears the started flag of a failed start and masks the board interrupt;
// sysStarted stays set, so that the board set-up runs the system stop.
NTSTATUS StartFailed(PKL_CONFIG_INFO ctx, NTSTATUS status) {
  ctx->started = 0;
  KlHw_Disable_KLDSP_Interrupts(ctx);
  return status;
}

// The media parameter and the board-wide tables to every DSP: line
// interface, codec (and the board-level channel's), tone generator, DTMF and
// activity detector. FALSE when one was not taken.
BOOLEAN SendBoardTables(PKL_CONFIG_INFO ctx) {
  const KL_CFG_VALUES& c = ctx->cfg;
  if (c.mediaParam != 255 && !KlCmd_RegistersCmdSent(ctx, kCodeMediaParam, hapi::HAPI_PLAY_DATA, c.mediaParam))
    return FALSE;
  if (!KlCmd_InitCmdBufSent(ctx, hapi::HAPI_LINE_REGS_SET, hapi::kLineRegsWords, KL_CMD_TABLE_ADDRESS, ctx->pstnRegs))
    return FALSE;
  if (!KlCmd_InitCmdBufSent(ctx, hapi::HAPI_CODEC_REGS_SET, hapi::kCodecRegsWords, KL_CMD_TABLE_ADDRESS,
                            ctx->codecTable))
    return FALSE;
  // The board-level channel's codec takes the first three words.
  if (!KlCmd_HAPITBLSent(ctx, ctx->channels, hapi::HAPI_CODEC2_REGS_SET, 3, ctx->codecTable)) return FALSE;
  ctx->genTable[0] = c.genWord0;
  ctx->genTable[1] = c.genWord1;
  ctx->genTable[2] = 7300;
  ctx->genTable[3] = 9190;
  if (!KlCmd_InitCmdBufSent(ctx, hapi::HAPI_GEN_REGS_SET, hapi::kGenRegsWords, KL_CMD_TABLE_ADDRESS, ctx->genTable))
    return FALSE;
  const USHORT dtmf[2] = {c.dtmfWord0, 1};
  if (!KlCmd_InitCmdBufSent(ctx, hapi::HAPI_DTMF_REGS_SET, hapi::kDtmfRegsWords, KL_CMD_TABLE_ADDRESS, dtmf))
    return FALSE;
  ctx->dtmfRegs[0] = c.dtmfWord0;
  ctx->dtmfRegs[1] = 2;
  return KlCmd_InitCmdBufSent(ctx, hapi::HAPI_ACT_REGS_SET, hapi::kActRegsWords, KL_CMD_TABLE_ADDRESS, ctx->actdTable);
}

// The line type of the channels a board type has on its phone side: 1 for
// stations, 2 for "PT" lines; the others keep 0.
VOID AssignLineTypes(PKL_CONFIG_INFO ctx) {
  ULONG first = 0, end = 0;
  UCHAR type = 0;
  switch (ctx->boardType) {
    case 'F':
      first = 0;
      end = 4;
      type = 2;
      break;
    case 'G':
      first = 0;
      end = 8;
      type = 2;
      break;
    case '5':
      first = 4;
      end = 8;
      type = 1;
      break;
    case '4':
      first = 0;
      end = 6;
      type = 1;
      break;
    case '3':
      first = 0;
      end = 1;
      type = 1;
      break;
    case '6':
      first = 0;
      end = 8;
      type = 1;
      break;
    case 'A':
      first = 6;
      end = 8;
      type = 1;
      break;
    default:
      break;
  }
  for (ULONG ch = first; ch < end && ch < ctx->channels; ++ch) KlChn(ctx, ch)->op.lineType = type;
}

}  // namespace

VOID KlApi_InitPstnDefaults(PKL_CONFIG_INFO ctx) {
  const KL_CFG_VALUES& c = ctx->cfg;
  USHORT* r = ctx->pstnRegs;
  r[0] = KlCfg_LineByte(ctx, 0);
  r[1] = USHORT(KlCfg_LineWord(ctx, 1) * 10);
  r[2] = c.winkDelay;
  r[3] = c.winkTime;
  r[4] = ',';
  r[5] = USHORT(KlCfg_LineWord(ctx, 3) * 10);
  r[6] = c.pulseOn;
  r[7] = c.pulseOff;
  r[8] = USHORT(KlCfg_LineWord(ctx, 13) * 10);
  const USHORT deglitch = KlCfg_LineWord(ctx, 34);
  r[9] = c.loopDeglitch ? c.loopDeglitch : (deglitch == 0xFFFF ? USHORT(50) : USHORT(deglitch * 10));
  r[10] = c.loopDelay;
  r[11] = c.ringOnTime;
  r[12] = c.ringOffTime;
  r[13] = USHORT(KlCfg_LineWord(ctx, 23) * 100);
  r[14] = c.ringCount;
  r[15] = c.ringTrigger == -1 ? USHORT(KlCfg_LineByte(ctx, 40)) : USHORT(SHORT(c.ringTrigger));
  r[16] = 0;
  r[17] = c.cpmStartDelay;
  r[18] = c.offhookDelay;
}

VOID KlApi_InitPxdDefaults(PKL_CONFIG_INFO ctx) {
  const KL_CFG_VALUES& c = ctx->cfg;
  auto gain = [](LONG v) { return v >= -70 && v <= 24 ? USHORT(SHORT(v)) : USHORT(0); };
  ctx->codecTable[0] = c.compandSelector;
  ctx->codecTable[1] = gain(c.codecGain1);
  ctx->codecTable[2] = gain(c.codecGain2);
  ctx->codecTable[3] = c.codecByte == 255 ? 0 : c.codecByte;
  ctx->codecTable[4] = 0;
}

VOID KlApi_InitActdDefaults(PKL_CONFIG_INFO ctx) {
  const KL_CFG_VALUES& c = ctx->cfg;
  USHORT* a = ctx->actdTable;
  a[0] = c.actThreshLo;
  a[1] = c.actMinSilence;
  a[2] = 60000;
  a[3] = c.actThreshHi;
  a[4] = c.actMinNoise;
  a[5] = 60000;
}

VOID KlApi_InitChannelDefaults(PKL_CONFIG_INFO ctx, ULONG channel) {
  PKL_CHANNEL_EXT ext = KlChn(ctx, channel);
  const KL_CFG_VALUES& c = ctx->cfg;
  // The board's interrupts are live: the dispatcher sees the blocks either
  // before the clearing or with their defaults, never half-cleared.
  KlIsrLock lock(ctx);
  std::memset(&ext->op, 0, sizeof ext->op);
  std::memset(&ext->status, 0, sizeof ext->status);
  std::memset(&ext->term, 0, sizeof ext->term);
  std::memset(ext->toneState, 0, sizeof ext->toneState);
  ext->digitBuffer[0] = 0;
  KL_OPERATION_BLOCK& op = ext->op;
  ext->status.lineStatus = 184;
  ext->status.digitEnable = 1;
  ext->status.eventMask = KLDSP_EVMASK_DEFAULT;
  op.lineStatusWord = 0xFF01;
  ext->term.TermMask = op.lineStatusWord;
  // Requests without a termination mask of their own (call strings among
  // them) end on what the channel's term block names by default: loop drop,
  // busy, connect, no answer and intercept.
  op.defTermMask = op.lineStatusWord;
  op.value37 = 37;
  op.maxSigTime = c.maxSigTime;
  op.maxSilTime = c.maxSilTime;
  op.cpmTimeout = c.cpmTimeout;
  op.detectorFlag = 1;
  op.defCpmMode = c.defCpmMode;
  op.limit60000 = 60000;
  op.chanLimit = 4000;
  op.dialWaitLimit = kDialWaitMs;
  // Codec volume and TDM gain from the configured codec gains.
  op.gain = 0;
  op.volume = 0;
  if (c.codecGain2 >= -70 && c.codecGain2 <= 24) op.gain = CHAR(c.codecGain2);
  if (c.codecGain1 >= -70 && c.codecGain1 <= 24) op.volume = CHAR(c.codecGain1);
  op.winkDelay = c.winkDelay;
  op.winkTime = c.winkTime;
  op.dialPauseChar = ',';
  op.flashChar = KlCfg_LineByte(ctx, 0);
  KlQueue_DataBuf_Reset(ctx, channel);
}

VOID KlApi_InitRecordStartValues(PKL_CONFIG_INFO ctx, ULONG channel) {
  PKL_CHANNEL_EXT ext = KlChn(ctx, channel);
  // The alert tone of records: 1400 Hz at -25 dB for 200 ms every 15 s.
  ext->op.alertFreq = kAlertFrequency;
  ext->op.alertLevel = kAlertLevel;
  ext->op.alertState[0] = ext->op.alertState[1] = 0;
  ext->op.alertDuration = kAlertDuration;
  ext->op.alertInterval = kAlertInterval;
  ext->op.preTriggerTime = 0;
  ext->recordStartTime = 0;
}

VOID KlApi_InitBuiltInTables(PKL_CONFIG_INFO ctx) {
  KlStart_FillZrqlTones(ctx->zrqlTones);
  KlStart_FillWaveHeaders(ctx->waveHeaders);
  std::memcpy(ctx->toneGenDefault, kKlToneGeneratorDefault, sizeof ctx->toneGenDefault);
}

NTSTATUS KlApi_SysStart(PKL_CONFIG_INFO ctx) {
  if (!ctx->chn || !ctx->chanExt) return STATUS_INSUFFICIENT_RESOURCES;
  // The board counts as not started until the end; the clock pulse is
  // reset and the DSP interrupts enabled, so the commands below are answered.
  ctx->started = 0;
  ctx->boardError = 0;
  ctx->boardWord[0] = 0;
  ctx->commandTimeouts = 0;
  KlSetGlobalMode(ctx, 0);
  ctx->version = 0x202;
  ctx->sysStarted = 1;
  KlHw_ResetClockPulse(ctx);
  NTSTATUS status = KlHw_Enable_KLDSP_Interrupts(ctx);
  if (!NT_SUCCESS(status)) return StartFailed(ctx, status);

  // The built-in tone and wave tables, the configured defaults, and every
  // channel's user-tone slots empty.
  KlApi_InitBuiltInTables(ctx);
  KlCfg_SetDefaults(ctx);
  for (ULONG ch = 0; ch < ctx->channels; ++ch) {
    for (KL_USRTONE_SLOT& slot : KlChn(ctx, ch)->usrTones) slot.toneId = KL_TONE_SLOT_EMPTY;
  }

  // The DSPs forget their user tones, then the parameter key's values and
  // call-progress tones are read; the start fails when the DSPs do not
  // take the command or a value cannot be read.
  const NTSTATUS malfunction = KlStatus(KLC_MALFUNCTION);
  if (!KlCmd_RegistersCmdSent(ctx, hapi::HAPI_CPM_TONE_RESET, KL_USRTONE_FIRST_SLOT, KL_USRTONE_RECORDS))
    return StartFailed(ctx, malfunction);
  status = KlCfg_ReadConfigParams(ctx);
  if (!NT_SUCCESS(status)) return StartFailed(ctx, status);

  // The firmware's start mode, and the board option the hardware flags ask for.
  StartSteps steps(ctx);
  steps.Send(0, hapi::HAPI_START_MODE, 1, 0);
  if (ctx->hardwParams.boardFlags & 0x10) steps.Send(0, kCodeBoardOption, 1, 1);

  // Every channel record's defaults with its operation reset, and the
  // line-interface, codec, activity-detector and switch tables' defaults.
  for (ULONG ch = 0; ch < KlChannelCount(ctx); ++ch) {
    KlApi_InitChannelDefaults(ctx, ch);
    ResetOperation(ctx, ch);
  }
  KlApi_InitPstnDefaults(ctx);
  KlApi_InitPxdDefaults(ctx);
  KlApi_InitActdDefaults(ctx);
  KlMux_InitSwitch(ctx);

  // Each voice channel's tone detectors set up, the tables sent to the
  // board, and the TDM gain step on the boards that take it.
  for (ULONG ch = 0; ch < ctx->channels; ++ch) steps.Send(ch, kCodeDetectors, 13, 30);
  if (!steps.ok() || !SendBoardTables(ctx)) return StartFailed(ctx, malfunction);
  for (ULONG ch = 0; ch < ctx->channels; ++ch) {
    USHORT board;
    if (KlCmd_GetBoard(ctx, ch, &board) && GainBoard(ctx->boardType)) steps.Send(ch, kCodeCodecGain, 2, kTdmGainStep);
  }

  // Empty event, wave and digit queues and the record start values of every
  // channel record.
  for (ULONG ch = 0; ch < KlChannelCount(ctx); ++ch) {
    KlQueue_InitEventQueue(ctx, ch);
    WaveQueue_InitEventQueue(ctx, ch);
    KlQueue_ResetDtmfQueue(ctx, ch);
    KlApi_InitRecordStartValues(ctx, ch);
  }

  // Each voice channel's line type (a station gets the phone-side
  // command), then its detectors, caller ID by its option and line type,
  // and the codec table of a "PT" line.
  AssignLineTypes(ctx);
  for (ULONG ch = 0; ch < ctx->channels; ++ch) {
    if (KlChn(ctx, ch)->op.lineType == 1) steps.Send(ch, kCodePhoneSide, 1, 0);
  }
  for (ULONG ch = 0; ch < ctx->channels; ++ch) {
    const UCHAR lineType = KlChn(ctx, ch)->op.lineType;
    if (KlCmd_GetOptions(ctx, ch, 1, hapi::OPT_A_DETECTORS_KEPT) || DetectorBoard(ctx)) {
      steps.Send(ch, kCodeDtmf, 1, 0);
      steps.Send(ch, kCodeActivity, 1, 0);
      steps.Send(ch, hapi::HAPI_CPM_TONE, 1, 0);
    }
    const bool callerId = KlCmd_GetOptions(ctx, ch, 1, hapi::OPT_A_CALLER_ID) && (lineType == 0 || lineType == 2);
    steps.Send(ch, kCodeCallerId, callerId ? 1 : 0, 0);
    if (lineType == 2) {
      ctx->codecTable[3] = 0;
      ctx->codecTable[4] = 0;
      steps.Table(ch, hapi::HAPI_CODEC_REGS_SET, hapi::kCodecRegsWords, ctx->codecTable);
    }
  }
  if (!steps.ok()) return StartFailed(ctx, malfunction);
  return STATUS_SUCCESS;
}

NTSTATUS KlApi_SysStop(PKL_CONFIG_INFO ctx) {
  if (ctx->chn) {
    for (ULONG ch = 0; ch < KlChannelCount(ctx); ++ch) {
      KlQueue_CloseEventQueue(ctx, ch);
      WaveQueue_CloseEventQueue(ctx, ch);
    }
  }
  ctx->started = 0;
  KlHw_Disable_KLDSP_Interrupts(ctx);
  return STATUS_SUCCESS;
}

NTSTATUS KlApi_ChanStop(PKL_CONFIG_INFO ctx, ULONG channel) {
  const KL_ENGINE_FORM* form = KlForm(ctx);
  if (form->stopTakesAliases) {
    if (channel >= kAliasBase) channel = ctx->channels + (channel - kAliasBase);
    if (!Mapped(ctx, channel)) return KlStatus(KLC_INVALID_CHANNEL);
  } else if (channel >= KlChannelCount(ctx)) {
    return KlStatus(KLC_INVALID_CHANNEL);  // the callers checked it; nothing runs past the records
  }
  PKL_CHANNEL_EXT ext = KlChn(ctx, channel);
  // The state is read and acted on under one hold of the ISR lock: an
  // operation that ends meanwhile is never stopped a second time.
  KlIsrLock lock(ctx);
  const UCHAR state = ext->status.state;
  if (state != CHST_WINK) {
    ext->term.CpmMode = 0;
    ext->op.cpmMode = ext->op.defCpmMode;
    KlCpm_UpdateCPMmode_Locked(ctx, channel);
    if (state == CHST_IDLE) {
      KlQueue_PutEvent(ctx, channel, EVT_STOP, 0, 0);
      ext->status.lastTerm = EVT_STOP;
    } else {
      KlTerm_Terminate_Locked(ctx, channel, EVT_STOP, 0);
    }
  }
  lock.Unlock();
  if (state != CHST_WINK) KlChan_StopWaits(ctx, channel);
  return STATUS_SUCCESS;
}

namespace {

// The detectors, caller ID and gain of a channel going on hook.
VOID OnHookCommands(PKL_CONFIG_INFO ctx, ULONG channel, USHORT boardType) {
  const KL_ENGINE_FORM* form = KlForm(ctx);
  PKL_CHANNEL_EXT ext = KlChn(ctx, channel);
  const UCHAR lineType = ext->op.lineType;
  const bool callerIdOption = KlCmd_GetOptions(ctx, channel, 1, hapi::OPT_A_CALLER_ID);
  const bool callerId = callerIdOption && lineType == 0;
  if (callerId || !form->onHookCallerIdOnly) KlCmd_HAPICMDSent(ctx, channel, kCodeCallerId, callerId ? 1 : 0, 0);
  if (KlCmd_GetOptions(ctx, channel, 1, hapi::OPT_A_DETECTORS_KEPT)) {
    KlCmd_HAPICMDSent(ctx, channel, hapi::HAPI_CPM_TONE, 1, 0);
    if (callerIdOption && form->oldDetectorFirmware != 0 && ctx->firmwareVersion <= form->oldDetectorFirmware)
      KlCmd_HAPICMDSent(ctx, channel, hapi::HAPI_CPM_TONE, 0, 0);
  } else if (!(form->lineType1KeepsDetectors && lineType == 1)) {
    KlCmd_HAPICMDSent(ctx, channel, kCodeActivity, 0, 0);
    KlCmd_HAPICMDSent(ctx, channel, kCodeDtmf, 0, 0);
    KlCmd_HAPICMDSent(ctx, channel, hapi::HAPI_CPM_TONE, 0, 0);
  }
  if (GainBoard(boardType) && (!form->gainBoardsKeepGain || ext->op.gain > CHAR(kTdmGainStep)))
    KlCmd_HAPICMDSent(ctx, channel, kCodeCodecGain, 2, kTdmGainStep);
}

}  // namespace

NTSTATUS KlChan_SetHook(PKL_CONFIG_INFO ctx, ULONG channel, USHORT hookState) {
  if (!Mapped(ctx, channel)) return KlStatus(KLC_INVALID_CHANNEL);
  const KL_ENGINE_FORM* form = KlForm(ctx);
  const USHORT boardType = KlCmd_BoardType(ctx, channel);
  for (USHORT refused : form->hookRefusedTypes)
    if (refused != 0 && boardType == refused) return KlStatus(KLC_NOT_AVAILABLE);
  PKL_CHANNEL_EXT ext = KlChn(ctx, channel);
  const bool onHook = hookState == 1;
  {
    KlIsrLock lock(ctx);
    ClearTermBlock(ext);
    KlTerm_ResetState_Locked(ctx, channel, 0, 0);
    ext->status.state = CHST_HOOK;
    ext->status.funcCode = onHook ? KLDSP_FUNC_ONHOOK : KLDSP_FUNC_OFFHOOK;
    ext->op.cpmMode = onHook ? 0 : ext->op.defCpmMode;
  }

  if (onHook) {
    if (!KlCmd_HAPICMDSent(ctx, channel, hapi::HAPI_HOOK_ON, 0, 0)) return CommandLost(ctx, channel);
    OnHookCommands(ctx, channel, boardType);
  } else {
    KlSetPendingOp(ctx, channel, 1);
    KlHw_ResetCommandTimer(ctx, channel);
    if (!KlCmd_HAPICMDSent(ctx, channel, hapi::HAPI_HOOK_OFF, 0, 0)) return CommandLost(ctx, channel);
    KlCmd_HAPICMDSent(ctx, channel, kCodeActivity, 1, 0);
    KlCmd_HAPICMDSent(ctx, channel, kCodeDtmf, 1, 0);
    KlCmd_HAPICMDSent(ctx, channel, hapi::HAPI_CPM_TONE, 1, 0);
    if (form->gainBoardsKeepGain && GainBoard(boardType))
      KlCmd_HAPICMDSent(ctx, channel, kCodeCodecGain, 2, USHORT(SHORT(ext->op.gain)));
  }
  {
    KlIsrLock lock(ctx);
    KlCpm_UpdateCPMmode_Locked(ctx, channel);
  }
  return STATUS_SUCCESS;
}

NTSTATUS KlApi_DoWink(PKL_CONFIG_INFO ctx, ULONG channel) {
  if (!KlForm(ctx)->winkChecksIdleOnly && !Mapped(ctx, channel)) return KlStatus(KLC_INVALID_CHANNEL);
  if (!KlCmd_ChannelIdle(ctx, channel)) return KlStatus(KLC_BUSY);
  PKL_CHANNEL_EXT ext = KlChn(ctx, channel);
  {
    // The term block is the deferred routine's too.
    KlIsrLock lock(ctx);
    ClearTermBlock(ext);
    KlTerm_ResetState_Locked(ctx, channel, 0, 0);
  }
  {
    KlIsrLock lock(ctx);
    ext->op.cpmMode = 0;
    KlCpm_UpdateCPMmode_Locked(ctx, channel);
    ext->status.state = CHST_WINK;
    ext->status.funcCode = KLDSP_FUNC_WINK;
    // Set before the command: the DSP may answer before the send returns.
    ext->op.dspOp = kDspOpWink;
  }
  if (!KlCmd_HAPICMDSent(ctx, channel, hapi::HAPI_WINK, ext->op.winkDelay, ext->op.winkTime))
    return CommandLost(ctx, channel);
  return STATUS_SUCCESS;
}
