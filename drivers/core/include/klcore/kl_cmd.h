// DSP command layer: channel mapping, command senders, broadcasts, register
// reads, media and dial starters, stops, gains and detector limits.
#pragma once

#include "klcore/kl_records.h"

// Word address of the command data area that table commands carry in p2.
#define KL_CMD_TABLE_ADDRESS 74

// ---- Channel mapping ------------------------------------------------------
// Voice channels 0-3 on DSP 1, 4-7 on DSP 2 (DSP-local 0-3), the board-level
// channel on DSP 1, local 4. FALSE (every output 0xFFFF) for a channel
// without a mapping.
BOOLEAN KlCmd_XGetChannel(PKL_CONFIG_INFO ctx, ULONG channel, PUSHORT localIndex, PUSHORT board, PUSHORT dspChannel,
                          PUSHORT dsp);
// Voice channel: its local index; board-level channel: 8.
BOOLEAN KlCmd_GetChannel(PKL_CONFIG_INFO ctx, ULONG channel, PUSHORT localIndex, PUSHORT board);
// A switching number as the board and its board channel (a bus slot, or
// the board-level channel: board channel 8 on PCI, the channel count on ISA).
BOOLEAN KlCmd_SGetChannel(PKL_CONFIG_INFO ctx, ULONG channel, PUSHORT localIndex, PUSHORT board);
// The boards of the context: board 0 of a PCI context, every ISA board.
BOOLEAN KlCmd_BoardLayout(PKL_CONFIG_INFO ctx, ULONG board, PKL_BOARD_LAYOUT layout);
ULONG KlCmd_BoardCount(PKL_CONFIG_INFO ctx);
// The board whose bus record this is (and its layout when asked).
BOOLEAN KlCmd_BoardOfRecord(PKL_CONFIG_INFO ctx, USHORT busRecord, PUSHORT board, PKL_BOARD_LAYOUT layout);
// The channel record of a board channel (its board-level channel included).
BOOLEAN KlCmd_BoardChannelRecord(PKL_CONFIG_INFO ctx, USHORT board, USHORT boardChannel, PULONG record);
// Where a board channel's switch commands go: its DSP on the board (1-4;
// the board-level channel is DSP 1's), its DSP-local channel (4 for the
// board-level channel) and its DSP pair (1 for channels 8-15 of a
// 16-channel board).
UCHAR KlCmd_ch2DSPnum(PKL_CONFIG_INFO ctx, USHORT board, USHORT boardChannel);
USHORT KlCmd_Bc2DSPc(PKL_CONFIG_INFO ctx, USHORT board, USHORT boardChannel);
USHORT KlCmd_Ch2MuxIndex(PKL_CONFIG_INFO ctx, USHORT board, USHORT boardChannel);
BOOLEAN KlCmd_ValidChannel(PKL_CONFIG_INFO ctx, ULONG channel);
BOOLEAN KlCmd_GetBoard(PKL_CONFIG_INFO ctx, ULONG channel, PUSHORT board);
// TRUE when funcCode and state are both 0 (read under the ISR lock).
BOOLEAN KlCmd_ChannelIdle(PKL_CONFIG_INFO ctx, ULONG channel);
// The type code of the channel's board; 0 for a channel without one.
USHORT KlCmd_BoardType(PKL_CONFIG_INFO ctx, ULONG channel);
// mask AND (which 0: board report word 11; else word 10) is not zero.
BOOLEAN KlCmd_GetOptions(PKL_CONFIG_INFO ctx, ULONG channel, ULONG which, USHORT mask);
// Copies a request's term block into the channel (TermMask 0 takes the
// channel's default termination mask); *status = 0.
ULONG KlCmd_EnterRWBfunc(PKL_CONFIG_INFO ctx, ULONG channel, const KLDSP_TERM_BLOCK* term, NTSTATUS* status);

// Where a channel's commands go: its DSP as the board family selects it (1 or
// 2 on a PCI board; an ISA selector, KL_DSP_PAIR) and its DSP-local channel.
typedef struct _KL_DSP_TARGET {
  USHORT dsp;
  USHORT local;
} KL_DSP_TARGET;
// The target of a channel through the channel mapping; FALSE without one.
BOOLEAN KlCmd_Target(PKL_CONFIG_INFO ctx, ULONG channel, KL_DSP_TARGET* target);

