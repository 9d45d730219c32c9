// Switching: routes, joins, points and conference groups.
#pragma once

#include <cstdint>

#include "kldspdll/klapi.h"
#include "kldspdll/klrecords.h"

// Route directions: the channel's output onto a bus slot, or a bus slot into
// the channel's input.
#define KL_ROUTE_TALK 1
#define KL_ROUTE_LISTEN 2

// Conference group states.
#define GROUP_NONE 0
#define GROUP_ACTIVE 1
#define GROUP_HOLD 2

// A conference member's direction.
#define DIR_TALK 1
#define DIR_LISTEN 2
#define DIR_BOTH 3

#pragma pack(push, 1)

// A conference group's state and member counts.
struct KL_GROUP_STATUS {
  uint32_t state;
  uint32_t members;
  uint32_t talking;
  uint32_t listening;
};

#pragma pack(pop)

static_assert(sizeof(KL_GROUP_STATUS) == 16);

extern "C" {

// Routes between a channel (or a board-level channel's alias) and a bus slot.
KLDSP_API uint32_t KLSetRoute(int32_t channel, int32_t slot, int32_t direction);
KLDSP_API uint32_t KLResetRoute(int32_t channel, int32_t slot, int32_t direction);
KLDSP_API uint32_t KLMVIPSwitch(int32_t channel, int32_t slot, int32_t mode);

// Two channels hearing each other, and one channel hearing another.
KLDSP_API uint32_t KLJoin(int32_t channel1, int32_t channel2);
KLDSP_API uint32_t KLSplit(int32_t channel1, int32_t channel2);
KLDSP_API uint32_t KLSetPoint(int32_t listener, int32_t talker);
KLDSP_API uint32_t KLResetPoint(int32_t listener, int32_t talker);

// The switch as a whole.
KLDSP_API uint32_t KLStartMUX(uint16_t* reply);
KLDSP_API uint32_t KLStopMUX();
KLDSP_API uint32_t KLSplitAll();

// Conference groups.
KLDSP_API uint32_t KLOpenGroup(int32_t* group);
KLDSP_API uint32_t KLCloseGroup(int32_t group);
KLDSP_API uint32_t KLResetGroup(int32_t group);
KLDSP_API uint32_t KLEnterGroup(int32_t group, int32_t channel, int32_t direction);
KLDSP_API uint32_t KLLeaveGroup(int32_t group, int32_t channel);
KLDSP_API uint32_t KLHoldGroup(int32_t group);
KLDSP_API uint32_t KLUnholdGroup(int32_t group);
KLDSP_API uint32_t KLStatusGroup(int32_t group, KL_GROUP_STATUS* status);
KLDSP_API uint32_t KLGetGroup(int32_t group, uint32_t* entries);
KLDSP_API uint32_t KLSetGroup(int32_t group, const uint32_t* entries);

// Output volume of a channel, in dB, and a step of it.
KLDSP_API uint32_t KLSetVolume(int32_t channel, int32_t volume);
KLDSP_API uint32_t KLStepVolume(int32_t channel, int32_t step);

}  // extern "C"
