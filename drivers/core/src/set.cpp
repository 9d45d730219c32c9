// Routes between channels and bus slots.
#include <hapi/hapi.h>

#include "klcore/kl_cmd.h"
#include "klcore/kl_mux.h"
#include "klcore/kl_status.h"

namespace {

constexpr USHORT kAudioBase = 128;
constexpr USHORT kSwitchingOption = hapi::OPT_B_SWITCHING;
constexpr USHORT kRouteBusBit = 2;

struct Route {
  USHORT local;
  USHORT dsp;
  ULONG optionChannel;
  USHORT board;
};

// Where numbers stand for audio channels (a board's board-level channel):
// from the channel count on in the ISA form, from 128 on in the PCI form's
// set and reset (its switch takes them from the channel count on too).
USHORT AudioBase(const KL_CONFIG_INFO* ctx, bool fromChannelCount) {
  return fromChannelCount || KlForm(ctx)->audioFromChannelCount ? ctx->channels : kAudioBase;
}

BOOLEAN MapRoute(PKL_CONFIG_INFO ctx, USHORT channel, USHORT audioBase, Route* route) {
  if (channel < audioBase) {
    USHORT index;
    if (!KlCmd_XGetChannel(ctx, channel, &index, &route->board, &route->local, &route->dsp)) return FALSE;
    route->optionChannel = channel;
    return TRUE;
  }
  if (!KlSet_GetAudioInfo(ctx, channel, &route->board, &route->local, &route->dsp)) return FALSE;
  KL_BOARD_LAYOUT layout;
  route->optionChannel = KlCmd_BoardLayout(ctx, route->board, &layout) ? layout.firstChannel : ctx->boardInfo[3];
  return TRUE;
}

// The route command; its param2 carries the bus bit on a voice channel of a
// board of the form's bus-bit type.
USHORT SendRoute(PKL_CONFIG_INFO ctx, USHORT channel, USHORT audioBase, USHORT code, USHORT slot, USHORT p2,
                 bool busBitByType, bool sendMayFail) {
  Route route;
  if (!MapRoute(ctx, channel, audioBase, &route)) return KLC_INVALID_CHANNEL;
  if (!KlCmd_GetOptions(ctx, route.optionChannel, 0, kSwitchingOption)) return KLC_INTERNAL;
  const USHORT busBitType = KlForm(ctx)->routeBusBitType;
  if (busBitByType && busBitType != 0 && channel < ctx->channels && KlCmd_BoardType(ctx, channel) == busBitType)
    p2 = USHORT(p2 + kRouteBusBit);
  // A command the DSP did not take leaves the route as it was.
  const BOOLEAN taken = KlCmd_TargetCmdSent(ctx, {route.dsp, route.local}, code, slot, p2);
  return taken || sendMayFail ? USHORT(KLC_SUCCESS) : USHORT(KLC_INTERNAL);
}

NTSTATUS Status(USHORT code) { return code == 0 ? STATUS_SUCCESS : KlStatus(code); }

}  // namespace

BOOLEAN KlSet_GetAudioInfo(PKL_CONFIG_INFO ctx, USHORT number, PUSHORT board, PUSHORT local, PUSHORT dsp) {
  const USHORT base = AudioBase(ctx, false);
  if (KlForm(ctx)->audioFromChannelCount) {
    KL_BOARD_LAYOUT layout;
    USHORT index, b;
    if (number < base || !KlCmd_BoardLayout(ctx, ULONG(number - base), &layout) ||
        !KlCmd_XGetChannel(ctx, layout.boardLevelRecord, &index, &b, local, dsp))
      return FALSE;
    *board = USHORT(number - base);
    return TRUE;
  }
  if (number >= base + ULONG(ctx->boardChannels)) return FALSE;
  *board = USHORT(number - base);
  *local = hapi::kBoardLevelLocal;
  *dsp = 1;
  return TRUE;
}

NTSTATUS KlSet_MVIPSet(PKL_CONFIG_INFO ctx, USHORT channel, USHORT slot, UCHAR mode) {
  return Status(
      SendRoute(ctx, channel, AudioBase(ctx, false), hapi::HAPI_SWITCH_CONNECT, slot, USHORT(mode << 8), true, false));
}

NTSTATUS KlSet_MVIPSwitch(PKL_CONFIG_INFO ctx, USHORT channel, USHORT slot, UCHAR mode) {
  return Status(SendRoute(ctx, channel, AudioBase(ctx, true), hapi::HAPI_SWITCH_CONNECT, slot,
                          USHORT((mode << 8) + kRouteBusBit), false, false));
}

NTSTATUS KlSet_MVIPReset(PKL_CONFIG_INFO ctx, USHORT channel, USHORT slot, UCHAR mode) {
  return Status(SendRoute(ctx, channel, AudioBase(ctx, false), hapi::HAPI_SWITCH_DISCONNECT, slot, USHORT(mode << 8),
                          true, KlForm(ctx)->routeResetIgnoresSend));
}
