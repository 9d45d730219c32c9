// Event, stream event and digit queues and the data ring of a channel. Every
// operation runs under the channel's queue lock.
#include <cstring>

#include "klcore/kl_cmd.h"
#include "klcore/kl_lock.h"
#include "klcore/kl_queue.h"

namespace {

// Keeps each channel's events, stream events, digits and data bytes in rings that share one index
// arithmetic. Producers build a time-stamped record and append it to an open queue; consumers take
// it out by copy, oldest first. In global mode events go to channel 0's queue, but the mask of the
// channel that raised them still decides whether they pass. Data ring users ask for the free or
// stored pieces, move the bytes themselves and then report the count to KlQueue_DataBuf_Update,
// which also raises flush and refill requests.
bool ValidChannel(PKL_CONFIG_INFO ctx, ULONG channel) { return ctx->chn != NULL && channel < KlChannelCount(ctx); }

// The board word is the channel's board: always 0 on a PCI board's own device.
KLDSP_QUEUE_EVENT MakeRecord(PKL_CONFIG_INFO ctx, USHORT evClass, ULONG channel, USHORT code, USHORT value,
                             USHORT value2) {
  KLDSP_QUEUE_EVENT record = {};
  USHORT board = 0;
  record.time = KlQueue_EventTime();
  record.evClass = evClass;
  record.code = code;
  record.value = value;
  // Records carry channel numbers from 1, so channel 0 is reported as 1.
  record.channel = USHORT(channel + 1);
  record.board = KlCmd_GetBoard(ctx, channel, &board) ? board : 0;
  record.value2 = value2;
  return record;
}

// A bounded ring of capacity slots, over the head (next slot to write) and
// tail (next slot to read) indexes kept in the channel records. One slot
// always stays free, so head == tail means empty and capacity - 1 slots fit.
// What a full queue does, and which lock guards it, is the queue's own rule.
template <typename Index>
struct Ring {
  ULONG capacity;
  Index& head;
  Index& tail;

  // Once head has wrapped below tail the two ends are added: capacity 8, tail 6, head 2 gives 8 -
  // 6 + 2 = 4, slots 6, 7, 0 and 1.
  ULONG Used() const { return head >= tail ? ULONG(head - tail) : ULONG(capacity - tail + head); }
  ULONG Room() const { return capacity - 1 - Used(); }
  // n slots from the index at, as the piece up to the ring's end and the
  // piece at its start.
  KL_RING_PIECES Pieces(ULONG at, ULONG n) const {
    // With capacity 8, at 6 and n 4, first is 2 and the remaining 2 slots start at index 0.
    const ULONG first = n < capacity - at ? n : capacity - at;
    return KL_RING_PIECES{at, first, n - first};
  }
  KL_RING_PIECES Stored() const { return Pieces(tail, Used()); }
  KL_RING_PIECES Free() const { return Room() ? Pieces(head, Room()) : KL_RING_PIECES{0, 0, 0}; }
  // The sum is taken in 64 bits so it can't wrap before the modulo. Capacity must not be 0, and
  // capacity - 1 must fit the Index type or the narrowing would lose bits.
  static void Advance(Index& index, ULONG n, ULONG capacity) { index = Index((ULONGLONG(index) + n) % capacity); }
  void Put(ULONG n) { Advance(head, n, capacity); }
  void Take(ULONG n) { Advance(tail, n, capacity); }
};

enum class Enq { Appended, Dropped, Filtered, Closed };

// The two event queues of a channel, each under the channel's queue lock.
using EventQueue = KL_EVENT_RING KL_CHANNEL_EXT::*;
constexpr EventQueue kEvents = &KL_CHANNEL_EXT::events;
constexpr EventQueue kStreamEvents = &KL_CHANNEL_EXT::streamEvents;

// An event record into its queue; a full queue drops the new record.
Enq Append(KL_EVENT_RING& q, const KLDSP_QUEUE_EVENT* record) {
  if (!q.open) return Enq::Closed;
  Ring<ULONG> ring{q.capacity, q.head, q.tail};
  if (ring.Room() == 0) return Enq::Dropped;
  // Without record storage the indexes still move, so the queue counts events but keeps no
  // contents.
  if (q.records) q.records[q.head] = *record;
  ring.Put(1);
  // The deepest fill since the last Open; Flush leaves it alone.
  if (q.highWater < ring.Used()) q.highWater = ring.Used();
  return Enq::Appended;
}

VOID Open(PKL_CONFIG_INFO ctx, ULONG channel, EventQueue queue) {
  if (!ValidChannel(ctx, channel)) return;
  KL_EVENT_RING& q = KlChn(ctx, channel)->*queue;
  KlQueueLock queueLock(ctx, channel);
  // Opening also discards what the queue held, so a reopened queue never delivers records from
  // before.
  q.head = q.tail = q.highWater = 0;
  q.open = 1;
}

// Clears only the open flag. Stored records stay in place but can't be taken while the queue is
// closed, and the next Open drops them.
VOID Close(PKL_CONFIG_INFO ctx, ULONG channel, EventQueue queue) {
  if (!ValidChannel(ctx, channel)) return;
  KlQueueLock queueLock(ctx, channel);
  (KlChn(ctx, channel)->*queue).open = 0;
}

VOID Flush(PKL_CONFIG_INFO ctx, ULONG channel, EventQueue queue) {
  if (!ValidChannel(ctx, channel)) return;
  KL_EVENT_RING& q = KlChn(ctx, channel)->*queue;
  KlQueueLock queueLock(ctx, channel);
  // Neither the open flag nor the high-water mark changes, so producers can go on appending at
  // once.
  q.head = q.tail = 0;
}

// Removes the oldest record. A null destination discards it and still returns TRUE; on a closed or
// empty queue the destination is left untouched.
BOOLEAN Take(PKL_CONFIG_INFO ctx, ULONG channel, EventQueue queue, PKLDSP_QUEUE_EVENT destination) {
  if (!ValidChannel(ctx, channel)) return FALSE;
  KL_EVENT_RING& q = KlChn(ctx, channel)->*queue;
  KlQueueLock queueLock(ctx, channel);
  Ring<ULONG> ring{q.capacity, q.head, q.tail};
  const BOOLEAN taken = q.open && ring.Used() != 0;
  if (taken) {
    if (q.records && destination) *destination = q.records[q.tail];
    ring.Take(1);
  }
  return taken;
}

}  // namespace

