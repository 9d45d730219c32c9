// Event exports: the drivers' 24-byte event records taken from the channel
// and global queues as the library's 40-byte events, application events put
// in, queues emptied, global queueing switched.
#include "board_api_app.h"
#include "driver_call.h"
#include "kldsp/kldsp.h"
#include "kldspdll/klevents.h"
#include "kldspdll/klstatus.h"

using kldsp::theApp;

namespace {

// Moves event records between the driver's queues and the caller. A channel's queue is asked
// through takeEvent, which does not wait, so KLWaitForVoiceEvent builds its time-out by asking
// again after each pause of kPollMs; the global queue is asked through globalRequest, which hands
// the time-out to the driver. KLWaitForVoiceEvent and KLGetEvent turn the record into the public
// layout with toEvent, while KLFetchEvent gives out three of its words directly. No state is kept
// here between calls.
constexpr uint32_t kPollMs = 10;

// Driver channels above the voice channels become numbers from 129 up: with 8 voice channels,
// record channel 9 gives 9 - 8 + 128 = 129, while channel 8 stays 8.
void toEvent(const KLDSP_QUEUE_EVENT& record, KLDSP_EVENT* out) {
  const int voiceChannels = theApp().voiceChannels;
  out->TimeStamp = record.time;
  out->Status = 0;
  out->EventCode = record.code;
  out->SubReason = record.value;
  out->Termination = record.value2;
  out->Board = record.board;
  out->Channel = record.channel > voiceChannels ? record.channel - voiceChannels + 128 : record.channel;
  out->UserEvent = record.evClass;
  out->UserData = 0;
}

// The record is written only on success, so a caller's initial value survives an empty queue or a
// failed request.
uint32_t takeEvent(int32_t channel, KLDSP_QUEUE_EVENT* record, const char* title) {
  KLDSP_EVENT_REQUEST request{};
  request.channel = theApp().channelWord(channel);
  request.action = KLDSP_EVENT_TAKE;
  const uint32_t status = kldsp::callDriver(channel, IOCTL_KLDSP_L_EVENT, &request, sizeof request, title);
  if (status == 0) *record = request.event;
  return status;
}

uint32_t waitTimedOut() {
  SetLastError(KL_RET_WAIT_TIMEOUT);
  return KL_RET_WAIT_TIMEOUT;
}

// The request travels through channel 1 while the block itself names channel 0. A null record
// drops the reply, as KLEventControl needs.
uint32_t globalRequest(uint16_t action, uint32_t timeoutMs, KLDSP_QUEUE_EVENT* record, const char* title) {
  KLDSP_GEVENT_REQUEST request{};
  request.channel = 0;
  request.action = action;
  request.timeout = timeoutMs;
  const uint32_t status = kldsp::callDriver(1, IOCTL_KLDSP_L_GEVENT, &request, sizeof request, title);
  if (status == 0 && record) *record = request.event;
  return status;
}

}  // namespace

extern "C" uint32_t KLWaitForVoiceEvent(int32_t channel, uint32_t timeoutMs, KLDSP_EVENT* event) {
  if (const uint32_t status = kldsp::checkChannelArgument(channel)) return status;
  const DWORD start = GetTickCount();
  for (;;) {
    KLDSP_QUEUE_EVENT record{};
    const uint32_t status = takeEvent(channel, &record, "KLWaitForVoiceEvent");
    if (status == 0) {
      if (event) {
        toEvent(record, event);
        // The caller gets back the channel number it asked with, in place of the one toEvent
        // worked out from the record.
        event->Channel = uint32_t(channel);
      }
      return 0;
    }
    // Only an empty queue is worth asking again; another failure ends the wait at once with the
    // driver's status.
    if (status != KL_XRET_QEMPTY) {
      if (event) event->Channel = uint32_t(channel);
      return status;
    }
    // A zero time-out asks once and never sleeps, which lets the event manager go through its
    // channels without being held up.
    if (timeoutMs == 0) return waitTimedOut();
    Sleep(kPollMs);
    // Elapsed time as an unsigned difference: no overflow near the tick's
    // wrap, and an unlimited time-out never ends early.
    if (DWORD(GetTickCount() - start) >= timeoutMs) break;
  }
  if (event) event->Channel = uint32_t(channel);
  return waitTimedOut();
}

extern "C" uint32_t KLGetEvent(uint32_t timeoutMs, KLDSP_EVENT* event) {
  KLDSP_QUEUE_EVENT record{};
  // Any failure, not just an empty queue, is reported as a time-out, and the event is left
  // untouched.
  if (globalRequest(KLDSP_EVENT_TAKE, timeoutMs, &record, "KLGetEvent") != 0) return waitTimedOut();
  if (event) toEvent(record, event);
  return 0;
}

extern "C" uint32_t KLFetchEvent(int32_t channel, uint16_t* eventCode, uint16_t* subReason, uint16_t* termination) {
  KLDSP_QUEUE_EVENT record{};
  uint32_t status = kldsp::checkChannelArgument(channel);
  if (status == 0) status = takeEvent(channel, &record, "KLFetchEvent");
  const bool ok = status == 0;
  // On failure, a refused channel included, the outputs are set to 0xFFFF, so they never keep old
  // values.
  if (eventCode) *eventCode = ok ? record.code : 0xFFFF;
  if (subReason) *subReason = ok ? record.value : 0xFFFF;
  if (termination) *termination = ok ? record.value2 : 0xFFFF;
  return status;
}

extern "C" uint32_t KLPutEvent(int32_t channel, const KLDSP_EVENT* event) {
  if (const uint32_t status = kldsp::checkChannelArgument(channel)) return status;
  if (!event) {
    SetLastError(KL_RET_INVALID_PARAM);
    return KL_RET_INVALID_PARAM;
  }
  KLDSP_EVENT_REQUEST request{};
  request.channel = theApp().channelWord(channel);
  request.action = KLDSP_EVENT_USER;
  // Only the code and the reason travel, each cut to its low 16 bits; the event's other fields are
  // not passed on.
  request.event.code = uint16_t(event->EventCode);
  request.event.value = uint16_t(event->SubReason);
  request.event.channel = uint16_t(channel);
  return kldsp::callDriver(channel, IOCTL_KLDSP_L_EVENT, &request, sizeof request, "KLPutEvent");
}

extern "C" uint32_t KLFlushEvents(int32_t channel) {
  if (const uint32_t status = kldsp::checkChannelArgument(channel)) return status;
  KLDSP_EVENT_REQUEST request{};
  request.channel = theApp().channelWord(channel);
  request.action = KLDSP_EVENT_FLUSH;
  return kldsp::callDriver(channel, IOCTL_KLDSP_L_EVENT, &request, sizeof request, "KLFlushEvents");
}

extern "C" uint32_t KLEventControl(int32_t control) {
  uint16_t action;
  switch (control) {
    case KL_GLOBAL_EVENTS_ON:
      action = KLDSP_GEVENT_ON;
      break;
    case KL_GLOBAL_EVENTS_OFF:
      action = KLDSP_GEVENT_OFF;
      break;
    case KL_GLOBAL_EVENTS_FLUSH:
      action = KLDSP_EVENT_FLUSH;
      break;
    default:
      SetLastError(KL_RET_INVALID_PARAM);
      return KL_RET_INVALID_PARAM;
  }
  return globalRequest(action, 0, nullptr, "KLEventControl");
}
