// DSP command layer.
#include <cstring>

#include "klcore/kl_cmd.h"

BOOLEAN KlCmd_ValidChannel(PKL_CONFIG_INFO ctx, ULONG channel) {
  return channel < ULONG(ctx->channels) + ctx->extraChannels;
}

BOOLEAN KlCmd_GetBoard(PKL_CONFIG_INFO ctx, ULONG channel, PUSHORT board) {
  if (KlCmd_ValidChannel(ctx, channel)) {
    *board = 0;
    return TRUE;
  }
  *board = ctx->boardChannels < 2u * ctx->channels ? ctx->boardChannels : 0xFFFF;
  return FALSE;
}

BOOLEAN KlCmd_GetOptions(PKL_CONFIG_INFO ctx, ULONG channel, ULONG which, USHORT mask) {
  return (mask & (which == 0 ? ctx->hardwareWord11 : ctx->hardwareWord10)) != 0;
}

ULONG KlCmd_EnterRWBfunc(PKL_CONFIG_INFO ctx, ULONG channel, const KLDSP_TERM_BLOCK* term, NTSTATUS* status) {
  PKL_CHANNEL_EXT ext = KlChn(ctx, channel);
  std::memcpy(&ext->term, term, sizeof(KLDSP_TERM_BLOCK));
  if (ext->term.TermMask == 0) ext->term.TermMask = ext->op.defTermMask;
  if (status) *status = STATUS_SUCCESS;
  return channel;
}

// Placeholders until the mailbox and command layer are built; nothing is sent.
BOOLEAN KlCmd_HAPICMDSent(PKL_CONFIG_INFO ctx, ULONG channel, USHORT code, USHORT p1, USHORT p2) { return FALSE; }
BOOLEAN KlCmd_HAPITBLSent(PKL_CONFIG_INFO ctx, ULONG channel, USHORT code, USHORT n, const USHORT* table) { return FALSE; }
NTSTATUS KlCmd_GetHAPIregs(PKL_CONFIG_INFO ctx, ULONG channel, USHORT code, USHORT noWait, USHORT p1) { return STATUS_NOT_IMPLEMENTED; }
BOOLEAN StartWavPlay(PKL_CONFIG_INFO ctx, ULONG channel, UCHAR option) { return FALSE; }
BOOLEAN StartWavRec(PKL_CONFIG_INFO ctx, ULONG channel, UCHAR option) { return FALSE; }
BOOLEAN KlCmd_SendStop(PKL_CONFIG_INFO ctx, ULONG channel, UCHAR flag) { return FALSE; }
