// A channel's bus routes as the library makes them: single routes
// (routes.cpp), the codec volume step of a voice channel that listens to the
// bus (route_emulation_gain.cpp), and joins and points built out of routes
// for a driver that switches only routes (route_emulation.cpp).
#pragma once

#include <cstdint>

namespace kldsp {

// An alias argument checked and mapped to its channel: 0 when it passes.
uint32_t checkAudioChannel(int32_t channel, int* mapped);

bool isVoiceChannel(int channel);

// The channel talks on (KL_ROUTE_TALK) or listens to (KL_ROUTE_LISTEN) the
// slot, or no longer does; the volume step follows a voice channel's listen
// routes. 0, or the failing status.
uint32_t setRoute(int32_t channel, int32_t slot, int32_t direction);
uint32_t resetRoute(int32_t channel, int32_t slot, int32_t direction);

// Result of updateChannelVolume when there is nothing to do.
constexpr uint32_t kVolumeUnchanged = 0xFFFFFFFFu;

enum GainStep : int { kGainApply = 1, kGainTakeBack = 2 };

// Raises (kGainApply) or lowers (kGainTakeBack) a voice channel's codec
// volume by 8 dB for a listen route, as its routed-gain flag says is due: 0
// done, kVolumeUnchanged nothing to do, else the failing status.
uint32_t updateChannelVolume(int channel, int direction, int kind);

// Takes back the step of every voice channel that has it; failures are
// logged under `title`.
void takeBackRoutedGain(const char* title);

// Empties the route and group tables after the switch was stopped.
void clearSwitchingTables();

// The route forms of join, split and point: every route is tried, the first
// failure is returned.
uint32_t routeJoin(int a, int b);
uint32_t routeSplit(int a, int b);
uint32_t routeSetPoint(int listener, int talker);
uint32_t routeResetPoint(int listener, int talker);

}  // namespace kldsp