ULONGLONG KlQueue_EventTime(void) {
  LARGE_INTEGER ticks;
  KeQueryTickCount(&ticks);
  // The increment is in units of 100 ns, so dividing by 10000 gives milliseconds. Multiplying
  // first keeps the fraction of a tick: 64 ticks of 156250 units make 1000 ms, while dividing
  // first would give 64 * 15 = 960.
  return ULONGLONG(ticks.QuadPart) * KeQueryTimeIncrement() / 10000u;
}

// Tests the one mask bit that belongs to the code. Codes without a bit pass whatever the mask
// says, and EVT_LINE and EVT_REVERSAL share a bit, so they can't be masked apart.
BOOLEAN KlQueue_EventPasses(USHORT eventMask, USHORT code) {
  USHORT bit;
  switch (code) {
    case EVT_LOOP_DROP:
      bit = KLDSP_EVMASK_LOOP_DROP;
      break;
    case EVT_RINGS:
      bit = KLDSP_EVMASK_RINGS;
      break;
    case EVT_MON_NOISE:
      bit = KLDSP_EVMASK_MON_NOISE;
      break;
    case EVT_MON_SILENCE:
      bit = KLDSP_EVMASK_MON_SILENCE;
      break;
    case EVT_OFFHOOK:
      bit = KLDSP_EVMASK_OFFHOOK;
      break;
    case EVT_ONHOOK:
      bit = KLDSP_EVMASK_ONHOOK;
      break;
    case EVT_LOOP_ON:
      bit = KLDSP_EVMASK_LOOP_ON;
      break;
    case EVT_LINE:
    case EVT_REVERSAL:
      bit = KLDSP_EVMASK_LINE;
      break;
    default:
      return TRUE;
  }
  return (eventMask & bit) != 0;
}

// ---- Event queue -----------------------------------------------------------

VOID KlQueue_InitEventQueue(PKL_CONFIG_INFO ctx, ULONG channel) { Open(ctx, channel, kEvents); }

VOID KlQueue_CloseEventQueue(PKL_CONFIG_INFO ctx, ULONG channel) { Close(ctx, channel, kEvents); }

