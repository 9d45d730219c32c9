// Board access over the port units: the address register and the data
// window for DSP memory, the flag ports for the mailbox.
#include <hapi/hapi.h>

#include "klisa/klisa_ports.h"

namespace {

// Reaches DSP memory and the mailbox flags through I/O ports, and translates between the driver's
// channel numbers and places on a board. Callers come in through the KlIsaBoardAccess table with a
// selector, which SiteOf splits into board, unit and DSP for the port helpers. A memory access
// takes two steps, address register then data port, and nothing here takes a lock, so the caller
// must keep others off the board in between. Port access needs the bases set by
// KlClaimIoResources; the channel mapping needs the numbers from KlConfigBoardInfo.
PKL_ISA_CONTEXT Isa(PKL_CONFIG_INFO core) { return KlIsaContext(core); }

PUCHAR Port(PKL_ISA_CONTEXT ctx, ULONG board, ULONG unit, ULONG offset) {
  return reinterpret_cast<PUCHAR>(ULONG_PTR(ctx->portBase[board] + ctx->portStride[board] * unit + offset));
}

struct Site {
  PKL_ISA_CONTEXT ctx;
  ULONG board, unit, dsp;
};

// Any DSP number other than 1 is treated as DSP 2.
Site SiteOf(PKL_CONFIG_INFO core, ULONG selector) {
  return Site{Isa(core), KlIsa_SelectorBoard(selector), KlIsa_SelectorUnit(selector),
              KL_DSP_NUMBER(selector) == 1 ? 1u : 2u};
}

// Both DSPs of a unit are reached through one address register: DSP 2's words start at
// KLISA_DSP2_ADDRESS, and the mask limits the sum to the address bits.
VOID SetAddress(const Site& s, ULONG index) {
  const USHORT address = USHORT(((s.dsp == 2 ? KLISA_DSP2_ADDRESS : 0) + index) & KLISA_ADDRESS_MASK);
  WRITE_PORT_USHORT(reinterpret_cast<PUSHORT>(Port(s.ctx, s.board, s.unit, KLISA_PORT_ADDRESS)), address);
}

PUSHORT Data(const Site& s) { return reinterpret_cast<PUSHORT>(Port(s.ctx, s.board, s.unit, KLISA_PORT_DATA)); }

ULONG CommandPort(ULONG dsp) { return dsp == 1 ? KLISA_PORT_CMD1 : KLISA_PORT_CMD2; }
ULONG MessagePort(ULONG dsp) { return dsp == 1 ? KLISA_PORT_MSG1 : KLISA_PORT_MSG2; }
UCHAR FlagBit(ULONG dsp) { return dsp == 1 ? 1 : 2; }

USHORT ReadWord(PKL_CONFIG_INFO core, ULONG selector, ULONG index) {
  const Site s = SiteOf(core, selector);
  SetAddress(s, index);
  return READ_PORT_USHORT(Data(s));
}

VOID WriteWord(PKL_CONFIG_INFO core, ULONG selector, ULONG index, USHORT value) {
  const Site s = SiteOf(core, selector);
  SetAddress(s, index);
  WRITE_PORT_USHORT(Data(s), value);
}

// The address is set once for the whole run, and the buffer call then passes every word through
// the one data port. A zero count leaves the address register untouched.
VOID WriteWords(PKL_CONFIG_INFO core, ULONG selector, ULONG index, const USHORT* data, ULONG count) {
  if (count == 0) return;
  const Site s = SiteOf(core, selector);
  SetAddress(s, index);
  WRITE_PORT_BUFFER_USHORT(Data(s), const_cast<PUSHORT>(data), count);
}

VOID ReadWords(PKL_CONFIG_INFO core, ULONG selector, ULONG index, PUSHORT destination, ULONG count) {
  if (count == 0) return;
  const Site s = SiteOf(core, selector);
  SetAddress(s, index);
  READ_PORT_BUFFER_USHORT(Data(s), destination, count);
}

// Fills the mailbox only; the command flag is raised separately by SetCommandFlag.
VOID WriteCommand(PKL_CONFIG_INFO core, ULONG selector, const USHORT words[5]) {
  WriteWords(core, selector, hapi::kCommandMailbox, words, hapi::kWords);
}

VOID ReadMessage(PKL_CONFIG_INFO core, ULONG selector, USHORT words[5]) {
  ReadWords(core, selector, hapi::kMessageMailbox, words, hapi::kWords);
}

BOOLEAN CommandPending(PKL_CONFIG_INFO core, ULONG selector) {
  const Site s = SiteOf(core, selector);
  return (KlIsa_In(s.ctx, s.board, s.unit, CommandPort(s.dsp)) & FlagBit(s.dsp)) != 0;
}

VOID SetCommandFlag(PKL_CONFIG_INFO core, ULONG selector) {
  const Site s = SiteOf(core, selector);
  KlIsa_Out(s.ctx, s.board, s.unit, CommandPort(s.dsp), FlagBit(s.dsp));
}

// Writing 0 clears a command flag, whereas a message is acknowledged by writing its own flag bit,
// as AcknowledgeMessage does.
VOID ClearCommandFlag(PKL_CONFIG_INFO core, ULONG selector) {
  const Site s = SiteOf(core, selector);
  KlIsa_Out(s.ctx, s.board, s.unit, CommandPort(s.dsp), 0);
}

BOOLEAN MessagePending(PKL_CONFIG_INFO core, ULONG selector) {
  const Site s = SiteOf(core, selector);
  return (KlIsa_In(s.ctx, s.board, s.unit, MessagePort(s.dsp)) & FlagBit(s.dsp)) != 0;
}

VOID AcknowledgeMessage(PKL_CONFIG_INFO core, ULONG selector) {
  const Site s = SiteOf(core, selector);
  KlIsa_Out(s.ctx, s.board, s.unit, MessagePort(s.dsp), FlagBit(s.dsp));
}

// Every unit of every board at once.
VOID SetBoardInterrupt(PKL_CONFIG_INFO core, BOOLEAN enabled) {
  // Board state is not checked, so boards that are not ready are written too.
  PKL_ISA_CONTEXT ctx = Isa(core);
  for (ULONG b = 0; b < ctx->boards; ++b)
    for (ULONG u = 0; u < KlIsa_Units(ctx, b); ++u)
      KlIsa_Out(ctx, b, u, KLISA_PORT_CONTROL, enabled ? KLISA_CONTROL_ENABLE : KLISA_CONTROL_DISABLE);
}

BOOLEAN BoardChannelOf(PKL_CONFIG_INFO core, ULONG selector, USHORT local, PULONG channel) {
  const Site s = SiteOf(core, selector);
  return KlIsa_ChannelOf(s.ctx, s.board, s.unit, s.dsp, local, channel);
}

BOOLEAN ChannelSite(PKL_CONFIG_INFO core, ULONG channel, PKL_CHANNEL_SITE site) {
  PKL_ISA_CONTEXT ctx = Isa(core);
  ULONG board, unit, dsp;
  USHORT local;
  if (!KlIsa_SiteOf(ctx, channel, &board, &unit, &dsp, &local)) return FALSE;
  const KL_ISA_BOARD_ENTRY& e = ctx->board[board];
  site->board = USHORT(board);
  site->local = local;
  site->dsp = USHORT(KlIsa_Selector(board, unit, dsp));
  // The board-level channel is numbered one past the last voice channel, 16 on a 16-channel board.
  if (channel == e.boardLevelChannel) {
    site->boardChannel = site->pairChannel = e.channelCount;
  } else {
    site->boardChannel = USHORT(channel - e.firstChannel);
    // Counts within the unit, eight channels each: board channel 11 on unit 1 gives 3.
    site->pairChannel = USHORT(site->boardChannel - 8 * unit);
  }
  site->options[0] = ctx->hw[board].word11;
  site->options[1] = ctx->hw[board].flags;
  site->boardType = KlIsa_BoardType(ctx, board);
  site->position = USHORT(unit);
  return TRUE;
}

BOOLEAN BoardLayout(PKL_CONFIG_INFO core, ULONG board, PKL_BOARD_LAYOUT layout) {
  PKL_ISA_CONTEXT ctx = Isa(core);
  if (board >= ctx->boards || ctx->board[board].state != KLISA_BOARD_READY) return FALSE;
  const KL_ISA_BOARD_ENTRY& e = ctx->board[board];
  layout->firstChannel = e.firstChannel;
  layout->channels = e.channelCount;
  // This is the number within the board; the next field holds the driver-wide record number of the
  // same channel.
  layout->boardLevelChannel = e.channelCount;
  layout->boardLevelRecord = e.boardLevelChannel;
  layout->busRecord = ctx->boardBusRecord[board];
  return TRUE;
}

// Bus slots by the slot-to-bus-record map; from the total bus slots on, the
// board-level channel of the board whose bus record the number names.
BOOLEAN SwitchMember(PKL_CONFIG_INFO core, ULONG number, PUSHORT busRecord, PUSHORT slot) {
  PKL_ISA_CONTEXT ctx = Isa(core);
  // The map exists only between KlAllocateDriverMemory and KlFreeDriverMemory.
  if (!ctx->slotBusRecord) return FALSE;
  if (number < core->totalSlots) {
    const UCHAR r = ctx->slotBusRecord[number];
    *busRecord = r;
    *slot = USHORT(number - ctx->bus[r].firstSlot);
    return TRUE;
  }
  // With 24 slots and 2 bus records, 24 and 25 can name board-level channels and 26 is refused.
  if (number >= ULONG(core->totalSlots) + core->busRecords) return FALSE;
  const UCHAR r = ctx->slotBusRecord[number];
  for (ULONG b = 0; b < ctx->boards; ++b) {
    if (ctx->boardBusRecord[b] != r) continue;
    *busRecord = r;
    *slot = ctx->board[b].channelCount;
    return TRUE;
  }
  // The number named a foreign device's bus record, which has no board-level channel here.
  return FALSE;
}

}  // namespace

