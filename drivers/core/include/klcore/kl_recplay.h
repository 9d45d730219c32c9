// Record and play; the stream data path between callers and the data ring.
#pragma once

#include "klcore/kl_records.h"

// The code itself for the known coding formats, else the configured default.
USHORT KlRecPlay_GetFormat(PKL_CONFIG_INFO ctx, USHORT fileType, USHORT code);
NTSTATUS KlRecPlay_Play(PKL_CONFIG_INFO ctx, ULONG channel);
// The beep before an operation; FALSE when it was not started.
BOOLEAN KlRecPlay_PlayTone(PKL_CONFIG_INFO ctx, ULONG channel);

// Stream copies; each returns the bytes moved.
ULONG ReadWavBuf(PKL_CONFIG_INFO ctx, ULONG channel, ULONG timeout, PVOID buffer, ULONG length);
ULONG WriteWavBuf(PKL_CONFIG_INFO ctx, ULONG channel, ULONG timeout, const VOID* data, ULONG length);
