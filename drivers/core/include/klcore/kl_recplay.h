// Record and play; the stream data path between callers and the data ring.
#pragma once

#include "klcore/kl_records.h"

// The code itself for the known coding formats, else the configured default.
USHORT KlRecPlay_GetFormat(PKL_CONFIG_INFO ctx, USHORT fileType, USHORT code);
// Header length of a WAVE file's first bytes (0 when there is none, or its
// "data" chunk does not start below byte 60), with the format tag and the
// data chunk's size. length is the bytes available at data.
USHORT KlRecPlay_FindHeadLen(PKL_CONFIG_INFO ctx, const UCHAR* data, ULONG length, PUSHORT formatTag,
                             PULONG dataSize);

// Starts of the media operations; the file of a file or index play or of a
// file record is open in the channel record.
NTSTATUS KlRecPlay_Record(PKL_CONFIG_INFO ctx, ULONG channel);
NTSTATUS KlRecPlay_Play(PKL_CONFIG_INFO ctx, ULONG channel);
NTSTATUS KlRecPlay_PlayBuf(PKL_CONFIG_INFO ctx, ULONG channel, ULONG length, PVOID data);
NTSTATUS KlRecPlay_PlayIndex(PKL_CONFIG_INFO ctx, ULONG channel);
// The beep before an operation; FALSE when it was not started.
BOOLEAN KlRecPlay_PlayTone(PKL_CONFIG_INFO ctx, ULONG channel);
// The start of a buffer play once the channel's term block and buffer are
// set (also after a beep): FALSE when the DSP did not take it.
NTSTATUS KlRecPlay_StartBufferPlay(PKL_CONFIG_INFO ctx, ULONG channel);

// Results of KlRecPlay_ReadBuf.
#define KL_READ_MORE 0
#define KL_READ_END 1
#define KL_READ_ERROR 2
// File to ring: fills the ring's free space from the play file.
ULONG KlRecPlay_ReadBuf(PKL_CONFIG_INFO ctx, ULONG channel, PULONG bytesRead);
// Continues an index play from the entry reached, filling the ring: FALSE
// when an entry's file cannot be opened or read (*total the bytes read).
// *ended is set when the list is used up.
BOOLEAN KlRecPlay_FillIndex(PKL_CONFIG_INFO ctx, ULONG channel, PULONG total, PBOOLEAN ended);

// Results of KlRecPlay_WriteBuf.
#define KL_WRITE_DONE 0
#define KL_WRITE_SHORT 1
#define KL_WRITE_ERROR 2
// Ring to file. Not final: keeps the ring reserve back for a final trim.
// A request is done with the channel: the channel's pointers into its
// buffer (buffer, index list and entry, stream buffer) are cleared under the
// locks of everything that reads them (the deferred routine's ISR lock, the
// file movers' guard).
VOID KlRecPlay_ReleaseRequestBuffers(PKL_CONFIG_INFO ctx, ULONG channel);

// Final: trims the end of the recording as its ending asks and completes
// the WAVE header.
ULONG KlRecPlay_WriteBuf(PKL_CONFIG_INFO ctx, ULONG channel, BOOLEAN final);

// Stream copies; each returns the bytes moved, all or nothing. A wait for
// data or room ends with its time-out, a stop of the channel, or the cancel
// of `irp` (the request it serves, when given).
ULONG ReadWavBuf(PKL_CONFIG_INFO ctx, ULONG channel, ULONG timeout, PVOID buffer, ULONG length, PIRP irp = NULL);
ULONG WriteWavBuf(PKL_CONFIG_INFO ctx, ULONG channel, ULONG timeout, const VOID* data, ULONG length,
                  PIRP irp = NULL);
// Whatever the ring holds, at most length, at once.
ULONG ReadWavInBuf(PKL_CONFIG_INFO ctx, ULONG channel, PVOID buffer, ULONG length);
