// The control switch's stream requests: start and stop of a stream, its
// data in and out, its events, pause and resume.
#include <hapi/hapi.h>

#include "klcore/kl_api.h"
#include "klcore/kl_chan.h"
#include "klcore/kl_chan_stops.h"
#include "klcore/kl_cmd.h"
#include "klcore/kl_hw.h"
#include "klcore/kl_lock.h"
#include "klcore/kl_queue.h"
#include "klcore/kl_recplay.h"

#include "control_handlers.h"

namespace kl_control {

// A zero length selects the queued variant, in modes 1 and 2, and any other length the ring
// variant, in modes 6 and 7. A record of either kind resets the data queue and starts the hardware
// here. A queued play, with length 0 and direction 1, only resets the queue, leaves the mode at 0
// and reports success.
NTSTATUS StreamStart(const Request& r) {
  PKL_CONFIG_INFO ctx = r.ctx;
  auto* b = r.Block<KLDSP_STREAM_REQUEST>();
  const ULONG ch = b->channel;
  PKL_CHANNEL_EXT ext = KlChn(ctx, ch);
  {
    // The deferred routine reads the stream's fields under the ISR lock.
    KlIsrLock lock(ctx);
    ext->op.codingFormat = b->format;
    ext->status.bytesDoneHigh = 0;
    ext->status.bytesDoneLow = 0;
    ext->op.streamMode = b->direction;
    ext->op.streamState = 0;
    if (b->length == 0) {
      ext->op.streamCounter[0] = ext->op.streamCounter[1] = 0;
      if (b->direction == 1) ext->op.streamMode = 0;  // the play starts when data arrives
    } else {
      ext->op.streamCounter[0] = 0xFFFFFFFF;
      ext->op.streamLenWord = b->length;
      if (b->direction == 1) ext->op.streamMode = 6;
      if (b->direction == 2) ext->op.streamMode = 7;
    }
  }
  BOOLEAN started = TRUE;
  if (b->length == 0) {
    KlQueue_DataBuf_Reset(ctx, ch);
    if (b->direction == 2) started = StartWavRec(ctx, ch, b->startOption);
  } else if (b->direction == 1) {
    // Unlike the other branches, this one does not reset the data queue, so it discards nothing
    // that StreamOut wrote before the start.
    started = StartWavPlay(ctx, ch, b->startOption);
  } else if (b->direction == 2) {
    KlQueue_DataBuf_Reset(ctx, ch);
    started = StartWavRec(ctx, ch, b->startOption);
  }
  // The mode was set before the start was tried, so a refused start has to take it back. Otherwise
  // StreamIn and StreamStop would treat the channel as streaming.
  if (!started) KlWithIsrLock(ctx, [&] { ext->op.streamMode = 0; });
  return Sent(started);
}

// The stop has three paths: a nonzero length ends a ring stream, modes 1 and 2 end a queued
// stream, and every other mode is judged by the channel state.
NTSTATUS StreamStop(const Request& r) {
  PKL_CONFIG_INFO ctx = r.ctx;
  auto* b = r.Block<KLDSP_STREAM_REQUEST>();
  const ULONG ch = b->channel;
  PKL_CHANNEL_EXT ext = KlChn(ctx, ch);
  PKL_CHANNEL_RECORD rec = KlChanRec(ctx, ch);
  auto bothQueues = [&](USHORT code) {
    KlQueue_PutEvent(ctx, ch, code, 0, 0);
    WaveQueue_PutEvent(ctx, ch, code, 0);
  };
  auto cancel = [&](bool keepCurrent) {
    if (CancelChannel(r, ch, keepCurrent) != 0) KlChan_SetHook(ctx, ch, 1);
  };

  // The stream's mode and state are the deferred routine's and the
  // scheduler's too, and the reads in progress other callers'.
  KlIsrLock lock(ctx);
  // The mode is copied because streamMode is cleared below while the later steps still have to
  // choose between play and record.
  const UCHAR mode = ext->op.streamMode;
  if (b->length != 0) {
    // This path sends no stop command and keeps mode 6, so what is already written still plays.
    // Direction 0 skips it and stops the play at once.
    if (mode == 6 && b->direction != 0) {
      ext->op.streamState = 3;  // the play ends when the ring has drained
      return STATUS_SUCCESS;
    }
    KlCmd_HAPICMDSent(ctx, ch, mode == 6 || mode == 1 ? hapi::HAPI_PLAY_STOP : hapi::HAPI_RECORD_STOP, 1, 0);
    ext->op.streamMode = 0;
    ext->op.endOfStream = 1;
    lock.Unlock();
    KlQueue_PutEvent(ctx, ch, EVT_STREAM_END, 0, 0);
    KlChan_StopWaits(ctx, ch);
    return STATUS_SUCCESS;
  }
  if (mode == 1 || mode == 2) {
    KlCmd_HAPICMDSent(ctx, ch, mode == 1 ? hapi::HAPI_PLAY_STOP : hapi::HAPI_RECORD_STOP, 1, 0);
    ext->op.streamMode = 0;
    // The lock must go before KlWithIsrLock takes the same one again below.
    lock.Unlock();
    if (mode == 1) {
      cancel(false);
      KeSetEvent(&rec->doneEvent, 0, FALSE);
      bothQueues(EVT_STREAM_END);
    } else {
      cancel(true);
      KeSetEvent(&rec->doneEvent, 0, FALSE);
      // The count is tested and state 5 set under one hold of the lock, so a StreamIn cannot
      // finish its read between the two.
      const bool reading = KlWithIsrLock(ctx, [&] {
        if (ext->op.pendingReads == 0) return false;
        ext->op.streamState = 5;
        return true;
      });
      // With a read in progress the end event is not put here. State 5 stays set and doneEvent is
      // signalled once more.
      if (reading) {
        KeSetEvent(&rec->doneEvent, 0, FALSE);
      } else {
        bothQueues(EVT_STREAM_END);
      }
    }
    KlChan_StopWaits(ctx, ch);
    return STATUS_SUCCESS;
  }
  const UCHAR state = ext->status.state;
  if (state == CHST_REC_STREAM || state == CHST_REC_STREAM_WAIT) {
    ext->op.mediaActive = 0;
    ext->op.streamState = 3;
    KlCmd_HAPICMDSent(ctx, ch, hapi::HAPI_RECORD_STOP, 1, 0);
  } else if (state == CHST_PLAY_STREAM) {
    KlCmd_HAPICMDSent(ctx, ch, hapi::HAPI_PLAY_STOP, 1, 0);
  }
  ext->status.state = CHST_IDLE;
  lock.Unlock();
  // The state copied earlier decides, since the field already says idle. Only a running record
  // stream keeps its current request; one in the wait state does not.
  cancel(state == CHST_REC_STREAM);
  KeSetEvent(&rec->doneEvent, 0, FALSE);
  KlQueue_PutEvent(ctx, ch, EVT_STREAM_END, 0, 0);
  KlWithIsrLock(ctx, [&] { ext->op.streamMode = 0; });
  KlChan_StopWaits(ctx, ch);
  return STATUS_SUCCESS;
}

NTSTATUS StreamIn(const Request& r) {
  PKL_CONFIG_INFO ctx = r.ctx;
  auto* b = r.Block<KLDSP_STREAM_REQUEST>();
  const ULONG ch = b->channel;
  PKL_CHANNEL_EXT ext = KlChn(ctx, ch);
  // The mode is the deferred routine's too; the count of reads in progress
  // is every reader's and the stream stop's, all under the ISR lock.
  KlIsrLock lock(ctx);
  if (b->length == 0 && (ext->op.streamMode == 2 || ext->op.streamMode == 7)) {
    lock.Unlock();
    return Queue(r);
  }
  // The read is counted before the lock is released, so a StreamStop that follows finds it in
  // pendingReads.
  ++ext->op.pendingReads;
  lock.Unlock();
  const ULONG timeout = b->length != 0 ? b->operand1 : 0;
  ULONG got = ReadWavBuf(ctx, ch, timeout, r.buffer, r.outLength, r.irp);
  // The count comes down before the result is looked at, so an empty read balances it too.
  KlWithIsrLock(ctx, [&] { --ext->op.pendingReads; });
  if (got == 0) return Status(KL_XRET_QEMPTY);
  r.Out(got);
  return STATUS_SUCCESS;
}

NTSTATUS StreamOut(const Request& r) {
  PKL_CONFIG_INFO ctx = r.ctx;
  auto* b = r.Block<KLDSP_STREAM_REQUEST>();
  const ULONG ch = b->channel;
  // operand2 counts the data bytes behind the header: a request of the header plus 100 bytes may
  // name 100 at most.
  if (b->operand2 > r.inLength - KLDSP_STREAM_HEADER) return STATUS_BUFFER_TOO_SMALL;
  if (b->length == 0) return Queue(r);
  PKL_CHANNEL_EXT ext = KlChn(ctx, ch);
  // The first write outside mode 6 empties the queue and enters the mode; later writes find mode 6
  // and leave the queued data alone.
  if (ext->op.streamMode != 6) {
    KlQueue_DataBuf_Reset(ctx, ch);
    ext->op.streamMode = 6;
  }
  ULONG written = WriteWavBuf(ctx, ch, b->operand1, r.buffer + KLDSP_STREAM_HEADER, b->operand2, r.irp);
  return written == 0 ? Status(KL_XRET_QFILL) : STATUS_SUCCESS;
}

NTSTATUS StreamEvent(const Request& r) {
  auto* b = r.Block<KLDSP_EVENT_REQUEST>();
  switch (b->action) {
    case KLDSP_EVENT_TAKE:
      // The event is written straight into the request block, which is also the reply. An empty
      // queue returns its status with no output length set.
      if (!WaveQueue_DeqEvent(r.ctx, b->channel, &b->event)) return Status(KL_XRET_QEMPTY);
      r.Out(sizeof(KLDSP_EVENT_REQUEST));
      return STATUS_SUCCESS;
    case KLDSP_EVENT_FLUSH:
      WaveQueue_FlushEventQueue(r.ctx, b->channel);
      return STATUS_SUCCESS;
    default:
      return STATUS_NOT_IMPLEMENTED;
  }
}

NTSTATUS StreamPause(const Request& r) {
  const ULONG ch = r.Channel();
  // State 4 is set only once the stop command was accepted, so a refused pause leaves the state as
  // it was.
  if (!KlCmd_HAPICMDSent(r.ctx, ch, hapi::HAPI_PLAY_STOP, 1, 0)) return Status(KL_RET_CMDBIT_IS_SET);
  {
    // The stream's state is the deferred routine's too.
    KlIsrLock lock(r.ctx);
    KlChn(r.ctx, ch)->op.streamState = 4;
  }
  WaveQueue_PutEvent(r.ctx, ch, EVT_STREAMOUT_COMP, 0);
  return STATUS_SUCCESS;
}

NTSTATUS StreamResume(const Request& r) {
  const ULONG ch = r.Channel();
  PKL_CHANNEL_EXT ext = KlChn(r.ctx, ch);
  // The stream's mode and state are the deferred routine's too.
  KlIsrLock lock(r.ctx);
  const bool held = ext->op.streamState == 4;  // a pending end or stop stays
  lock.Unlock();
  if (!held) return STATUS_SUCCESS;
  // A refused start returns with state 4 still set, so the resume can be tried again.
  if (!StartWavPlay(r.ctx, ch, 0)) return Status(KL_RET_CMDBIT_IS_SET);
  KlWithIsrLock(r.ctx, [&] {
    // A ring play paused in mode 6 goes on in mode 1, unless the form keeps the mode.
    if (!KlForm(r.ctx)->resumeKeepsStreamMode) ext->op.streamMode = 1;
    ext->op.streamState = 0;
  });
  return STATUS_SUCCESS;
}

NTSTATUS QueueStreamData(const Request& r) {
  auto* b = r.Block<KLDSP_STREAM_REQUEST>();
  // The bound is the same as in StreamOut, applied before the request is queued.
  if (b->operand2 > r.inLength - KLDSP_STREAM_HEADER) return STATUS_BUFFER_TOO_SMALL;
  return Queue(r);
}

}  // namespace kl_control
