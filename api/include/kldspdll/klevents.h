// Channel and global events: waiting for, reading, putting and flushing them;
// the event codes they carry are the drivers' (EVT_, kldsp/kldsp_events.h).
#pragma once

#include <cstdint>

#include "kldsp/kldsp_events.h"
#include "kldspdll/klapi.h"
#include "kldspdll/klrecords.h"

#pragma pack(push, 1)

// One event as programs get it, made from one driver event record.
struct KLDSP_EVENT {
  uint64_t TimeStamp;    // ms since the system started
  uint32_t Status;       // 0
  uint32_t EventCode;    // EVT_ code
  uint32_t SubReason;    // the event's value
  uint32_t Termination;  // the event's second value
  uint32_t Board;
  uint32_t Channel;    // global channel number; board-level channels as 129 + board
  uint32_t UserEvent;  // 2 for a driver event, 240 for an application's own
  uint32_t UserData;   // 0
};

#pragma pack(pop)

static_assert(sizeof(KLDSP_EVENT) == 40);

// KLEventControl's controls.
#define KL_GLOBAL_EVENTS_ON 1
#define KL_GLOBAL_EVENTS_OFF 2
#define KL_GLOBAL_EVENTS_FLUSH 3

extern "C" {

// Takes the channel's next event, polling every 10 ms up to timeoutMs (0: one
// try). Without an out record the event is taken and dropped.
KLDSP_API uint32_t KLWaitForVoiceEvent(int32_t channel, uint32_t timeoutMs, KLDSP_EVENT* event);
// Takes the next event of the global queue, the driver waiting up to
// timeoutMs (0xFFFFFFFF: no limit).
KLDSP_API uint32_t KLGetEvent(uint32_t timeoutMs, KLDSP_EVENT* event);
// Takes the channel's next event once; 0xFFFF in the three outs when none.
KLDSP_API uint32_t KLFetchEvent(int32_t channel, uint16_t* eventCode, uint16_t* subReason, uint16_t* termination);
// Queues an application event (EventCode and SubReason) on the channel.
KLDSP_API uint32_t KLPutEvent(int32_t channel, const KLDSP_EVENT* event);
// Empties the channel's event queue.
KLDSP_API uint32_t KLFlushEvents(int32_t channel);
// Global queueing on or off, or the global queue emptied.
KLDSP_API uint32_t KLEventControl(int32_t control);

}  // extern "C"
