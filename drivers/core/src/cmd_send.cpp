// DSP command layer: commands and tables to a channel's DSP, broadcasts to
// every DSP-local channel of a board, and register reads with their reply.
#include <cstring>

#include <hapi/hapi.h>

#include "klcore/kl_cmd.h"
#include "klcore/kl_hw.h"
#include "klcore/kl_lock.h"
#include "kldsp/kldsp_status.h"

namespace {

constexpr USHORT kBroadcastLocals = 4;
constexpr LONGLONG kReplyWait100ns = -2000000;  // 200 ms, relative

USHORT BoardDsps(PKL_CONFIG_INFO ctx) { return ctx->channels > 4 ? 2 : 1; }

// A read issued from the dispatcher runs under the ISR lock it holds.
VOID Await(PKL_CONFIG_INFO ctx, USHORT code, ULONG channel) {
  auto lock = KlIsrLock::UnlessDispatching(ctx);
  KeClearEvent(&KlChanRec(ctx, channel)->replyEvent);
  ctx->mailbox.awaitedCode = code;
  ctx->mailbox.awaitedChannel = USHORT(channel);
}

// Ends the wait for a reply; TRUE when the dispatcher delivered it. The
// table is copied under the same lock, before any later reply can land.
BOOLEAN EndAwait(PKL_CONFIG_INFO ctx, USHORT code, BOOLEAN signalled, const USHORT* table, PUSHORT destination,
                 ULONG words) {
  auto lock = KlIsrLock::UnlessDispatching(ctx);
  BOOLEAN delivered = signalled || ctx->mailbox.awaitedCode != code;
  ctx->mailbox.awaitedCode = 0;
  if (delivered && destination != NULL && words != 0) std::memcpy(destination, table, words * sizeof(USHORT));
  return delivered;
}

NTSTATUS RegisterRead(PKL_CONFIG_INFO ctx, ULONG channel, USHORT code, USHORT noWait, USHORT p1, const USHORT* table,
                      PUSHORT destination, ULONG words) {
  KL_DSP_TARGET target;
  if (!KlCmd_Target(ctx, channel, &target) || ctx->mailbox.access == NULL) return NTSTATUS(KL_RET_CMDBIT_IS_SET);
  // Reads of a board run one at a time: their replies share the board's
  // tables. Only callers at passive level may wait.
  BOOLEAN canWait = KeGetCurrentIrql() < DISPATCH_LEVEL;
  if (!canWait && noWait == 0) return NTSTATUS(KL_RET_INTERRUPT_FAILED);
  if (canWait) KeWaitForSingleObject(&ctx->mailbox.readGate, Executive, KernelMode, FALSE, NULL);

  Await(ctx, code, channel);
  // A reply waited for comes through the interrupt, not at the scheduler's next pass.
  if (noWait == 0) KlHw_EndPolling(ctx);
  NTSTATUS status = STATUS_SUCCESS;
  if (!KlCmd_TargetCmdSent(ctx, target, code, p1, 0)) {
    EndAwait(ctx, code, FALSE, NULL, NULL, 0);
    status = NTSTATUS(KL_RET_CMDBIT_IS_SET);
  } else if (noWait == 0) {
    LARGE_INTEGER timeout;
    timeout.QuadPart = kReplyWait100ns;
    NTSTATUS wait = KeWaitForSingleObject(&KlChanRec(ctx, channel)->replyEvent, Executive, KernelMode, FALSE, &timeout);
    if (!EndAwait(ctx, code, wait == STATUS_SUCCESS, table, destination, words))
      status = NTSTATUS(KL_RET_INTERRUPT_FAILED);
  }
  if (canWait) KeReleaseSemaphore(&ctx->mailbox.readGate, IO_NO_INCREMENT, 1, FALSE);
  return status;
}

// A family that maps channels itself takes its broadcasts channel by
// channel, each to the DSP that serves it; every voice channel is tried,
// and the broadcast is taken when every command was.
BOOLEAN PerChannelBroadcast(PKL_CONFIG_INFO ctx) {
  return ctx->mailbox.access != NULL && ctx->mailbox.access->channelSite != NULL;
}

}  // namespace