VOID KlQueue_SetEventMask(PKL_CONFIG_INFO ctx, ULONG channel, USHORT mask) {
  if (!ValidChannel(ctx, channel)) return;
  // The interrupt lock comes before the queue lock, as in KlQueue_ResetDtmfQueue; taking them in
  // opposite orders could deadlock.
  KlIsrLock lock(ctx);
  KlQueueLock queueLock(ctx, channel);
  KlChn(ctx, channel)->status.eventMask = mask;
}

VOID KlQueue_FlushEventQueue(PKL_CONFIG_INFO ctx, ULONG channel) { Flush(ctx, channel, kEvents); }

// Returns TRUE for a filtered event as well as an appended one, so TRUE doesn't prove that a
// record is waiting. FALSE means a bad channel, a closed queue or a full one.
BOOLEAN KlQueue_EnqEvent(PKL_CONFIG_INFO ctx, ULONG channel, const KLDSP_QUEUE_EVENT* record) {
  if (!ValidChannel(ctx, channel)) return FALSE;
  const bool global = KlGlobalMode(ctx);
  const ULONG target = global ? 0 : channel;
  PKL_CHANNEL_EXT ext = KlChn(ctx, target);
  USHORT producerMask;
  if (global) {
    // The producer's lock is released before the target's is taken. The two queue locks are
    // therefore never nested here, which also matters when the producer is channel 0 itself.
    KlQueueLock queueLock(ctx, channel);
    producerMask = KlChn(ctx, channel)->status.eventMask;
  }

  Enq result;
  {
    KlQueueLock queueLock(ctx, target);
    // Read under the same lock as the append, so a mask change can't fall between the test and the
    // enqueue.
    if (!global) producerMask = ext->status.eventMask;
    // The closed test precedes the mask, so a masked event for a closed queue gives FALSE. Only
    // driver class records are filtered; user events skip the mask.
    if (!ext->events.open) {
      result = Enq::Closed;
    } else if (record->evClass == KLDSP_EVCLASS_DRIVER && !KlQueue_EventPasses(producerMask, record->code)) {
      result = Enq::Filtered;
    } else {
      result = Append(ext->events, record);
    }
  }

  // A dropped record signals too, since a full queue has records to read. The event doesn't count
  // its signals, so one wake-up can stand for several records and a reader should dequeue until it
  // gets FALSE.
  if (global && (result == Enq::Appended || result == Enq::Dropped)) {
    KeSetEvent(&ctx->globalEvent, 0, FALSE);
  }
  switch (result) {
    case Enq::Appended:
    case Enq::Filtered:
      return TRUE;
    default:
      return FALSE;
  }
}

// Reads the queue of the channel given, with no redirection: in global mode the events must be
// fetched from channel 0.
BOOLEAN KlQueue_DeqEvent(PKL_CONFIG_INFO ctx, ULONG channel, PKLDSP_QUEUE_EVENT destination) {
  return Take(ctx, channel, kEvents, destination);
}

BOOLEAN KlQueue_PutEvent(PKL_CONFIG_INFO ctx, ULONG channel, USHORT code, USHORT value, USHORT value2) {
  if (code == 0) return FALSE;
  KLDSP_QUEUE_EVENT record = MakeRecord(ctx, KLDSP_EVCLASS_DRIVER, channel, code, value, value2);
  return KlQueue_EnqEvent(ctx, channel, &record);
}

// Unlike KlQueue_PutEvent this accepts code 0.
BOOLEAN KlQueue_PutUsrEvent(PKL_CONFIG_INFO ctx, ULONG channel, USHORT code, USHORT value, USHORT value2) {
  KLDSP_QUEUE_EVENT record = MakeRecord(ctx, KLDSP_EVCLASS_USER, channel, code, value, value2);
  return KlQueue_EnqEvent(ctx, channel, &record);
}

// ---- Stream event queue ------------------------------------------------------

VOID WaveQueue_InitEventQueue(PKL_CONFIG_INFO ctx, ULONG channel) { Open(ctx, channel, kStreamEvents); }

VOID WaveQueue_CloseEventQueue(PKL_CONFIG_INFO ctx, ULONG channel) { Close(ctx, channel, kStreamEvents); }

