// The ISA forms of the DSP mailbox primitives: the channel engine's mailbox
// (same command and message format, checksum, locks and time-outs) at DSP 1
// or 2 of a unit of a board, and the raw transfers and command hand-over of
// the download. A DSP selector other than 1 or 2, or a board or unit the
// context does not have, fails the call.
#pragma once

#include "klisa/klisa_context.h"

// The command's checksum is computed; a command the DSP does not take
// within 50,000 polls 10 us apart is counted, reported as EVT_SYS_ERROR and
// returns FALSE.
BOOLEAN KlHw_SendCommand(PKL_ISA_CONTEXT ctx, ULONG board, const USHORT words[5], ULONG dsp, ULONG unit);
// A table and its command under one hold of the hardware lock.
BOOLEAN KlHw_SendTableCommand(PKL_ISA_CONTEXT ctx, ULONG board, const USHORT* table, ULONG count, const USHORT words[5],
                              ULONG dsp, ULONG unit);
BOOLEAN KlHw_SendCmdData(PKL_ISA_CONTEXT ctx, ULONG board, const USHORT* words, ULONG count, ULONG dsp, ULONG unit);
BOOLEAN KlHw_SendDigData(PKL_ISA_CONTEXT ctx, ULONG board, const UCHAR* bytes, ULONG count, ULONG dsp, ULONG unit);
BOOLEAN KlHw_ReceiveMsgData(PKL_ISA_CONTEXT ctx, ULONG board, PUSHORT buffer, ULONG count, ULONG dsp, ULONG offset,
                            ULONG unit);
VOID KlHw_WriteChanStatus(PKL_ISA_CONTEXT ctx, USHORT local, ULONG board, USHORT a, USHORT b, ULONG dsp, ULONG unit);

// A command, or a table and its command (p1 = its word count, p2 = the
// command data area), to the DSP that serves a channel record.
BOOLEAN KlIsa_SendRecordCommand(PKL_ISA_CONTEXT ctx, ULONG record, USHORT code, USHORT p1, USHORT p2);
BOOLEAN KlIsa_SendRecordTable(PKL_ISA_CONTEXT ctx, ULONG record, USHORT code, const USHORT* table, ULONG count);

// Raw block transfers of count words of buffer[first..] at a DSP address
// (DSP 2 at 0x2000 and above), under the hardware lock.
VOID ZrpciWriteWords(PKL_ISA_CONTEXT ctx, ULONG board, ULONG count, ULONG address, const USHORT* buffer, ULONG first,
                     ULONG unit);
VOID ZrpciReadWords(PKL_ISA_CONTEXT ctx, ULONG board, ULONG count, ULONG address, PUSHORT buffer, ULONG first,
                    ULONG unit);

// The download's command hand-over: the five words as given (no checksum).
// A time-out writes "KlDl_SendCommand Timeout" to the event log and counts.
BOOLEAN KlDl_SendCommand(PKL_ISA_CONTEXT ctx, ULONG board, const USHORT words[5], ULONG dsp, ULONG unit);

// TRUE with the message, read and acknowledged, when the DSP's message flag
// is set.
BOOLEAN KlIsa_PollMessage(PKL_ISA_CONTEXT ctx, ULONG board, USHORT message[5], ULONG dsp, ULONG unit);
// Acknowledges the DSP's message flag, under the hardware lock.
VOID KlIsa_AcknowledgeMessage(PKL_ISA_CONTEXT ctx, ULONG board, ULONG dsp, ULONG unit);
