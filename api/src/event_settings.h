// The event mask and ring count KLSetEvents last asked for on a channel, as
// its slot keeps them (ChannelSlot::eventSettings) so that a driver which
// restarted under the library gets them again.
#pragma once

#include <cstdint>

#include "kldsp/kldsp.h"

namespace kldsp {

// The mask in the low 16 bits, the ring count in the next 16, and this bit
// once KLSetEvents asked for them.
constexpr uint64_t kEventSettingsKept = uint64_t(1) << 32;

inline uint64_t keptEventSettings(int32_t eventMask, int32_t numRings) {
  return kEventSettingsKept | static_cast<uint16_t>(eventMask) | uint64_t(static_cast<uint16_t>(numRings)) << 16;
}

// The request that sets them on the driver's channel `channelWord`.
inline KLDSP_SET_EVENTS_REQUEST eventSettingsRequest(uint16_t channelWord, uint64_t kept) {
  KLDSP_SET_EVENTS_REQUEST request{};
  request.channel = channelWord;
  request.eventMask = static_cast<uint16_t>(kept);
  request.numRings = static_cast<uint16_t>(kept >> 16);
  return request;
}

}  // namespace kldsp