VOID WaveQueue_FlushEventQueue(PKL_CONFIG_INFO ctx, ULONG channel) { Flush(ctx, channel, kStreamEvents); }

// Stream events have no mask and stay on their own channel in global mode too; TRUE here means the
// record was stored.
BOOLEAN WaveQueue_EnqEvent(PKL_CONFIG_INFO ctx, ULONG channel, const KLDSP_QUEUE_EVENT* record) {
  if (!ValidChannel(ctx, channel)) return FALSE;
  PKL_CHANNEL_EXT ext = KlChn(ctx, channel);
  KlQueueLock queueLock(ctx, channel);
  Enq result = Append(ext->streamEvents, record);
  return result == Enq::Appended;
}

BOOLEAN WaveQueue_DeqEvent(PKL_CONFIG_INFO ctx, ULONG channel, PKLDSP_QUEUE_EVENT destination) {
  return Take(ctx, channel, kStreamEvents, destination);
}

BOOLEAN WaveQueue_PutEvent(PKL_CONFIG_INFO ctx, ULONG channel, USHORT code, USHORT value) {
  if (code == 0) return FALSE;
  KLDSP_QUEUE_EVENT record = MakeRecord(ctx, KLDSP_EVCLASS_DRIVER, channel, code, value, 0);
  return WaveQueue_EnqEvent(ctx, channel, &record);
}

// ---- Digit queue -------------------------------------------------------------

BOOLEAN KlQueue_ResetDtmfQueue(PKL_CONFIG_INFO ctx, ULONG channel) {
  if (!ValidChannel(ctx, channel)) return FALSE;
  PKL_CHANNEL_EXT ext = KlChn(ctx, channel);
  {
    KlIsrLock lock(ctx);
    KlQueueLock queueLock(ctx, channel);
    // String, flag, count and scan position are reset under one hold of the locks, so a reader
    // under the queue lock never sees a count that disagrees with the buffer.
    ext->digitBuffer[0] = 0;
    ext->status.lineStatus &= UCHAR(~KLDSP_LINE_DIGIT);
    ext->status.digitCount = 0;
    ext->digitScan = 0;
  }
  return TRUE;
}

BOOLEAN KlQueue_EnqDtmf(PKL_CONFIG_INFO ctx, ULONG channel, UCHAR digit) {
  if (!ValidChannel(ctx, channel)) return FALSE;
  PKL_CHANNEL_EXT ext = KlChn(ctx, channel);
  BOOLEAN added = FALSE;
  KlQueueLock queueLock(ctx, channel);
  // The digits stay a string at the buffer's start (the termination check
  // reads them in place): a ring whose reads move the rest down, its free
  // slot the terminating 0.
  UCHAR start = 0;
  // With start fixed at 0, digitCount serves as head and as the number of digits. A buffer of 8
  // would take 7 digits, and as Room is checked first, Put never wraps the count to 0.
  Ring<UCHAR> ring{KL_DIGIT_BUFFER, ext->status.digitCount, start};
  if (ring.Room() != 0) {
    ext->digitBuffer[ext->status.digitCount] = digit;
    ring.Put(1);
    ext->digitBuffer[ext->status.digitCount] = 0;
    added = TRUE;
  }
  return added;
}

// Takes up to maximum digits from the front; a maximum of 0 means all of them. The copy has no
// terminating 0, so the caller must use the returned count, and a null destination just discards
// the digits.
ULONG KlQueue_DeqDtmf(PKL_CONFIG_INFO ctx, ULONG channel, PUCHAR destination, ULONG maximum) {
  if (!ValidChannel(ctx, channel)) return 0;
  PKL_CHANNEL_EXT ext = KlChn(ctx, channel);
  KlQueueLock queueLock(ctx, channel);
  ULONG count = ext->status.digitCount;
  ULONG n = 0;
  if (count != 0) {
    n = (maximum == 0 || maximum >= count) ? count : maximum;
    if (destination) std::memcpy(destination, ext->digitBuffer, n);
    ULONG rest = count - n;
    // Source and target overlap, hence memmove. Taking 2 from "12345" leaves rest 3 and moves 4
    // bytes, giving "345" and its 0.
    std::memmove(ext->digitBuffer, ext->digitBuffer + n, rest + 1);  // with its 0 byte
    ext->status.digitCount = UCHAR(rest);
    // Keeps the scan position inside the shortened string.
    if (ext->digitScan > rest) ext->digitScan = UCHAR(rest);
  }
  return n;
}

