/*
 * Keeps a list of slots without duplicates for each channel. reset must size the lists first,
 * since add and remove ignore a channel outside them; clear empties them but keeps their number.
 */
#include "listen_routes.h"

#include <algorithm>

namespace kldsp {

// Channels count from 1, so index 0 stays unused: 4 channels make 5 lists, and a negative count
// makes one.
void ListenRoutes::reset(int voiceChannels) { slots_.assign(static_cast<size_t>(std::max(voiceChannels, 0)) + 1, {}); }

void ListenRoutes::clear() {
  for (std::vector<int>& s : slots_) s.clear();
}

void ListenRoutes::add(int channel, int slot) {
  if (channel < 1 || static_cast<size_t>(channel) >= slots_.size()) return;
  std::vector<int>& s = slots_[channel];
  if (std::find(s.begin(), s.end(), slot) == s.end()) s.push_back(slot);
}

void ListenRoutes::remove(int channel, int slot) {
  if (channel < 1 || static_cast<size_t>(channel) >= slots_.size()) return;
  std::vector<int>& s = slots_[channel];
  s.erase(std::remove(s.begin(), s.end(), slot), s.end());
}

bool ListenRoutes::listensBesides(int channel, int slot) const {
  if (channel < 1 || static_cast<size_t>(channel) >= slots_.size()) return false;
  const std::vector<int>& s = slots_[channel];
  return std::any_of(s.begin(), s.end(), [slot](int other) { return other != slot; });
}

}  // namespace kldsp