// The entries are positional, so their order must follow the members of KL_BOARD_ACCESS.
const KL_BOARD_ACCESS KlIsaBoardAccess = {
    ReadWord,
    WriteWord,
    WriteWords,
    ReadWords,
    WriteCommand,
    ReadMessage,
    CommandPending,
    SetCommandFlag,
    ClearCommandFlag,
    MessagePending,
    AcknowledgeMessage,
    SetBoardInterrupt,
    BoardChannelOf,
    ChannelSite,
    BoardLayout,
    SwitchMember,
    NULL,
};

UCHAR KlIsa_In(PKL_ISA_CONTEXT ctx, ULONG board, ULONG unit, ULONG offset) {
  return READ_PORT_UCHAR(Port(ctx, board, unit, offset));
}

VOID KlIsa_Out(PKL_ISA_CONTEXT ctx, ULONG board, ULONG unit, ULONG offset, UCHAR value) {
  WRITE_PORT_UCHAR(Port(ctx, board, unit, offset), value);
}

// Inverse of KlIsa_SiteOf; the output is written only when the result is TRUE.
BOOLEAN KlIsa_ChannelOf(PKL_ISA_CONTEXT ctx, ULONG board, ULONG unit, ULONG dsp, USHORT local, PULONG record) {
  if (board >= ctx->boards || unit >= KlIsa_Units(ctx, board) || (dsp != 1 && dsp != 2)) return FALSE;
  const KL_ISA_BOARD_ENTRY& e = ctx->board[board];
  if (e.state != KLISA_BOARD_READY || local > hapi::kBoardLevelLocal) return FALSE;
  ULONG mapped;
  if (local == hapi::kBoardLevelLocal) {
    // The board-level channel is reached only through DSP 1 of the first unit.
    if (dsp != 1 || unit != 0) return FALSE;
    mapped = e.boardLevelChannel;
  } else {
    // Each DSP serves four channels and each unit has two DSPs: unit 1, DSP 2, local 3 gives (2 +
    // 1) * 4 + 3 = 15, the last of a 16-channel board.
    const ULONG offset = (2 * unit + dsp - 1) * 4 + local;
    // On a 2-channel board only locals 0 and 1 of DSP 1 pass.
    if (offset >= e.channelCount) return FALSE;
    mapped = e.firstChannel + offset;
  }
  if (mapped >= ctx->totalRecords) return FALSE;
  *record = mapped;
  return TRUE;
}

BOOLEAN KlIsa_SiteOf(PKL_ISA_CONTEXT ctx, ULONG record, PULONG board, PULONG unit, PULONG dsp, PUSHORT local) {
  for (ULONG b = 0; b < ctx->boards; ++b) {
    const KL_ISA_BOARD_ENTRY& e = ctx->board[b];
    // KlConfigBoardInfo stops numbering at this board, so no later one can hold the record.
    if (e.state != KLISA_BOARD_READY) break;
    if (record == e.boardLevelChannel) {
      *board = b, *unit = 0, *dsp = 1, *local = hapi::kBoardLevelLocal;
      return TRUE;
    }
    if (record >= e.firstChannel && record < ULONG(e.firstChannel) + e.channelCount) {
      // With firstChannel 16, record 29 has offset 13: unit 1, DSP 2, local 1.
      const ULONG offset = record - e.firstChannel;
      *board = b;
      *unit = offset / 8;
      *dsp = (offset / 4) % 2 + 1;
      *local = USHORT(offset % 4);
      return TRUE;
    }
  }
  return FALSE;
}
