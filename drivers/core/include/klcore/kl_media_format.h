// The coding formats of records and plays: their rates, silence and file
// headers.
#pragma once

#include "klcore/kl_records.h"
#include "kldsp/kldsp_formats.h"

// GSM 06.10 on the two sides: the DSP's slot pairs and the file's blocks.
#define KL_GSM_SLOT_BYTES 34
#define KL_GSM_PAIR_BYTES 68
#define KL_GSM_BLOCK_BYTES 65
#define KL_GSM_HEADER_BYTES 60
#define KL_WAVE_HEADER_BYTES 44

// The file side of the format holds 65-byte GSM blocks (49 and 4660).
BOOLEAN KlFormat_IsGsmBlocks(USHORT format);
// Bytes of 20 ms of audio (pre-trigger) and bytes per second (trims).
ULONG KlFormat_BytesPer20ms(USHORT format);
ULONG KlFormat_BytesPerSecond(USHORT format);
// DSP-side byte counts of the GSM block formats in file-side bytes (pairs
// of 68 become blocks of 65); other formats count 1:1.
ULONG AdjustFormatCount(USHORT format, ULONG bytes);
// Length of the WAVE header a record of the format writes (44 or 60), 0
// when it writes none; *header the header with its length fields 0.
ULONG KlFormat_RecordHeader(PKL_CONFIG_INFO ctx, USHORT format, const UCHAR** header);
// Fills bytes of the DSP side's silence for a play of the format (GSM:
// whole silent slots; the count is rounded down to whole pairs). Returns
// the bytes filled.
ULONG KlFormat_FillSilence(USHORT format, PUCHAR destination, ULONG bytes);
