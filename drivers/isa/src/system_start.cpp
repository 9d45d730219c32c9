// System start and stop of the ISA boards: the channel engine's start steps
// taken board by board, each board by the type code it reported at reset.
#include <hapi/hapi.h>
#include <klcore/kl_api.h>
#include <klcore/kl_cmd.h>
#include <klcore/kl_config.h>
#include <klcore/kl_hw.h>
#include <klcore/kl_lock.h>
#include <klcore/kl_mux.h>
#include <klcore/kl_queue.h>
#include <klcore/kl_status.h>
#include <klcore/kl_term.h>

#include "klisa/klisa_config.h"
#include "klisa/klisa_interrupt.h"
#include "klisa/klisa_mailbox.h"
#include "klisa/klisa_ports.h"
#include "klisa/klisa_system_start.h"

namespace {

constexpr USHORT kDetectorSetup = hapi::HAPI_TONE_DETECT_SETUP;
constexpr USHORT kTdmGainStep = USHORT(-6);
constexpr USHORT kOldDetectorFirmware = 0x403;

// Start steps whose commands must all be taken.
class StartSteps {
 public:
  explicit StartSteps(PKL_CONFIG_INFO core) : core_(core) {}
  VOID Send(ULONG channel, USHORT code, USHORT p1, USHORT p2) {
    ok_ = KlCmd_HAPICMDSent(core_, channel, code, p1, p2) && ok_;
  }
  VOID Table(ULONG channel, USHORT code, USHORT n, const USHORT* table) {
    ok_ = KlCmd_HAPITBLSent(core_, channel, code, n, table) && ok_;
  }
  VOID Require(BOOLEAN taken) { ok_ = taken && ok_; }
  BOOLEAN ok() const { return ok_; }