BOOLEAN KlCmd_TargetCmdSent(PKL_CONFIG_INFO ctx, KL_DSP_TARGET target, USHORT code, USHORT p1, USHORT p2) {
  USHORT command[hapi::kWords] = {code, target.local, 0, p1, p2};
  return KlHw_SendCommand(ctx, command, target.dsp);
}

BOOLEAN KlCmd_TargetCmdTaken(PKL_CONFIG_INFO ctx, KL_DSP_TARGET target, USHORT code, USHORT p1, USHORT p2) {
  return KlCmd_TargetCmdSent(ctx, target, code, p1, p2) && KlHw_CommandTaken(ctx, target.dsp);
}

BOOLEAN KlCmd_TargetTblSent(PKL_CONFIG_INFO ctx, KL_DSP_TARGET target, USHORT code, USHORT p1, USHORT p2,
                            const USHORT* table, ULONG words) {
  USHORT command[hapi::kWords] = {code, target.local, 0, p1, p2};
  return KlHw_SendTableCommand(ctx, table, words, command, target.dsp);
}

BOOLEAN KlCmd_HAPICMDSent(PKL_CONFIG_INFO ctx, ULONG channel, USHORT code, USHORT p1, USHORT p2) {
  KL_DSP_TARGET target;
  return KlCmd_Target(ctx, channel, &target) && KlCmd_TargetCmdSent(ctx, target, code, p1, p2);
}

BOOLEAN KlCmd_HAPITBLSent(PKL_CONFIG_INFO ctx, ULONG channel, USHORT code, USHORT n, const USHORT* table) {
  KL_DSP_TARGET target;
  return KlCmd_Target(ctx, channel, &target) &&
         KlCmd_TargetTblSent(ctx, target, code, n, KL_CMD_TABLE_ADDRESS, table, n);
}

BOOLEAN KlCmd_RegistersCmdSent(PKL_CONFIG_INFO ctx, USHORT code, USHORT p1, USHORT p2) {
  if (PerChannelBroadcast(ctx)) {
    BOOLEAN all = TRUE;
    for (ULONG ch = 0; ch < ctx->channels; ++ch) all = KlCmd_HAPICMDSent(ctx, ch, code, p1, p2) && all;
    return all;
  }
  for (USHORT unit = 0; unit < ctx->boardChannels; ++unit) {
    for (USHORT dsp = 1; dsp <= BoardDsps(ctx); ++dsp) {
      for (USHORT local = 0; local < kBroadcastLocals; ++local) {
        if (!KlCmd_TargetCmdSent(ctx, {dsp, local}, code, p1, p2)) return FALSE;
      }
    }
  }
  return TRUE;
}

// Each command of the broadcast carries its own copy of the table, so no
// other sender's table can come between the table and its command.
BOOLEAN KlCmd_InitCmdBufSent(PKL_CONFIG_INFO ctx, USHORT code, USHORT n, USHORT p2, const USHORT* table) {
  if (n > hapi::kCommandDataWords) return FALSE;
  if (PerChannelBroadcast(ctx)) {
    BOOLEAN all = TRUE;
    for (ULONG ch = 0; ch < ctx->channels; ++ch) {
      KL_DSP_TARGET target;
      all = KlCmd_Target(ctx, ch, &target) && KlCmd_TargetTblSent(ctx, target, code, n, p2, table, n) && all;
    }
    return all;
  }
  for (USHORT unit = 0; unit < ctx->boardChannels; ++unit) {
    for (USHORT dsp = 1; dsp <= BoardDsps(ctx); ++dsp) {
      for (USHORT local = 0; local < kBroadcastLocals; ++local) {
        if (!KlCmd_TargetTblSent(ctx, {dsp, local}, code, n, p2, table, n)) return FALSE;
      }
    }
  }
  return TRUE;
}

NTSTATUS KlCmd_GetHAPIregs(PKL_CONFIG_INFO ctx, ULONG channel, USHORT code, USHORT noWait, USHORT p1) {
  return RegisterRead(ctx, channel, code, noWait, p1, NULL, NULL, 0);
}

NTSTATUS KlCmd_ReadHAPIregs(PKL_CONFIG_INFO ctx, ULONG channel, USHORT code, USHORT p1, const USHORT* table,
                            PUSHORT destination, ULONG words) {
  return RegisterRead(ctx, channel, code, 0, p1, table, destination, words);
}
