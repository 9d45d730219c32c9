// DSP mailbox of a board, the locks around the board's hardware and the
// dispatch of the messages the DSPs post.
#pragma once

#include "klcore/kl_records.h"

// Commands a DSP has not taken after this many polls, 10 us apart, are lost.
#define KL_HW_COMMAND_POLLS 50000u
#define KL_HW_POLL_STALL_US 10u

// Sets up the mailbox state of a board (locks, read gate, interrupt flag)
// with the board-access operations of its family. Called once by the board
// set-up before the first command.
VOID KlHw_InitMailbox(PKL_CONFIG_INFO ctx, const KL_BOARD_ACCESS* access);

// Mailbox. The command's word 1 is the DSP-local channel; word 2 (checksum)
// is computed here. DSP 1 addresses DSP 1, any other number DSP 2.
BOOLEAN KlHw_SendCommand(PKL_CONFIG_INFO ctx, const USHORT command[5], ULONG dsp);
// Whether the DSP has taken the last command sent to it (waits as a send
// waits for the mailbox). A send only finds the mailbox free; a command the
// DSP refuses shows here, or at the next send.
BOOLEAN KlHw_CommandTaken(PKL_CONFIG_INFO ctx, ULONG dsp);
// A table and the command that carries it, under one hold of the hardware
// lock so that no other sender can replace the table in between. At most
// 56 words (the command data area).
BOOLEAN KlHw_SendTableCommand(PKL_CONFIG_INFO ctx, const USHORT* table, ULONG count, const USHORT command[5],
                              ULONG dsp);
// Writes a table into the command data area (at most 56 words).
BOOLEAN KlHw_SendCmdData(PKL_CONFIG_INFO ctx, const USHORT* words, ULONG count, ULONG dsp);
// Writes bytes, one per word, into the command data area (at most 56).
BOOLEAN KlHw_SendDigData(PKL_CONFIG_INFO ctx, const UCHAR* bytes, ULONG count, ULONG dsp);
// Reads count words of the message data area from word 131 + offset.
BOOLEAN KlHw_ReceiveMsgData(PKL_CONFIG_INFO ctx, PUSHORT destination, ULONG count, ULONG dsp, ULONG offset);
// Reads count words of the DSP's memory from word index on; FALSE when they
// do not lie inside it.
BOOLEAN KlHw_ReadDspMemory(PKL_CONFIG_INFO ctx, PUSHORT destination, ULONG count, ULONG dsp, ULONG index);
// Writes (a x 16) | (b x 2) | 1 into the status word of a DSP-local channel.
VOID KlHw_WriteChanStatus(PKL_CONFIG_INFO ctx, USHORT localChannel, USHORT a, USHORT b, ULONG dsp);
NTSTATUS KlHw_Enable_KLDSP_Interrupts(PKL_CONFIG_INFO ctx);
VOID KlHw_Disable_KLDSP_Interrupts(PKL_CONFIG_INFO ctx);

// The board channel of a DSP-local channel as messages carry it: boards of
// type '2' and '3' carry channel 1 as local 2, local 4 of DSP 1 is the
// board-level channel, DSP 2 serves channels 4-7. FALSE for locals that
// name no channel of the board.
BOOLEAN KlHw_BoardChannelOf(PKL_CONFIG_INFO ctx, ULONG dsp, USHORT localChannel, PULONG channel);

// One DSP message for a board channel, dispatched with the ISR lock and the
// hardware lock held and the dispatching thread marked. The message's words
// 0 and 3 may be rewritten.
VOID InterruptSVC(PKL_CONFIG_INFO ctx, ULONG channel, ULONG dsp, USHORT message[5]);

// Message polling while a board is busy. A deferred pass that took a
// message hands the board to its scheduler, when one serves it: the board
// interrupt stays masked, and each scheduler pass first takes every message
// the board's DSPs posted since the pass before, so that one wake-up serves
// them all instead of one per message. The board goes back to its interrupt
// when its passes have taken nothing for KL_HW_POLL_QUIET_MS, when its
// scheduler stops serving it and while a register read waits for a reply.
#define KL_HW_POLL_QUIET_MS 100u
// Deferred passes a scheduler pass runs at most (each takes one message per DSP).
#define KL_HW_POLL_PASSES 64u
// The board's scheduler takes its messages from now on (TRUE), or no longer.
VOID KlHw_SetMessagePoller(PKL_CONFIG_INFO ctx, BOOLEAN present);
// Called at the end of a deferred pass that took a message, under its hold:
// TRUE when the board's next messages are left to its scheduler (the caller
// leaves the board interrupt masked).
BOOLEAN KlHw_HandToPoller_Locked(PKL_CONFIG_INFO ctx);
// A scheduler pass's part, at the pass's tick count.
VOID KlHw_PollMessages(PKL_CONFIG_INFO ctx, ULONGLONG now);
// The board's interrupt again, at once.
VOID KlHw_EndPolling(PKL_CONFIG_INFO ctx);

// Audio data path: the DSP's data messages and the caller-ID characters.
VOID KlHw_RecordDataIn(PKL_CONFIG_INFO ctx, ULONG channel, const USHORT message[5], ULONG dsp);
VOID KlHw_PlayDataOut(PKL_CONFIG_INFO ctx, ULONG channel, const USHORT message[5], ULONG dsp);
VOID KlHw_ReadCallerIdData(PKL_CONFIG_INFO ctx, ULONG channel, const USHORT message[5], ULONG dsp);

// Channel timers: the operation timer (its query gives the milliseconds
// since its restart) and the command timer.
VOID KlHw_ResetTimer(PKL_CONFIG_INFO ctx, ULONG channel);
ULONG KlHw_QueryTimer(PKL_CONFIG_INFO ctx, ULONG channel);
VOID KlHw_ResetCommandTimer(PKL_CONFIG_INFO ctx, ULONG channel);
ULONG KlHw_QueryCommandTimer(PKL_CONFIG_INFO ctx, ULONG channel);
// The alert-tone timer of records.
VOID KlHw_ResetAlertToneTimer(PKL_CONFIG_INFO ctx, ULONG channel);
ULONG KlHw_QueryAlertToneTimer(PKL_CONFIG_INFO ctx, ULONG channel);
// The three queries at a tick count read once for many (a scheduler pass).
ULONG KlHw_QueryTimerAt(PKL_CONFIG_INFO ctx, ULONG channel, ULONGLONG now);
ULONG KlHw_QueryCommandTimerAt(PKL_CONFIG_INFO ctx, ULONG channel, ULONGLONG now);
ULONG KlHw_QueryAlertToneTimerAt(PKL_CONFIG_INFO ctx, ULONG channel, ULONGLONG now);
// The board's clock pulse, in units of 55 ms since its reset.
VOID KlHw_ResetClockPulse(PKL_CONFIG_INFO ctx);
ULONG KlHw_ClockPulse(PKL_CONFIG_INFO ctx);
// FALSE once duration (100 ns units) has passed since start (a tick count);
// otherwise TRUE with the time left as a relative interval in *remaining
// when it is not NULL.
BOOLEAN KlLeftTime(PLARGE_INTEGER remaining, ULONGLONG start, ULONGLONG duration);
// The system tick count, its two halves read until they agree.
ULONGLONG KlHw_TickCount(void);