 private:
  PKL_CONFIG_INFO core_;
  BOOLEAN ok_ = TRUE;
};

NTSTATUS StartFailed(PKL_ISA_CONTEXT ctx, NTSTATUS status) {
  KlIsa_SetStarted(ctx, 0);
  KlHw_Disable_KLDSP_Interrupts(ctx);
  return status;
}

// The first command of a board, to DSP 1 of its first unit, whether or not
// the board has channels numbered.
BOOLEAN ToBoard(PKL_ISA_CONTEXT ctx, ULONG board, USHORT code, USHORT p1, USHORT p2) {
  return KlCmd_TargetCmdSent(&ctx->core, {USHORT(KlIsa_Selector(board, 0, 1)), 0}, code, p1, p2);
}

// Each ready board's channels take its board type's line type, and its
// stations the phone-side command; the boards from the first that is not
// ready on are left out.
VOID AssignLineTypes(PKL_ISA_CONTEXT ctx, StartSteps& steps) {
  PKL_CONFIG_INFO core = &ctx->core;
  for (ULONG b = 0; b < ctx->boards; ++b) {
    const KL_ISA_BOARD_ENTRY& e = ctx->board[b];
    if (e.state != KLISA_BOARD_READY) break;
    const KL_ISA_LINE_SETUP setup = KlIsa_LineSetup(KlIsa_BoardType(ctx, b));
    const ULONG count = setup.channels < e.channelCount ? setup.channels : e.channelCount;
    for (ULONG c = 0; c < count; ++c) {
      const ULONG ch = e.firstChannel + c;
      KlChn(core, ch)->op.lineType = setup.lineType;
      if (setup.phoneSide) steps.Send(ch, hapi::HAPI_PHONE_SIDE, 1, 0);
    }
  }
}

// Each voice channel's DTMF, activity and call-progress detectors (on a
// station or by the board option, never on a "PT" line), its caller ID by
// option, board and line type, and the codec table of a "PT" line.
VOID SetUpChannels(PKL_ISA_CONTEXT ctx, StartSteps& steps) {
  PKL_CONFIG_INFO core = &ctx->core;
  const bool oldFirmware = ctx->firmwareVersion0 <= kOldDetectorFirmware;
  for (ULONG ch = 0; ch < core->channels; ++ch) {
    PKL_CHANNEL_EXT ext = KlChn(core, ch);
    ext->op.lineSubtype = 0;
    const UCHAR lineType = ext->op.lineType;
    const bool callerIdOption = KlCmd_GetOptions(core, ch, 1, hapi::OPT_A_CALLER_ID);
    if ((KlCmd_GetOptions(core, ch, 1, hapi::OPT_A_DETECTORS_KEPT) || lineType == 1) && lineType != 2) {
      steps.Send(ch, hapi::HAPI_DTMF_DETECT, 1, 0);
      steps.Send(ch, hapi::HAPI_ACT_DETECT, 1, 0);
      steps.Send(ch, hapi::HAPI_CPM_TONE, 1, 0);
      if (oldFirmware && callerIdOption) steps.Send(ch, hapi::HAPI_CPM_TONE, 0, 0);
    }
    USHORT board;
    KlCmd_GetBoard(core, ch, &board);
    const bool callerId =
        callerIdOption && KlIsa_BoardType(ctx, board) != KLISA_TYPE_BUS_BOARD && (lineType == 0 || lineType == 2);
    steps.Send(ch, hapi::HAPI_CALLERID_DETECT, callerId ? 1 : 0, 0);
    if (lineType == 2) {
      core->codecTable[3] = 0;
      core->codecTable[4] = 0;
      steps.Table(ch, hapi::HAPI_CODEC_REGS_SET, hapi::kCodecRegsWords, core->codecTable);
    }
  }
}

// The media parameter and the tables every DSP takes: line interface,
// codec (and each ready board's board-level codec), tone generator, DTMF and
// activity detector. FALSE when one was not taken.
BOOLEAN SendBoardTables(PKL_ISA_CONTEXT ctx) {
  PKL_CONFIG_INFO core = &ctx->core;
  const KL_CFG_VALUES& c = core->cfg;
  if (c.mediaParam != 255 && !KlCmd_RegistersCmdSent(core, hapi::HAPI_MEDIA_PARAM, hapi::HAPI_PLAY_DATA, c.mediaParam))
    return FALSE;
  if (!KlCmd_InitCmdBufSent(core, hapi::HAPI_LINE_REGS_SET, hapi::kLineRegsWords, KL_CMD_TABLE_ADDRESS, core->pstnRegs))
    return FALSE;
  if (!KlCmd_InitCmdBufSent(core, hapi::HAPI_CODEC_REGS_SET, hapi::kCodecRegsWords, KL_CMD_TABLE_ADDRESS,
                            core->codecTable))
    return FALSE;
  // Each board's board-level codec takes the first three words.
  BOOLEAN ok = TRUE;
  for (ULONG b = 0; b < ctx->boards; ++b) {
    const KL_ISA_BOARD_ENTRY& e = ctx->board[b];
    if (e.state != KLISA_BOARD_READY) break;
    ok = KlCmd_HAPITBLSent(core, e.boardLevelChannel, hapi::HAPI_CODEC2_REGS_SET, 3, core->codecTable) && ok;
  }
  if (!ok) return FALSE;
  core->genTable[0] = c.genWord0;
  core->genTable[1] = c.genWord1;
  core->genTable[2] = 7300;
  core->genTable[3] = 9190;
  if (!KlCmd_InitCmdBufSent(core, hapi::HAPI_GEN_REGS_SET, hapi::kGenRegsWords, KL_CMD_TABLE_ADDRESS, core->genTable))
    return FALSE;
  const USHORT dtmf[2] = {c.dtmfWord0, 1};
  if (!KlCmd_InitCmdBufSent(core, hapi::HAPI_DTMF_REGS_SET, hapi::kDtmfRegsWords, KL_CMD_TABLE_ADDRESS, dtmf))
    return FALSE;
  core->dtmfRegs[0] = c.dtmfWord0;
  core->dtmfRegs[1] = 2;
  return KlCmd_InitCmdBufSent(core, hapi::HAPI_ACT_REGS_SET, hapi::kActRegsWords, KL_CMD_TABLE_ADDRESS,
                              core->actdTable);
}

}  // namespace

BOOLEAN KlIsa_GainBoard(USHORT type) { return type >= 32 && type <= 36; }

KL_ISA_LINE_SETUP KlIsa_LineSetup(USHORT type) {
  switch (type) {
    case 37:
      return {8, 1, TRUE};
    case 38:
      return {16, 3, FALSE};
    case 39:
      return {16, 1, TRUE};
    case 41:
      return {12, 1, TRUE};
    case 69:
      return {4, 1, TRUE};
    case 72:
      return {16, 2, FALSE};
    default:
      return {0, 0, FALSE};
  }
}

