// DSP command layer: activity limits, codec gains, line-interface registers
// and conference listen nodes.
#include <hapi/hapi.h>

#include "klcore/kl_cmd.h"
#include "klcore/kl_mux.h"

namespace {

constexpr USHORT kSilenceLimit = 2;
constexpr USHORT kNoiseLimit = 5;
constexpr USHORT kNoLimitMs = 60000;
constexpr USHORT kGainTdm = 2;
constexpr USHORT kGainVolume = 1;
constexpr int kGainMin = -70;
constexpr int kGainMax = 24;
constexpr UCHAR kSwitchingMode = 4;

USHORT LimitMs(UCHAR seconds) {
  ULONG ms = ULONG(seconds) * 1000u;
  // Capped before it is narrowed: 66 seconds are 66000 ms, which would wrap to 464 in a USHORT but
  // become 60000 here.
  return USHORT(ms > kNoLimitMs ? kNoLimitMs : ms);
}

}  // namespace

VOID KlCmd_SetSilNoise(PKL_CONFIG_INFO ctx, ULONG channel) {
  if (!KlCmd_ValidChannel(ctx, channel)) return;
  PKL_CHANNEL_EXT ext = KlChn(ctx, channel);
  // A zero in the term block sends nothing, so the DSP keeps the limit it had; KlCmd_ResetSilNoise
  // is what lifts an earlier one.
  if (ext->term.MaxSilence != 0)
    KlCmd_HAPICMDSent(ctx, channel, hapi::HAPI_ACT_LIMIT, kSilenceLimit, LimitMs(ext->term.MaxSilence));
  if (ext->term.MaxNoise != 0)
    KlCmd_HAPICMDSent(ctx, channel, hapi::HAPI_ACT_LIMIT, kNoiseLimit, LimitMs(ext->term.MaxNoise));
}

VOID KlCmd_ResetSilNoise(PKL_CONFIG_INFO ctx, ULONG channel) {
  KlCmd_HAPICMDSent(ctx, channel, hapi::HAPI_ACT_LIMIT, kSilenceLimit, kNoLimitMs);
  KlCmd_HAPICMDSent(ctx, channel, hapi::HAPI_ACT_LIMIT, kNoiseLimit, kNoLimitMs);
}

BOOLEAN KlCmd_SetTdmGv(PKL_CONFIG_INFO ctx, ULONG channel, CHAR value, ULONG which) {
  if (!KlCmd_ValidChannel(ctx, channel)) return FALSE;
  PKL_CHANNEL_EXT ext = KlChn(ctx, channel);
  // The value is stored before it is sent, so later steps start from it even if the send fails.
  if (which != 0) {
    ext->op.gain = value;
  } else {
    ext->op.volume = value;
  }
  return KlCmd_HAPICMDSent(ctx, channel, hapi::HAPI_CODEC_GAIN, which != 0 ? kGainTdm : kGainVolume,
                           USHORT(SHORT(value)));
}

// Step 0 sets the level back to 0. Another step is added to the stored value as an int and clamped
// before narrowing: 20 plus 10 gives 30, which is held at 24.
BOOLEAN KlCmd_StepTdmGv(PKL_CONFIG_INFO ctx, ULONG channel, CHAR step, ULONG which) {
  if (!KlCmd_ValidChannel(ctx, channel)) return FALSE;
  PKL_CHANNEL_EXT ext = KlChn(ctx, channel);
  int value = 0;
  if (step != 0) {
    value = int(which != 0 ? ext->op.gain : ext->op.volume) + step;
    if (value < kGainMin) value = kGainMin;
    if (value > kGainMax) value = kGainMax;
  }
  return KlCmd_SetTdmGv(ctx, channel, CHAR(value), which);
}

BOOLEAN KlCmd_SetGSTNRegisters(PKL_CONFIG_INFO ctx, ULONG channel) {
  if (!KlCmd_ValidChannel(ctx, channel)) return FALSE;
  PKL_CHANNEL_EXT ext = KlChn(ctx, channel);
  // The register table belongs to the context, not the channel: entries 2 and 3 take this
  // channel's wink values and the rest go out as they stand.
  ctx->pstnRegs[2] = ext->op.winkDelay;
  ctx->pstnRegs[3] = ext->op.winkTime;
  return KlCmd_HAPITBLSent(ctx, channel, hapi::HAPI_LINE_REGS_SET, hapi::kLineRegsWords, ctx->pstnRegs);
}

namespace {

// The connect or disconnect commands of a listener (a board channel on the
// board of bus record `record`) and the talkers of bus record `other` whose
// bits are `wanted`.
BOOLEAN Nodes(PKL_CONFIG_INFO ctx, USHORT code, USHORT record, USHORT bit, USHORT other, USHORT wanted, USHORT flag) {
  USHORT board, otherBoard;
  KL_BOARD_LAYOUT layout;
  if (!KlCmd_BoardOfRecord(ctx, record, &board, NULL) || !KlCmd_BoardOfRecord(ctx, other, &otherBoard, &layout))
    return FALSE;
  // Bit n of wanted picks channel n of the other board, so 0x0005 handles channels 0 and 2; 16 is
  // the width of the mask. Results of KlMux_MakeMux are not passed on: TRUE means that both boards
  // were found.
  for (USHORT unit = 0; unit < layout.channels && unit < 16; ++unit) {
    if (wanted & (1u << unit)) KlMux_MakeMux(ctx, code, board, bit, otherBoard, unit, flag);
  }
  return TRUE;
}

}  // namespace

BOOLEAN KlCmd_SetKlNodes(PKL_CONFIG_INFO ctx, USHORT record, USHORT bit, USHORT other, USHORT mask, USHORT flag) {
  if (ctx->boardMode != kSwitchingMode) return FALSE;
  if (mask == 0) return TRUE;
  // Takes the listener out of its own talkers: bit 2 with mask 0x0007 leaves 0x0003.
  if (record == other && bit < 16) mask = USHORT(mask & ~(1u << bit));
  return Nodes(ctx, hapi::HAPI_SWITCH_CONNECT, record, bit, other, mask, flag);
}

// mask: the talkers to stay connected; every other one is disconnected.
BOOLEAN KlCmd_ResetKlNodes(PKL_CONFIG_INFO ctx, USHORT record, USHORT bit, USHORT other, USHORT mask, USHORT flag) {
  if (ctx->boardMode != kSwitchingMode) return FALSE;
  // Nodes gets the complement of the mask, so setting the listener's own bit keeps it out of the
  // disconnects. Bit 2 with mask 0x0003 gives 0x0007, and the complement 0xFFF8 selects channels 3
  // and up.
  if (record == other && bit < 16) mask = USHORT(mask | (1u << bit));
  return Nodes(ctx, hapi::HAPI_SWITCH_DISCONNECT, record, bit, other, USHORT(~mask), flag);
}
