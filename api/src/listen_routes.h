// The listen routes of the library's voice channels.
#pragma once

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

}  // namespace kldsp
