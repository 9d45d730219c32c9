// DSP command layer: channel mapping, options and the term block copy.
#include <cstring>

#include "klcore/kl_cmd.h"
#include "klcore/kl_lock.h"

namespace {

constexpr USHORT kNoMapping = 0xFFFF;
constexpr USHORT kBoardLevelIndex = 8;
constexpr USHORT kChannelsPerDsp = 4;
// DSP-local number of the board-level channel, one past a DSP's voice channels 0 to 3.
constexpr USHORT kBoardLevelLocal = 4;

// The site of a channel when the board family maps channels itself.
BOOLEAN FamilySite(PKL_CONFIG_INFO ctx, ULONG channel, KL_CHANNEL_SITE* site, BOOLEAN* mapped) {
  const KL_BOARD_ACCESS* access = ctx->mailbox.access;
  // FALSE means the family has no map of its own and *mapped is left unwritten, so callers read
  // *mapped only after TRUE and otherwise use the default layout.
  if (!access || !access->channelSite) return FALSE;
  *mapped = KlCmd_ValidChannel(ctx, channel) && access->channelSite(ctx, channel, site);
  return TRUE;
}

}  // namespace

BOOLEAN KlCmd_ValidChannel(PKL_CONFIG_INFO ctx, ULONG channel) {
  // Extra channels are numbered directly after the voice channels: with 8 channels and 1 extra, 0
  // to 8 are valid.
  return channel < ULONG(ctx->channels) + ctx->extraChannels;
}

