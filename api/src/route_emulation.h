// Joins and points built out of bus routes for a driver that switches only
// routes, and the codec volume step of channels that listen to the bus.
#pragma once

#include <cstdint>
#include <vector>

namespace kldsp {

// The bus slots each voice channel listens to through routes this library
// made: a channel keeps its +8 dB step while it listens to any of them.
class ListenRoutes {
 public:
  void reset(int voiceChannels);
  void clear();
  void add(int channel, int slot);
  void remove(int channel, int slot);
  // Whether the channel listens to a slot other than `slot`.
  bool listensBesides(int channel, int slot) const;

 private:
  std::vector<std::vector<int>> slots_;  // index = global number
};

// Result of UpdateChannelVolume when there is nothing to do.
constexpr uint32_t kVolumeUnchanged = 0xFFFFFFFFu;

enum GainStep : int { kGainApply = 1, kGainTakeBack = 2 };

// Raises (kGainApply) or lowers (kGainTakeBack) a voice channel's codec
// volume by 8 dB for a listen route, as its routed-gain flag says is due: 0
// done, kVolumeUnchanged nothing to do, else the failing status.
uint32_t UpdateChannelVolume(int channel, int direction, int kind);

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
