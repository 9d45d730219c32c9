// Stream copies between callers' buffers and the channel's data ring. The
// copies run under the ISR lock: the deferred routine moves both indexes of
// the ring (a full record ring drops its oldest data).
#include <cstring>

#include "klcore/kl_chan.h"
#include "klcore/kl_chan_stops.h"
#include "klcore/kl_hw.h"
#include "klcore/kl_lock.h"
#include "klcore/kl_queue.h"
#include "klcore/kl_recplay.h"

namespace {

ULONG Min(ULONG a, ULONG b) { return a < b ? a : b; }

enum class Side { Data, Free };

KL_RING_PIECES Pieces_Locked(PKL_CONFIG_INFO ctx, ULONG channel, Side side) {
  return side == Side::Data ? KlQueue_DataBuf_GetData(ctx, channel) : KlQueue_DataBuf_GetFree(ctx, channel);
}

constexpr LONGLONG kWaitSliceMs = 50;  // a waiting copy looks at its request's cancel flag this often

// Waits until the ring holds (Data) or has room for (Free) length bytes,
// under the caller's hold of the ISR lock, which it gives up while it
// sleeps. FALSE when it did not come within the time-out (milliseconds;
// 0xFFFFFFFF without limit), or the wait ended by a stop of the channel or
// the cancel of the request.
BOOLEAN WaitFor(KlIsrLock& held, PKL_CONFIG_INFO ctx, ULONG channel, Side side, ULONG timeout, ULONG length, PIRP irp) {
  KL_RING_PIECES p = Pieces_Locked(ctx, channel, side);
  if (p.first + p.second >= length) return TRUE;
  LONG signedTimeout = LONG(timeout);
  if (signedTimeout == 0 || signedTimeout < -1) return FALSE;
  PKL_CHANNEL_RECORD rec = KlChanRec(ctx, channel);
  PKL_CHANNEL_EXT ext = KlChn(ctx, channel);
  const bool forever = signedTimeout == -1;
  const LONG stops = KlChan_Stops(ctx, channel);
  const ULONGLONG deadline = KeQueryInterruptTime() + ULONGLONG(timeout) * 10000u;
  BOOLEAN ready = FALSE;
  for (;;) {
    KeClearEvent(&rec->streamEvent);
    ext->op.streamLen = length;
    held.Unlock();
    LONGLONG slice = kWaitSliceMs * 10000;
    bool last = false;
    if (!forever) {
      const ULONGLONG now = KeQueryInterruptTime();
      if (now >= deadline) {
        last = true;
        slice = 0;
      } else if (deadline - now <= ULONGLONG(slice)) {
        slice = LONGLONG(deadline - now);
        last = true;
      }
    }
    LARGE_INTEGER interval;
    interval.QuadPart = -slice;
    if (slice != 0) KeWaitForSingleObject(&rec->streamEvent, Executive, KernelMode, FALSE, &interval);
    const bool ended = KlChan_StoppedSince(ctx, channel, stops) || (irp != NULL && KlIrpCancelled(irp));
    held.Relock();
    ext->op.streamLen = 0;
    p = Pieces_Locked(ctx, channel, side);
    ready = p.first + p.second >= length;
    if (ready || ended || last) break;
  }
  return ready;
}

// Ring capacity: a longer request can never be served.
ULONG Capacity(PKL_CONFIG_INFO ctx, ULONG channel) {
  ULONG s = KlChn(ctx, channel)->ringSize;
  return s >= 2 ? s - 2 : 0;
}

ULONG CopyOut_Locked(PKL_CONFIG_INFO ctx, ULONG channel, PUCHAR buffer, ULONG length) {
  PKL_CHANNEL_EXT ext = KlChn(ctx, channel);
  KL_RING_PIECES p = KlQueue_DataBuf_GetData(ctx, channel);
  ULONG a = Min(length, p.first);
  std::memcpy(buffer, ext->ringBase + p.position, a);
  ULONG b = Min(length - a, p.second);
  std::memcpy(buffer + a, ext->ringBase, b);
  if (a + b) KlQueue_DataBuf_Update(ctx, channel, 0, a + b);
  return a + b;
}

ULONG CopyIn_Locked(PKL_CONFIG_INFO ctx, ULONG channel, const UCHAR* data, ULONG length) {
  PKL_CHANNEL_EXT ext = KlChn(ctx, channel);
  KL_RING_PIECES p = KlQueue_DataBuf_GetFree(ctx, channel);
  ULONG a = Min(length, p.first);
  std::memcpy(ext->ringBase + p.position, data, a);
  ULONG b = Min(length - a, p.second);
  std::memcpy(ext->ringBase, data + a, b);
  if (a + b) KlQueue_DataBuf_Update(ctx, channel, KL_RING_WRITE, a + b);
  return a + b;
}

}  // namespace

ULONG ReadWavBuf(PKL_CONFIG_INFO ctx, ULONG channel, ULONG timeout, PVOID buffer, ULONG length, PIRP irp) {
  if (channel >= KlChannelCount(ctx) || buffer == NULL || length == 0 || length > Capacity(ctx, channel)) return 0;
  KlIsrLock lock(ctx);
  if (!WaitFor(lock, ctx, channel, Side::Data, timeout, length, irp)) return 0;
  return CopyOut_Locked(ctx, channel, static_cast<PUCHAR>(buffer), length);
}

ULONG WriteWavBuf(PKL_CONFIG_INFO ctx, ULONG channel, ULONG timeout, const VOID* data, ULONG length, PIRP irp) {
  if (channel >= KlChannelCount(ctx) || data == NULL || length == 0 || length > Capacity(ctx, channel)) return 0;
  KlIsrLock lock(ctx);
  if (!WaitFor(lock, ctx, channel, Side::Free, timeout, length, irp)) return 0;
  return CopyIn_Locked(ctx, channel, static_cast<const UCHAR*>(data), length);
}

ULONG ReadWavInBuf(PKL_CONFIG_INFO ctx, ULONG channel, PVOID buffer, ULONG length) {
  if (channel >= KlChannelCount(ctx) || buffer == NULL) return 0;
  KlIsrLock lock(ctx);
  return CopyOut_Locked(ctx, channel, static_cast<PUCHAR>(buffer), length);
}