// Maps a channel to its DSP and DSP-local number, by the family's map or else in blocks of four.
// With 8 channels, 1 extra and base 0, channel 6 gives index 6, DSP 2, local 2, and channel 8
// gives DSP 1, local 4.
BOOLEAN KlCmd_XGetChannel(PKL_CONFIG_INFO ctx, ULONG channel, PUSHORT localIndex, PUSHORT board, PUSHORT dspChannel,
                          PUSHORT dsp) {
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
  // A channel below the base is refused too, since the unsigned subtraction further down would
  // wrap to a huge index.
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

BOOLEAN KlCmd_Target(PKL_CONFIG_INFO ctx, ULONG channel, KL_DSP_TARGET* target) {
  USHORT index, board;
  // On failure both target fields hold 0xFFFF, so the result must be checked before a command is
  // addressed with them.
  return KlCmd_XGetChannel(ctx, channel, &index, &board, &target->local, &target->dsp);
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

// FALSE for a board number past the last one is part of the contract: the board loops below end on
// it.
BOOLEAN KlCmd_BoardLayout(PKL_CONFIG_INFO ctx, ULONG board, PKL_BOARD_LAYOUT layout) {
  const KL_BOARD_ACCESS* access = ctx->mailbox.access;
  if (access && access->boardLayout) return access->boardLayout(ctx, board, layout);
  if (board != 0) return FALSE;
  layout->firstChannel = 0;
  layout->channels = ctx->channels;
  layout->boardLevelChannel = kBoardLevelIndex;
  layout->boardLevelRecord = ctx->channels;
  layout->busRecord = 0;
  return TRUE;
}

// Counts up to the first layout that fails, so boards have to be numbered from 0 without gaps.
ULONG KlCmd_BoardCount(PKL_CONFIG_INFO ctx) {
  KL_BOARD_LAYOUT layout;
  ULONG boards = 0;
  while (KlCmd_BoardLayout(ctx, boards, &layout)) ++boards;
  return boards;
}

BOOLEAN KlCmd_BoardOfRecord(PKL_CONFIG_INFO ctx, USHORT busRecord, PUSHORT board, PKL_BOARD_LAYOUT layout) {
  KL_BOARD_LAYOUT l;
  // The first board with this bus record wins, and neither output is written when none has it.
  for (ULONG b = 0; KlCmd_BoardLayout(ctx, b, &l); ++b) {
    if (l.busRecord != busRecord) continue;
    *board = USHORT(b);
    if (layout) *layout = l;
    return TRUE;
  }
  return FALSE;
}

BOOLEAN KlCmd_BoardChannelRecord(PKL_CONFIG_INFO ctx, USHORT board, USHORT boardChannel, PULONG record) {
  KL_BOARD_LAYOUT l;
  if (!KlCmd_BoardLayout(ctx, board, &l)) return FALSE;
  // Tested before the range check because the board-level number can lie beyond the voice
  // channels: on a default board with 4 of them, 4 to 7 are refused but 8 yields record 4.
  if (boardChannel == l.boardLevelChannel) {
    *record = l.boardLevelRecord;
  } else if (boardChannel < l.channels) {
    *record = ULONG(l.firstChannel) + boardChannel;
  } else {
    return FALSE;
  }
  // The layout can name a board-level record that the configuration does not have; *record is then
  // already written although the result is FALSE.
  return KlCmd_ValidChannel(ctx, *record);
}

BOOLEAN KlCmd_SGetChannel(PKL_CONFIG_INFO ctx, ULONG channel, PUSHORT localIndex, PUSHORT board) {
  const KL_BOARD_ACCESS* access = ctx->mailbox.access;
  // With this routine present its answer is final: a channel it does not place, or whose bus
  // record belongs to no board, fails instead of falling back to the default numbering.
  if (access && access->switchMember) {
    USHORT record, slot;
    if (access->switchMember(ctx, channel, &record, &slot) && KlCmd_BoardOfRecord(ctx, record, board, NULL)) {
      *localIndex = slot;
      return TRUE;
    }
    *localIndex = *board = kNoMapping;
    return FALSE;
  }
  if (channel >= ULONG(ctx->channels) + ctx->boardChannels) {
    *localIndex = *board = kNoMapping;
    return FALSE;
  }
  *localIndex = channel >= ctx->channels ? kBoardLevelIndex : USHORT(channel - ctx->channelBase);
  *board = 0;
  return TRUE;
}

namespace {

// The site of a board's channel; FALSE when the board has no such channel.
BOOLEAN BoardChannelSite(PKL_CONFIG_INFO ctx, USHORT board, USHORT boardChannel, KL_CHANNEL_SITE* site) {
  ULONG record;
  if (!KlCmd_BoardChannelRecord(ctx, board, boardChannel, &record)) return FALSE;
  BOOLEAN mapped;
  if (FamilySite(ctx, record, site, &mapped)) return mapped;
  USHORT index, b;
  if (!KlCmd_XGetChannel(ctx, record, &index, &b, &site->local, &site->dsp)) return FALSE;
  // Without a family map just local, dsp and position are filled; the other fields of the site
  // stay unset and must not be read.
  site->position = 0;
  return TRUE;
}

}  // namespace

UCHAR KlCmd_ch2DSPnum(PKL_CONFIG_INFO ctx, USHORT board, USHORT boardChannel) {
  KL_CHANNEL_SITE site;
  // A missing channel also gives 1, so the result does not show that the channel exists.
  if (!BoardChannelSite(ctx, board, boardChannel, &site)) return 1;
  // Numbers advance by two per position: position 3 adds 6 to the DSP's number within its
  // position.
  return UCHAR(2 * site.position + KL_DSP_NUMBER(site.dsp));
}

USHORT KlCmd_Bc2DSPc(PKL_CONFIG_INFO ctx, USHORT board, USHORT boardChannel) {
  KL_CHANNEL_SITE site;
  return BoardChannelSite(ctx, board, boardChannel, &site) ? site.local : USHORT(kBoardLevelLocal);
}

USHORT KlCmd_Ch2MuxIndex(PKL_CONFIG_INFO ctx, USHORT board, USHORT boardChannel) {
  KL_CHANNEL_SITE site;
  return BoardChannelSite(ctx, board, boardChannel, &site) ? site.position : USHORT(0);
}

BOOLEAN KlCmd_GetBoard(PKL_CONFIG_INFO ctx, ULONG channel, PUSHORT board) {
  KL_CHANNEL_SITE site;
  BOOLEAN mapped;
  if (FamilySite(ctx, channel, &site, &mapped)) {
    // A number past the records but below twice the channels gives the
    // board count.
    *board = mapped ? site.board : channel < 2u * ctx->channels ? USHORT(KlCmd_BoardCount(ctx)) : kNoMapping;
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
  // Both fields are read under one lock so that they belong to the same moment; the answer can be
  // outdated once the lock is released.
  KlIsrLock lock(ctx);
  BOOLEAN idle = ext->status.funcCode == 0 && ext->status.state == 0;
  lock.Unlock();
  return idle;
}

USHORT KlCmd_BoardType(PKL_CONFIG_INFO ctx, ULONG channel) {
  KL_CHANNEL_SITE site;
  BOOLEAN mapped;
  if (FamilySite(ctx, channel, &site, &mapped)) return mapped ? site.boardType : 0;
  // The channel is not checked on this path, so an invalid one gets the board type as well,
  // whereas a family map gives 0.
  return ctx->boardType;
}

BOOLEAN KlCmd_GetOptions(PKL_CONFIG_INFO ctx, ULONG channel, ULONG which, USHORT mask) {
  KL_CHANNEL_SITE site;
  BOOLEAN mapped;
  // One matching bit of the mask is enough, and an unmapped channel has no options.
  if (FamilySite(ctx, channel, &site, &mapped)) return mapped && (mask & site.options[which == 0 ? 0 : 1]) != 0;
  return (mask & (which == 0 ? ctx->hardwareWord11 : ctx->hardwareWord10)) != 0;
}

ULONG KlCmd_EnterRWBfunc(PKL_CONFIG_INFO ctx, ULONG channel, const KLDSP_TERM_BLOCK* term, NTSTATUS* status) {
  PKL_CHANNEL_EXT ext = KlChn(ctx, channel);
  // The deferred routine reads the term block as the DSP reports.
  {
    KlIsrLock lock(ctx);
    std::memcpy(&ext->term, term, sizeof(KLDSP_TERM_BLOCK));
    // An empty mask is replaced by the channel's default before the lock is released, so a reader
    // taking the same lock does not see the zero. The caller's block stays unchanged.
    if (ext->term.TermMask == 0) ext->term.TermMask = ext->op.defTermMask;
  }
  if (status) *status = STATUS_SUCCESS;
  return channel;
}
