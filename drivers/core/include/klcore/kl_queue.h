// Per-channel queues: the event queue (with the mask filter and global mode),
// the stream event queue, the digit queue and the data ring.
#pragma once

#include "klcore/kl_records.h"

// Event queue.
VOID KlQueue_InitEventQueue(PKL_CONFIG_INFO ctx, ULONG channel);
VOID KlQueue_CloseEventQueue(PKL_CONFIG_INFO ctx, ULONG channel);
VOID KlQueue_FlushEventQueue(PKL_CONFIG_INFO ctx, ULONG channel);
BOOLEAN KlQueue_EnqEvent(PKL_CONFIG_INFO ctx, ULONG channel, const KLDSP_QUEUE_EVENT* record);
BOOLEAN KlQueue_DeqEvent(PKL_CONFIG_INFO ctx, ULONG channel, PKLDSP_QUEUE_EVENT destination);
BOOLEAN KlQueue_PutEvent(PKL_CONFIG_INFO ctx, ULONG channel, USHORT code, USHORT value, USHORT value2);
BOOLEAN KlQueue_PutUsrEvent(PKL_CONFIG_INFO ctx, ULONG channel, USHORT code, USHORT value, USHORT value2);
// Whether a driver event of this code passes the event mask.
BOOLEAN KlQueue_EventPasses(USHORT eventMask, USHORT code);
// Sets the channel's event mask. The queueing of events reads it under the
// channel's queue lock, the deferred routine under the ISR lock: both are held.
VOID KlQueue_SetEventMask(PKL_CONFIG_INFO ctx, ULONG channel, USHORT mask);
// Milliseconds since system start, as event records carry them.
ULONGLONG KlQueue_EventTime(void);

// Stream event queue (no mask filter, no global mode).
VOID WaveQueue_InitEventQueue(PKL_CONFIG_INFO ctx, ULONG channel);
VOID WaveQueue_CloseEventQueue(PKL_CONFIG_INFO ctx, ULONG channel);
VOID WaveQueue_FlushEventQueue(PKL_CONFIG_INFO ctx, ULONG channel);
BOOLEAN WaveQueue_EnqEvent(PKL_CONFIG_INFO ctx, ULONG channel, const KLDSP_QUEUE_EVENT* record);
BOOLEAN WaveQueue_DeqEvent(PKL_CONFIG_INFO ctx, ULONG channel, PKLDSP_QUEUE_EVENT destination);
BOOLEAN WaveQueue_PutEvent(PKL_CONFIG_INFO ctx, ULONG channel, USHORT code, USHORT value);

// Digit queue: at most KL_DIGIT_MAX digits, always followed by a 0 byte.
BOOLEAN KlQueue_ResetDtmfQueue(PKL_CONFIG_INFO ctx, ULONG channel);
// FALSE (digit dropped) when the queue is full.
BOOLEAN KlQueue_EnqDtmf(PKL_CONFIG_INFO ctx, ULONG channel, UCHAR digit);
// Takes up to maximum digits (all when maximum is 0); returns the count.
ULONG KlQueue_DeqDtmf(PKL_CONFIG_INFO ctx, ULONG channel, PUCHAR destination, ULONG maximum);

// Data ring. Each call takes the channel's queue lock for itself.
typedef struct _KL_RING_PIECES {
  ULONG position;
  ULONG first;
  ULONG second;  // the piece at the start of the ring
} KL_RING_PIECES;

VOID KlQueue_DataBuf_Reset(PKL_CONFIG_INFO ctx, ULONG channel);
KL_RING_PIECES KlQueue_DataBuf_GetFree(PKL_CONFIG_INFO ctx, ULONG channel);
KL_RING_PIECES KlQueue_DataBuf_GetData(PKL_CONFIG_INFO ctx, ULONG channel);
#define KL_RING_WRITE 1
VOID KlQueue_DataBuf_Update(PKL_CONFIG_INFO ctx, ULONG channel, ULONG which, ULONG n);

// The ring arithmetic itself (write index w, read index r, size s).
KL_RING_PIECES KlRing_Free(ULONG w, ULONG r, ULONG s);
KL_RING_PIECES KlRing_Data(ULONG w, ULONG r, ULONG s);
