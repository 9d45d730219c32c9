// DSP command layer: channel mapping, command senders, media starters.
#pragma once

#include "klcore/kl_records.h"

BOOLEAN KlCmd_ValidChannel(PKL_CONFIG_INFO ctx, ULONG channel);
BOOLEAN KlCmd_GetBoard(PKL_CONFIG_INFO ctx, ULONG channel, PUSHORT board);
// mask AND (which 0: board report word 11; else word 10) is not zero.
BOOLEAN KlCmd_GetOptions(PKL_CONFIG_INFO ctx, ULONG channel, ULONG which, USHORT mask);
// Copies a request's term block into the channel (TermMask 0 takes the
// channel's default termination mask); *status = 0.
ULONG KlCmd_EnterRWBfunc(PKL_CONFIG_INFO ctx, ULONG channel, const KLDSP_TERM_BLOCK* term, NTSTATUS* status);

// Senders: TRUE when the DSP took the command.
BOOLEAN KlCmd_HAPICMDSent(PKL_CONFIG_INFO ctx, ULONG channel, USHORT code, USHORT p1, USHORT p2);
BOOLEAN KlCmd_HAPITBLSent(PKL_CONFIG_INFO ctx, ULONG channel, USHORT code, USHORT n, const USHORT* table);
// Sends {code, local channel, checksum, p1, 0} and waits up to 200 ms for
// the reply (noWait above 0: no wait).
NTSTATUS KlCmd_GetHAPIregs(PKL_CONFIG_INFO ctx, ULONG channel, USHORT code, USHORT noWait, USHORT p1);

// Starters and stop.
BOOLEAN StartWavPlay(PKL_CONFIG_INFO ctx, ULONG channel, UCHAR option);
BOOLEAN StartWavRec(PKL_CONFIG_INFO ctx, ULONG channel, UCHAR option);
// Sends the stop command of the channel's state; FALSE when none was taken.
BOOLEAN KlCmd_SendStop(PKL_CONFIG_INFO ctx, ULONG channel, UCHAR flag);
