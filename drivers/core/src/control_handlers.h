// What the control switch's handlers share across their files: the request,
// the status forms, the channel's request queue, and the handlers that live
// apart from the table (the streams', the cleanup's).
#pragma once

#include "klcore/kl_chan.h"
#include "klcore/kl_control.h"
#include "kldsp/kldsp_status.h"

namespace kl_control {

using Request = KL_CONTROL_REQUEST;

inline NTSTATUS Status(ULONG value) { return NTSTATUS(value); }

// A command the DSP did not take is reported, never passed over.
inline NTSTATUS Sent(BOOLEAN taken) { return taken ? STATUS_SUCCESS : Status(KL_RET_CMDBIT_IS_SET); }

// Queues the request on its channel with its entry's run for the worker.
inline NTSTATUS Queue(const Request& r) {
  KlControl_SetRun(r.irp, r.run);
  return KlChan_IrpArrived(r.ctx, r.irp);
}

// Cancels the channel's queued requests and, unless keepCurrent, marks its
// running request cancelled. Returns the number of hook requests cancelled.
// (kldsp.cpp)
ULONG CancelChannel(const Request& r, ULONG channel, bool keepCurrent);

// kldsp_streams.cpp: the stream requests.
NTSTATUS StreamStart(const Request& r);
NTSTATUS StreamStop(const Request& r);
NTSTATUS StreamIn(const Request& r);
NTSTATUS StreamOut(const Request& r);
NTSTATUS StreamEvent(const Request& r);
NTSTATUS StreamPause(const Request& r);
NTSTATUS StreamResume(const Request& r);
NTSTATUS QueueStreamData(const Request& r);

}  // namespace kl_control
