// The event manager, link control and system information.
//
// The event manager is one background thread that polls the channels whose
// events are enabled (KLEnbHdlr) and hands each event either to the channel's
// handler or, in window mode (KLSetEventWnd), to a window message sent
// synchronously with wParam = the address of the event's Channel field and
// lParam = the address of the event. Handlers and the sending run on the
// event manager's thread; the event is valid only during the call.
//
// Link control runs the media scheduler, a second background thread that
// keeps the driver's media work moving, and ends the link by stopping and
// hanging up the channels that were busy.
#pragma once

#include <cstdint>

#include "kldspdll/klapi.h"
#include "kldspdll/klrecords.h"
#include "win32/wintypes.h"

struct KLDSP_EVENT;

// A channel's event handler: (channel, 0, the event).
typedef void (*KL_EVENT_HANDLER)(int32_t channel, int32_t zero, KLDSP_EVENT* event);

extern "C" {

// Starts the event manager; its thread's handle, or null when no thread was
// made. A running event manager is not started twice.
KLDSP_API HANDLE KLEvtMgrStart();
// Stops the event manager, waiting for its thread's end, and closes the
// thread's handle: nonzero when there was a thread.
KLDSP_API BOOL KLEvtMgrStop();

// Window mode on: events go to `window` as message `message`. Returns window.
KLDSP_API HWND KLSetEventWnd(HWND window, UINT message);
// Window mode off (events go back to the handlers); `window` is stored.
KLDSP_API HWND KLResetEventWnd(HWND window);

// Enables the channel's events with `handler` (channel 0: every voice
// channel, sharing one handler). A null handler enables polling without a
// handler (for window mode). 1, or 0 when refused or out of memory.
KLDSP_API int32_t KLEnbHdlr(int32_t channel, int32_t ignored, KL_EVENT_HANDLER handler);
// Disables the channel's events (channel 0: every voice channel) and drops
// its handler; once it returns the handler is not called again for that
// channel. 1, or 0 when refused.
KLDSP_API int32_t KLDisHdlr(int32_t channel);

// Starts the media scheduler; 0.
KLDSP_API uint32_t KLStartLink();
// Stops the event manager and the media scheduler, stops and hangs up the
// busy channels and waits for every voice channel to go idle: 0, or
// KL_RET_WAIT_TIMEOUT when a channel stayed busy more than a second.
KLDSP_API uint32_t KLStopLink();

// The size of the system.
KLDSP_API uint32_t KLCheckLink(KL_SYSTEM_INFO* info);

}  // extern "C"
