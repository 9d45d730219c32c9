// Routes between channels and bus slots.
#include <hapi/hapi.h>

#include "klcore/kl_cmd.h"
#include "klcore/kl_hw.h"
#include "klcore/kl_mux.h"
#include "klcore/kl_status.h"

namespace {

constexpr USHORT kAudioBase = 128;
constexpr USHORT kSwitchingOption = hapi::OPT_B_SWITCHING;

struct Route {
  USHORT local;
  USHORT dsp;
  ULONG optionChannel;
};

// Channels below audioBase are voice or board-level channels; from it on,
// audio channels of the board.
BOOLEAN MapRoute(PKL_CONFIG_INFO ctx, USHORT channel, USHORT audioBase, Route* route) {
  if (channel < audioBase) {
    USHORT index, board;
    if (!KlCmd_XGetChannel(ctx, channel, &index, &board, &route->local, &route->dsp)) return FALSE;
    route->optionChannel = channel;
    return TRUE;
  }
  USHORT board;
  if (!KlSet_GetAudioInfo(ctx, channel, &board, &route->local, &route->dsp)) return FALSE;
  route->optionChannel = ctx->boardInfo[3];
  return TRUE;
}

USHORT SendRoute(PKL_CONFIG_INFO ctx, USHORT channel, USHORT audioBase, USHORT code, USHORT slot, USHORT p2) {
  Route route;
  if (!MapRoute(ctx, channel, audioBase, &route)) return KLC_INVALID_CHANNEL;
  if (!KlCmd_GetOptions(ctx, route.optionChannel, 0, kSwitchingOption)) return KLC_INTERNAL;
  USHORT command[hapi::kWords] = {code, route.local, 0, slot, p2};
  // A command the DSP did not take leaves the route as it was.
  return KlHw_SendCommand(ctx, command, route.dsp) ? USHORT(KLC_SUCCESS) : USHORT(KLC_INTERNAL);
}

NTSTATUS Status(USHORT code) { return code == 0 ? STATUS_SUCCESS : KlStatus(code); }

}  // namespace

BOOLEAN KlSet_GetAudioInfo(PKL_CONFIG_INFO ctx, USHORT number, PUSHORT board, PUSHORT local, PUSHORT dsp) {
  if (number >= kAudioBase + ULONG(ctx->boardChannels)) return FALSE;
  *board = USHORT(number - kAudioBase);
  *local = hapi::kBoardLevelLocal;
  *dsp = 1;
  return TRUE;
}

NTSTATUS KlSet_MVIPSet(PKL_CONFIG_INFO ctx, USHORT channel, USHORT slot, UCHAR mode) {
  return Status(SendRoute(ctx, channel, kAudioBase, hapi::HAPI_SWITCH_CONNECT, slot, USHORT(mode << 8)));
}

NTSTATUS KlSet_MVIPSwitch(PKL_CONFIG_INFO ctx, USHORT channel, USHORT slot, UCHAR mode) {
  return Status(
      SendRoute(ctx, channel, ctx->channels, hapi::HAPI_SWITCH_CONNECT, slot, USHORT((mode << 8) + 2)));
}

NTSTATUS KlSet_MVIPReset(PKL_CONFIG_INFO ctx, USHORT channel, USHORT slot, UCHAR mode) {
  return Status(SendRoute(ctx, channel, kAudioBase, hapi::HAPI_SWITCH_DISCONNECT, slot, USHORT(mode << 8)));
}
