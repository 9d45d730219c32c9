// The audio data path between the DSPs' channel data areas, the channels'
// data rings and callers' buffers.
#pragma once

#include "klcore/kl_records.h"

#define KL_DATA_HALF_BYTES 1600u
#define KL_DATA_HALF_WORDS 800u
#define KL_DIRECTION_PLAY 0
#define KL_DIRECTION_RECORD 1

// Bytes moved by the running operation (the status block's two words).
ULONG KlData_BytesDone(PKL_CHANNEL_EXT ext);
VOID KlData_SetBytesDone(PKL_CHANNEL_EXT ext, ULONG bytes);

// Moves bytes / 2 words between host memory and the data area half of a
// DSP-local channel; FALSE for a DSP other than 1 or 2 or an area outside
// the DSP's memory.
BOOLEAN KlHw_ReadChanData(PKL_CONFIG_INFO ctx, PVOID destination, ULONG bytes, ULONG dsp, ULONG wordOffset, ULONG half);
BOOLEAN KlHw_WriteChanData(PKL_CONFIG_INFO ctx, const VOID* source, ULONG bytes, ULONG dsp, ULONG wordOffset,
                           ULONG half);

// Converted data of the channel's format into destination; returns the
// bytes placed there (at most want). Record direction: from the ring, DSP
// form to file form. Play direction: from source (a caller's buffer of
// sourceLength bytes) or, without one, from the ring; file form to DSP
// form. GSM moves whole pairs and blocks only: what is short of one stays
// where it is. Called under the ISR lock.
ULONG GetConvertedData_Locked(PKL_CONFIG_INFO ctx, ULONG channel, ULONG want, PUCHAR destination, ULONG direction,
                              const UCHAR* source, ULONG sourceLength);
// Converts up to want DSP-side bytes (at most one half) into the board's
// scratch and writes them into the half; returns the bytes written.
ULONG WriteQueueData(PKL_CONFIG_INFO ctx, ULONG channel, ULONG want, ULONG dsp, USHORT localChannel, ULONG half,
                     const UCHAR* source, ULONG sourceLength);
// The bytes an armed record keeps from before its start condition.
VOID NeedQueueForPreTriggerBytes(PKL_CONFIG_INFO ctx, ULONG channel);
