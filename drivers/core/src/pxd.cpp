// Codec helpers of a channel.
#include <cstring>

#include <hapi/hapi.h>

#include "klcore/kl_cmd.h"
#include "klcore/kl_pxd.h"
#include "klcore/kl_status.h"

namespace {

// Sends codec volume and register tables to the board and reads them back. Each entry point checks
// the channel number, then the codec option, and returns a status before it changes anything.
// Register reads and writes both pass through ctx->codecTable, one buffer for the whole board,
// while volume and gain are also noted in the channel's op record before the command goes out.
constexpr USHORT kVolumeSelect = 1;
constexpr ULONG kBoardLevelWords = 3;

NTSTATUS Status(USHORT code) { return code == 0 ? STATUS_SUCCESS : KlStatus(code); }

bool CodecFunctions(PKL_CONFIG_INFO ctx, USHORT channel) {
  return KlCmd_GetOptions(ctx, channel, 0, hapi::OPT_B_CODEC_FUNCTIONS);
}

// Numbers from ctx->channels up address the board's own registers: with 4 channels, 0 to 3 are
// channels and 4 is board level.
bool BoardLevel(const KL_CONFIG_INFO* ctx, USHORT channel) { return channel >= ctx->channels; }

}  // namespace

NTSTATUS KlPxd_VolumeSet(PKL_CONFIG_INFO ctx, USHORT channel, UCHAR volume) {
  if (!KlCmd_ValidChannel(ctx, channel)) return Status(KLC_INVALID_CHANNEL);
  if (!CodecFunctions(ctx, channel)) return Status(KLC_INTERNAL);
  KlChn(ctx, channel)->op.volume = CHAR(volume);
  // The casts extend the sign: volume byte 0xFA is -6 and goes out as 0xFFFA, where a plain
  // widening would send 0x00FA, 250.
  if (!KlCmd_HAPICMDSent(ctx, channel, hapi::HAPI_CODEC_GAIN, kVolumeSelect, USHORT(SHORT(CHAR(volume)))))
    return Status(KLC_INTERNAL);
  return STATUS_SUCCESS;
}

NTSTATUS KlPxd_GetPXD(PKL_CONFIG_INFO ctx, USHORT channel, PUCHAR out) {
  if (!KlCmd_ValidChannel(ctx, channel)) return Status(KLC_INVALID_CHANNEL);
  if (!CodecFunctions(ctx, channel)) return Status(KLC_INTERNAL);
  const bool board = BoardLevel(ctx, channel);
  USHORT words[hapi::kCodecRegsWords] = {};
  // The reply replaces the board's codec table; the read copies it out
  // before another read can.
  std::memset(ctx->codecTable, 0, sizeof ctx->codecTable);
  NTSTATUS status = KlCmd_ReadHAPIregs(ctx, channel, board ? hapi::HAPI_CODEC2_REGS_GET : hapi::HAPI_CODEC_REGS_GET,
                                       hapi::kCodecRegsWords, ctx->codecTable, words, hapi::kCodecRegsWords);
  if (!NT_SUCCESS(status)) return status;
  // A board level read fills just 6 bytes of out, 3 words of 2 bytes; a channel read needs room
  // for KL_PXD_TABLE_BYTES.
  std::memcpy(out, words, board ? kBoardLevelWords * 2 : KL_PXD_TABLE_BYTES);
  return STATUS_SUCCESS;
}

NTSTATUS KlPxd_SetPXD(PKL_CONFIG_INFO ctx, USHORT channel, const UCHAR* table) {
  if (!KlCmd_ValidChannel(ctx, channel)) return Status(KLC_INVALID_CHANNEL);
  if (!CodecFunctions(ctx, channel)) return Status(KLC_INTERNAL);
  // Copies the full table even for board level, so the caller must supply KL_PXD_TABLE_BYTES in
  // both cases.
  std::memcpy(ctx->codecTable, table, KL_PXD_TABLE_BYTES);
  PKL_CHANNEL_EXT ext = KlChn(ctx, channel);
  ext->op.volume = CHAR(table[2]);
  ext->op.gain = CHAR(table[4]);
  const bool board = BoardLevel(ctx, channel);
  if (!KlCmd_HAPITBLSent(ctx, channel, board ? hapi::HAPI_CODEC2_REGS_SET : hapi::HAPI_CODEC_REGS_SET,
                         board ? USHORT(kBoardLevelWords) : USHORT(hapi::kCodecRegsWords), ctx->codecTable))
    return Status(KLC_INTERNAL);
  return STATUS_SUCCESS;
}
