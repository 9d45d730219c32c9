// Record and play; the stream data path between callers and the data ring.
#pragma once

#include "klcore/kl_records.h"
#include "kldsp/kldsp_wave.h"

// The code itself for the known coding formats, else the configured default.
USHORT KlRecPlay_GetFormat(PKL_CONFIG_INFO ctx, USHORT fileType, USHORT code);
// The coding format of a media request: its vformat when given (or when the
// configured default is 0xFFFF), mapped by KlRecPlay_GetFormat; else the
// configured default.
USHORT KlRecPlay_RequestFormat(PKL_CONFIG_INFO ctx, USHORT fileType, USHORT vformat);

// Where the audio of a play's WAVE file lies and the format it plays in.
typedef struct _KL_WAVE_LAYOUT {
  USHORT playFormat;  // the coding format the play goes on in
  ULONG dataStart;    // file offset of the audio
  ULONG dataEnd;      // file offset where the audio ends; 0 at the file's end
} KL_WAVE_LAYOUT, *PKL_WAVE_LAYOUT;
// Reads the WAVE header at file offset start for a play of coding format
// `format` (34, 37, 38 or 49). A file without "RIFF" there is played as it
// is, from start to its end (KLDSP_WAVE_NOT_RIFF).
KLDSP_WAVE_CHECK KlRecPlay_WaveLayout(HANDLE file, ULONG start, USHORT format, PKL_WAVE_LAYOUT layout);
// The results that refuse the play (KL_RET_INVALID_FORMAT); a failed read is
// a read error, not a refusal.
BOOLEAN KlRecPlay_RefusesWave(KLDSP_WAVE_CHECK check);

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
// The channel's file is to be replaced by a new play's or record's: the
// claim of a caller's file play (PLAYF) on it ends, and the old file is
// closed, under the file movers' guard, so that the release of the ended
// caller's play below never takes the new file.
VOID KlRecPlay_ReplaceFile(PKL_CONFIG_INFO ctx, ULONG channel);
// A caller's file play that has ended lets go of its file: the driver's
// handle and reference go. Passive level (the scheduler's pass).
VOID KlRecPlay_ReleaseCallerFile(PKL_CONFIG_INFO ctx, ULONG channel);

// Final: trims the end of the recording as its ending asks and completes
// the WAVE header.
ULONG KlRecPlay_WriteBuf(PKL_CONFIG_INFO ctx, ULONG channel, BOOLEAN final);

// Stream copies; each returns the bytes moved, all or nothing. A wait for
// data or room ends with its time-out, a stop of the channel, or the cancel
// of `irp` (the request it serves, when given).
ULONG ReadWavBuf(PKL_CONFIG_INFO ctx, ULONG channel, ULONG timeout, PVOID buffer, ULONG length, PIRP irp = NULL);
ULONG WriteWavBuf(PKL_CONFIG_INFO ctx, ULONG channel, ULONG timeout, const VOID* data, ULONG length, PIRP irp = NULL);
// Whatever the ring holds, at most length, at once.
ULONG ReadWavInBuf(PKL_CONFIG_INFO ctx, ULONG channel, PVOID buffer, ULONG length);