// ---- Senders: TRUE when the DSP took the command ----------------------------
// Every command and table to a DSP goes through these; only they reach the
// mailbox's send routines (KlHw_SendCommand, KlHw_SendTableCommand).
BOOLEAN KlCmd_HAPICMDSent(PKL_CONFIG_INFO ctx, ULONG channel, USHORT code, USHORT p1, USHORT p2);
// The n-word table (at most 56) and {code, local, -, n, 74}, sent together.
BOOLEAN KlCmd_HAPITBLSent(PKL_CONFIG_INFO ctx, ULONG channel, USHORT code, USHORT n, const USHORT* table);
// {code, local, -, p1, p2} to a target the caller resolved: a switch route's
// audio channel, a board's reset handshake and start-up commands.
BOOLEAN KlCmd_TargetCmdSent(PKL_CONFIG_INFO ctx, KL_DSP_TARGET target, USHORT code, USHORT p1, USHORT p2);
// The same, TRUE only once the DSP has taken it from the mailbox.
BOOLEAN KlCmd_TargetCmdTaken(PKL_CONFIG_INFO ctx, KL_DSP_TARGET target, USHORT code, USHORT p1, USHORT p2);
// A table of `words` words (at most 56) and {code, local, -, p1, p2}, sent
// together: the media and dial starters' commands.
BOOLEAN KlCmd_TargetTblSent(PKL_CONFIG_INFO ctx, KL_DSP_TARGET target, USHORT code, USHORT p1, USHORT p2,
                            const USHORT* table, ULONG words);
// {code, j, -, p1, p2} to DSP-local channels 0-3 of each DSP of the board;
// FALSE at the first command not taken. A board family that maps channels
// itself (KL_BOARD_ACCESS::channelSite) gets one command per voice channel
// instead, every channel tried, FALSE when one was not taken.
BOOLEAN KlCmd_RegistersCmdSent(PKL_CONFIG_INFO ctx, USHORT code, USHORT p1, USHORT p2);
// The same with an n-word table before each command (p1 = n).
BOOLEAN KlCmd_InitCmdBufSent(PKL_CONFIG_INFO ctx, USHORT code, USHORT n, USHORT p2, const USHORT* table);
// Sends {code, local, -, p1, 0} and, unless noWait is above 0, waits up to
// 200 ms for the reply: 0, KL_RET_CMDBIT_IS_SET (not taken, or no mapping)
// or KL_RET_INTERRUPT_FAILED (no reply). Reads of a board run one at a
// time; the reply's words are in the board table the dispatcher fills.
NTSTATUS KlCmd_GetHAPIregs(PKL_CONFIG_INFO ctx, ULONG channel, USHORT code, USHORT noWait, USHORT p1);
// A register read that also copies the reply's table (words of table) to
// destination before the next read of the board can replace it.
NTSTATUS KlCmd_ReadHAPIregs(PKL_CONFIG_INFO ctx, ULONG channel, USHORT code, USHORT p1, const USHORT* table,
                            PUSHORT destination, ULONG words);

// ---- Starters and stop ---------------------------------------------------------
// TRUE when the DSP took the start command.
BOOLEAN KlCmd_StartRecord(PKL_CONFIG_INFO ctx, ULONG channel);
BOOLEAN KlCmd_StartPlay(PKL_CONFIG_INFO ctx, ULONG channel);
BOOLEAN StartWavPlay(PKL_CONFIG_INFO ctx, ULONG channel, UCHAR option);
BOOLEAN StartWavRec(PKL_CONFIG_INFO ctx, ULONG channel, UCHAR option);
// One tone, or the next step of a cadence list; FALSE when the list is used
// up (or the tone data is malformed, or the command was not taken).
BOOLEAN KlCmd_StartPlayGTG(PKL_CONFIG_INFO ctx, ULONG channel);
// The next chunk of the dial string (at most 56 characters) or a wait
// character; FALSE when nothing is left to dial or the chunk was not taken.
// Called under the ISR lock.
BOOLEAN KlCmd_StartDial_Locked(PKL_CONFIG_INFO ctx, ULONG channel);
// Sends the stop command of the channel's state; FALSE when none was taken.
BOOLEAN KlCmd_SendStop(PKL_CONFIG_INFO ctx, ULONG channel, UCHAR flag);
// DSP coding format codes of the media commands.
USHORT KlCmd_RecordFormat(USHORT codingFormat);
USHORT KlCmd_PlayFormat(USHORT codingFormat);

// ---- Gains, detector limits, line registers, conference nodes --------------------
VOID KlCmd_SetSilNoise(PKL_CONFIG_INFO ctx, ULONG channel);
VOID KlCmd_ResetSilNoise(PKL_CONFIG_INFO ctx, ULONG channel);
// which non-zero: the TDM gain, else the codec volume (dB).
BOOLEAN KlCmd_SetTdmGv(PKL_CONFIG_INFO ctx, ULONG channel, CHAR value, ULONG which);
// step 0 sets 0 dB; otherwise the value moves by step within -70 .. 24 dB.
BOOLEAN KlCmd_StepTdmGv(PKL_CONFIG_INFO ctx, ULONG channel, CHAR step, ULONG which);
BOOLEAN KlCmd_SetGSTNRegisters(PKL_CONFIG_INFO ctx, ULONG channel);
// A listener (board channel `bit` on the board of bus record `record`)
// connected to the talkers of bus record `other` in `mask`, or (reset)
// disconnected from those outside it.
BOOLEAN KlCmd_SetKlNodes(PKL_CONFIG_INFO ctx, USHORT record, USHORT bit, USHORT other, USHORT mask, USHORT flag);
BOOLEAN KlCmd_ResetKlNodes(PKL_CONFIG_INFO ctx, USHORT record, USHORT bit, USHORT other, USHORT mask, USHORT flag);