NTSTATUS KlApi_SysStart(PKL_ISA_CONTEXT ctx) {
  PKL_CONFIG_INFO core = &ctx->core;
  if (!core->chn || !core->chanExt) return STATUS_INSUFFICIENT_RESOURCES;
  // The boards count as not started until the end; the clock pulse is
  // reset and the interrupt (or the poll timer) enabled, so the commands
  // below are answered.
  KlIsa_SetStarted(ctx, 0);
  core->boardError = 0;
  core->commandTimeouts = 0;
  core->schedChannel = 0;
  KlSetGlobalMode(core, 0);
  core->version = KLISA_VERSION;
  core->sysStarted = 1;
  KlHw_ResetClockPulse(core);
  NTSTATUS status = KlHw_Enable_KLDSP_Interrupts(ctx);
  if (!NT_SUCCESS(status)) return status;

  // The built-in tone and wave tables and the configured defaults.
  KlApi_InitBuiltInTables(core);
  KlCfg_SetDefaults(core);

  // The DSPs forget their user tones and every channel's user-tone slots
  // are empty.
  KlCmd_RegistersCmdSent(core, hapi::HAPI_CPM_TONE_RESET, KL_USRTONE_FIRST_SLOT, KL_USRTONE_RECORDS);
  for (ULONG ch = 0; ch < core->channels; ++ch) {
    for (KL_USRTONE_SLOT& slot : KlChn(core, ch)->usrTones) slot.toneId = KL_TONE_SLOT_EMPTY;
  }
  if (!KlCmd_RegistersCmdSent(core, hapi::HAPI_CPM_TONE_RESET, KL_USRTONE_FIRST_SLOT, KL_USRTONE_RECORDS))
    return StartFailed(ctx, KlStatus(KLC_INVALID_PARAM));

  // The parameter key's values and call-progress tones.
  status = KlCfg_ReadConfigParams(ctx);
  if (!NT_SUCCESS(status)) return StartFailed(ctx, status);

  // The firmware's start mode and board option, as each board's slot flags
  // ask; only a ready board must take them.
  StartSteps steps(core);
  for (ULONG b = 0; b < ctx->boards; ++b) {
    const UCHAR flags = ctx->boardSlotFlags[b];
    const BOOLEAN ready = ctx->board[b].state == KLISA_BOARD_READY;
    if (ready) steps.Require(ToBoard(ctx, b, hapi::HAPI_START_MODE, (flags & KLISA_SLOT_START_3006) ? 1 : 0, 0));
    if (flags & KLISA_SLOT_START_2005) {
      const BOOLEAN taken = ToBoard(ctx, b, hapi::HAPI_BOARD_PARAM, 1, 1);
      if (ready) steps.Require(taken);
    }
  }

  // Empty event, wave and digit queues, then the defaults, operation reset
  // and record start values of every channel record.
  const ULONG records = KlChannelCount(core);
  for (ULONG ch = 0; ch < records; ++ch) {
    KlQueue_InitEventQueue(core, ch);
    WaveQueue_InitEventQueue(core, ch);
    KlQueue_ResetDtmfQueue(core, ch);
  }
  for (ULONG ch = 0; ch < records; ++ch) {
    KlApi_InitChannelDefaults(core, ch);
    {
      KlIsrLock lock(core);
      KlTerm_ResetState_Locked(core, ch, 0, 0);
    }
    KlApi_InitRecordStartValues(core, ch);
  }

  // The line-interface, codec, activity-detector and switch tables'
  // defaults, and each voice channel's tone detectors set up.
  KlApi_InitPstnDefaults(core);
  KlApi_InitPxdDefaults(core);
  KlApi_InitActdDefaults(core);
  KlMux_InitSwitch(core);
  for (ULONG ch = 0; ch < core->channels; ++ch) steps.Send(ch, kDetectorSetup, 13, 30);

  // The media parameter and the board tables sent to every board.
  if (!steps.ok() || !SendBoardTables(ctx)) return StartFailed(ctx, KlStatus(KLC_MALFUNCTION));

  // Each channel's line type by its board (a station gets the phone-side
  // command), its detectors and caller ID, and the TDM gain step on the
  // boards that take it.
  AssignLineTypes(ctx, steps);
  SetUpChannels(ctx, steps);
  for (ULONG ch = 0; ch < core->channels; ++ch) {
    USHORT board;
    if (KlCmd_GetBoard(core, ch, &board) && KlIsa_GainBoard(KlIsa_BoardType(ctx, board)))
      steps.Send(ch, hapi::HAPI_CODEC_GAIN, 2, kTdmGainStep);
  }
  if (!steps.ok()) return StartFailed(ctx, KlStatus(KLC_MALFUNCTION));
  return STATUS_SUCCESS;
}

NTSTATUS KlApi_SysStop(PKL_ISA_CONTEXT ctx) {
  PKL_CONFIG_INFO core = &ctx->core;
  KlHw_Disable_KLDSP_Interrupts(ctx);
  if (core->chn) {
    for (ULONG ch = 0; ch < KlChannelCount(core); ++ch) {
      KlQueue_CloseEventQueue(core, ch);
      WaveQueue_CloseEventQueue(core, ch);
    }
  }
  return STATUS_SUCCESS;
}