// ---- Data ring -----------------------------------------------------------------

// The data ring: an empty ring reports two bytes less than its size free.
KL_RING_PIECES KlRing_Free(ULONG w, ULONG r, ULONG s) {
  // The free piece is given at offset 0 whatever w is, so a caller that will write there must
  // first rewind both indexes, as KlQueue_DataBuf_GetFree does. A size of 16 gives 14 bytes when
  // empty; with w 4 and r 2 it gives 13, as 12 at offset 4 and 1 at the start.
  if (w == r) return KL_RING_PIECES{0, s - 2, 0};
  return Ring<ULONG>{s, w, r}.Free();
}

KL_RING_PIECES KlRing_Data(ULONG w, ULONG r, ULONG s) { return Ring<ULONG>{s, w, r}.Stored(); }

VOID KlQueue_DataBuf_Reset(PKL_CONFIG_INFO ctx, ULONG channel) {
  if (!ValidChannel(ctx, channel)) return;
  KlQueueLock queueLock(ctx, channel);
  ctx->ringWrite[channel] = 0;
  ctx->ringRead[channel] = 0;
}

KL_RING_PIECES KlQueue_DataBuf_GetFree(PKL_CONFIG_INFO ctx, ULONG channel) {
  KL_RING_PIECES p = {0, 0, 0};
  if (!ValidChannel(ctx, channel)) return p;
  KlQueueLock queueLock(ctx, channel);
  // Rewinding an empty ring offers the writer one unbroken piece and makes the write index match
  // the offset 0 that KlRing_Free reports.
  if (ctx->ringWrite[channel] == ctx->ringRead[channel]) {
    ctx->ringWrite[channel] = 0;
    ctx->ringRead[channel] = 0;
  }
  p = KlRing_Free(ctx->ringWrite[channel], ctx->ringRead[channel], KlChn(ctx, channel)->ringSize);
  return p;
}

KL_RING_PIECES KlQueue_DataBuf_GetData(PKL_CONFIG_INFO ctx, ULONG channel) {
  KL_RING_PIECES p = {0, 0, 0};
  if (!ValidChannel(ctx, channel)) return p;
  KlQueueLock queueLock(ctx, channel);
  p = KlRing_Data(ctx->ringWrite[channel], ctx->ringRead[channel], KlChn(ctx, channel)->ringSize);
  return p;
}

// Moves the write or read index by n bytes already copied. n isn't checked here: it must not
// exceed the free or stored total the caller was given, or the ring's fill becomes wrong.
VOID KlQueue_DataBuf_Update(PKL_CONFIG_INFO ctx, ULONG channel, ULONG which, ULONG n) {
  if (!ValidChannel(ctx, channel)) return;
  PKL_CHANNEL_EXT ext = KlChn(ctx, channel);
  KlQueueLock queueLock(ctx, channel);
  const ULONG s = ext->ringSize;
  Ring<ULONG> ring{s, ctx->ringWrite[channel], ctx->ringRead[channel]};
  if (which == KL_RING_WRITE)
    ring.Put(n);
  else
    ring.Take(n);
  KL_RING_PIECES f = KlRing_Free(ctx->ringWrite[channel], ctx->ringRead[channel], s);
  ULONG free = f.first + f.second;
  switch (ext->status.state) {
    case CHST_REC_FILE:
      // Recording asks for a flush when less than half is free: in a ring of 16000, 9000 stored
      // bytes leave 6999, below 8000. A request in the KL_BUF_ARMED_STARTED state is not
      // overwritten.
      if (free < ctx->ringHalf[1] && ext->op.bufRequest != KL_BUF_ARMED_STARTED) ext->op.bufRequest = KL_BUF_FLUSH;
      break;
    case CHST_PLAY_FILE:
    case CHST_PLAY_INDEX:
      // Playback asks for more data once over half is free: 7000 bytes left of 16000 give 8999
      // free, above 8000.
      if (free > ctx->ringHalf[0]) ext->op.bufRequest = KL_BUF_REFILL;
      break;
    default:
      break;
  }
}
