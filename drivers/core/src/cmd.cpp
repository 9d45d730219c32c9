// DSP command layer: channel mapping, options and the term block copy.
#include <cstring>

#include "klcore/kl_cmd.h"
#include "klcore/kl_hw.h"

namespace {

constexpr USHORT kNoMapping = 0xFFFF;
constexpr USHORT kBoardLevelIndex = 8;
constexpr USHORT kChannelsPerDsp = 4;
constexpr USHORT kBoardLevelLocal = 4;

// The site of a channel when the board family maps channels itself.
BOOLEAN FamilySite(PKL_CONFIG_INFO ctx, ULONG channel, KL_CHANNEL_SITE* site, BOOLEAN* mapped) {
  const KL_BOARD_ACCESS* access = ctx->mailbox.access;
  if (!access || !access->channelSite) return FALSE;
  *mapped = KlCmd_ValidChannel(ctx, channel) && access->channelSite(ctx, channel, site);
  return TRUE;
}

}  // namespace

BOOLEAN KlCmd_ValidChannel(PKL_CONFIG_INFO ctx, ULONG channel) {
  return channel < ULONG(ctx->channels) + ctx->extraChannels;
}

BOOLEAN KlCmd_XGetChannel(PKL_CONFIG_INFO ctx, ULONG channel, PUSHORT localIndex, PUSHORT board,
                          PUSHORT dspChannel, PUSHORT dsp) {
  KL_CHANNEL_SITE site;
  BOOLEAN mapped;
  if (FamilySite(ctx, channel, &site, &mapped)) {
    if (!mapped) {
      *localIndex = *board = *dspChannel = *dsp = kNoMapping;
      return FALSE;
    }
    *localIndex = site.pairChannel;
    *board = site.board;
    *dspChannel = site.local;
    *dsp = site.dsp;
    return TRUE;
  }
  if (!KlCmd_ValidChannel(ctx, channel) || channel < ctx->channelBase) {
    *localIndex = *board = *dspChannel = *dsp = kNoMapping;
    return FALSE;
  }
  ULONG index = channel - ctx->channelBase;
  *localIndex = USHORT(index);
  *board = 0;
  if (channel >= ctx->channels) {
    *dsp = 1;
    *dspChannel = kBoardLevelLocal;
  } else {
    *dsp = index < kChannelsPerDsp ? 1 : 2;
    *dspChannel = USHORT(index % kChannelsPerDsp);
  }
  return TRUE;
}

BOOLEAN KlCmd_GetChannel(PKL_CONFIG_INFO ctx, ULONG channel, PUSHORT localIndex, PUSHORT board) {
  KL_CHANNEL_SITE site;
  BOOLEAN mapped;
  if (FamilySite(ctx, channel, &site, &mapped)) {
    *localIndex = mapped ? site.boardChannel : kNoMapping;
    *board = mapped ? site.board : kNoMapping;
    return mapped;
  }
  if (channel < ctx->channels) {
    *localIndex = USHORT(channel - ctx->channelBase);
    *board = 0;
    return TRUE;
  }
  if (KlCmd_ValidChannel(ctx, channel)) {
    *localIndex = kBoardLevelIndex;
    *board = 0;
    return TRUE;
  }
  *localIndex = *board = kNoMapping;
  return FALSE;
}

BOOLEAN KlCmd_SGetChannel(PKL_CONFIG_INFO ctx, ULONG channel, PUSHORT localIndex, PUSHORT board) {
  if (channel >= ULONG(ctx->channels) + ctx->boardChannels) {
    *localIndex = *board = kNoMapping;
    return FALSE;
  }
  *localIndex = channel >= ctx->channels ? kBoardLevelIndex : USHORT(channel - ctx->channelBase);
  *board = 0;
  return TRUE;
}

// The DSP of a channel as the mapping table gives it: the board-level
// channel is DSP 1's even when its number lies in DSP 2's range.
UCHAR KlCmd_ch2DSPnum(PKL_CONFIG_INFO ctx, ULONG channel) {
  USHORT index, board, local, dsp;
  if (KlCmd_XGetChannel(ctx, channel, &index, &board, &local, &dsp)) return UCHAR(dsp);
  return channel >= 4 && channel <= 7 ? 2 : 1;
}

USHORT KlCmd_Bc2DSPc(PKL_CONFIG_INFO ctx, ULONG channel) {
  USHORT index, board, local, dsp;
  if (KlCmd_XGetChannel(ctx, channel, &index, &board, &local, &dsp)) return local;
  if (channel >= 8) return kBoardLevelLocal;
  return USHORT(channel >= 4 ? channel - 4 : channel);
}

BOOLEAN KlCmd_GetBoard(PKL_CONFIG_INFO ctx, ULONG channel, PUSHORT board) {
  KL_CHANNEL_SITE site;
  BOOLEAN mapped;
  if (FamilySite(ctx, channel, &site, &mapped)) {
    *board = mapped ? site.board : kNoMapping;
    return mapped;
  }
  if (KlCmd_ValidChannel(ctx, channel)) {
    *board = 0;
    return TRUE;
  }
  *board = ctx->boardChannels < 2u * ctx->channels ? ctx->boardChannels : 0xFFFF;
  return FALSE;
}

BOOLEAN KlCmd_ChannelIdle(PKL_CONFIG_INFO ctx, ULONG channel) {
  if (!KlCmd_ValidChannel(ctx, channel)) return FALSE;
  PKL_CHANNEL_EXT ext = KlChn(ctx, channel);
  KlHw_LockISR(ctx);
  BOOLEAN idle = ext->status.funcCode == 0 && ext->status.state == 0;
  KlHw_UnlockISR(ctx);
  return idle;
}

USHORT KlCmd_BoardType(PKL_CONFIG_INFO ctx, ULONG channel) {
  KL_CHANNEL_SITE site;
  BOOLEAN mapped;
  if (FamilySite(ctx, channel, &site, &mapped)) return mapped ? site.boardType : 0;
  return ctx->boardType;
}

BOOLEAN KlCmd_GetOptions(PKL_CONFIG_INFO ctx, ULONG channel, ULONG which, USHORT mask) {
  KL_CHANNEL_SITE site;
  BOOLEAN mapped;
  if (FamilySite(ctx, channel, &site, &mapped)) return mapped && (mask & site.options[which == 0 ? 0 : 1]) != 0;
  return (mask & (which == 0 ? ctx->hardwareWord11 : ctx->hardwareWord10)) != 0;
}

ULONG KlCmd_EnterRWBfunc(PKL_CONFIG_INFO ctx, ULONG channel, const KLDSP_TERM_BLOCK* term, NTSTATUS* status) {
  PKL_CHANNEL_EXT ext = KlChn(ctx, channel);
  std::memcpy(&ext->term, term, sizeof(KLDSP_TERM_BLOCK));
  if (ext->term.TermMask == 0) ext->term.TermMask = ext->op.defTermMask;
  if (status) *status = STATUS_SUCCESS;
  return channel;
}
