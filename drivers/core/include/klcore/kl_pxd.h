// Codec helpers of a channel: volume, and the codec table read and written
// whole. Each returns the status of its internal code; boards without the
// codec functions (report word 11 bit 0x0004) answer with code 37.
#pragma once

#include "klcore/kl_records.h"

#define KL_PXD_TABLE_BYTES 10

NTSTATUS KlPxd_VolumeSet(PKL_CONFIG_INFO ctx, USHORT channel, UCHAR volume);
// out: 10 bytes from a voice channel, 6 from the board-level channel.
NTSTATUS KlPxd_GetPXD(PKL_CONFIG_INFO ctx, USHORT channel, PUCHAR out);
// table: 10 bytes; bytes 2 and 4 become the channel's codec volume and gain.
NTSTATUS KlPxd_SetPXD(PKL_CONFIG_INFO ctx, USHORT channel, const UCHAR* table);
