// Driver memory of a board: channel records, channel extensions and the one
// chunk holding the tables, data rings and event records.
#include <cstring>

#include <hapi/hapi.h>

#include "klcore/kl_records.h"
#include "kldsp/kldsp_status.h"

// Sizes, allocates, lays out and frees a board's memory: channel records, channel extensions and
// one chunk for the rest. KlChunkSize and KlLayOutChannelQueues describe the same layout and must
// change together. The chunk's address and size are kept per board because freeing needs both. If
// an allocation fails, the blocks already obtained stay in ctx until KlFreeDriverMemory, which
// tests each pointer before freeing it.
PVOID chunk_mem[KL_MAX_BOARDS];
ULONG chunk_size[KL_MAX_BOARDS];

namespace {

// Half of 0x1FFFE is 0xFFFF, the largest value ringHalf can hold.
constexpr ULONG kMaxRingBytes = 0x1FFFE;  // ringHalf is 16 bits
constexpr ULONG kMinRingBytes = 16;
constexpr ULONG kMaxEventCapacity = 0xFFFF;
constexpr ULONG kMinEventCapacity = 2;  // one slot always stays free

// A setting of 0 selects the default; other values are passed on for KlCheckQueueSizes to judge.
ULONG RingBytes(const KL_CONFIG_INFO* ctx) {
  ULONG v = ctx->hardwParams.ringBytes;
  return v == 0 ? KL_DEFAULT_RING_BYTES : v;
}

ULONG EventCapacity(const KL_CONFIG_INFO* ctx) {
  ULONG v = ctx->hardwParams.eventCapacity;
  return v == 0 ? KL_DEFAULT_EVENT_CAPACITY : v;
}

}  // namespace

// Returns 0 when the total doesn't fit 32 bits, which the caller must treat as an error and not as
// an empty chunk.
ULONG KlChunkSize(ULONG records, ULONG ringBytes, ULONG eventCapacity) {
  ULONGLONG n = records;
  ULONGLONG perChannel = ULONGLONG(ringBytes) + ULONGLONG(eventCapacity) * sizeof(KLDSP_QUEUE_EVENT) +
                         KL_STREAM_EVENTS * sizeof(KLDSP_QUEUE_EVENT);
  // 20 bytes per channel are the five tables of 4-byte entries, and the last 3 are its bytes in
  // chanArray1, chanArray2 and pendingOp.
  ULONGLONG size = 20 * n + n * perChannel + 3 * n;
  return size > 0xFFFFFFFFull ? 0 : ULONG(size);
}

// Writes the two outputs only if both sizes are in range.
NTSTATUS KlCheckQueueSizes(const KL_CONFIG_INFO* ctx, PULONG ringBytes, PULONG eventCapacity) {
  const ULONG ring = RingBytes(ctx);
  const ULONG capacity = EventCapacity(ctx);
  if (ring < kMinRingBytes || ring > kMaxRingBytes || capacity < kMinEventCapacity || capacity > kMaxEventCapacity)
    return STATUS_DEVICE_CONFIGURATION_ERROR;
  *ringBytes = ring;
  *eventCapacity = capacity;
  return STATUS_SUCCESS;
}

NTSTATUS KlAllocateChannelRecords(PKL_CONFIG_INFO ctx, ULONG n) {
  ctx->chanExt = (PKL_CHANNEL_RECORD)MmAllocateNonCachedMemory(n * sizeof(KL_CHANNEL_RECORD));
  if (!ctx->chanExt) return STATUS_INSUFFICIENT_RESOURCES;
  // Must come before the loop, since clearing afterwards would wipe the list heads, locks and
  // events.
  std::memset((void*)ctx->chanExt, 0, n * sizeof(KL_CHANNEL_RECORD));
  for (ULONG i = 0; i < n; ++i) {
    PKL_CHANNEL_RECORD rec = &ctx->chanExt[i];
    rec->ctx = ctx;
    InitializeListHead(&rec->irpList);
    rec->currentIrp = NULL;
    KlLock_Init(&rec->queueLock);
    // Synchronization events reset themselves after releasing one waiter, so a signal is used up
    // by a single wait.
    KeInitializeEvent(&rec->doneEvent, SynchronizationEvent, FALSE);
    KeInitializeEvent(&rec->streamEvent, SynchronizationEvent, FALSE);
    KeInitializeEvent(&rec->replyEvent, SynchronizationEvent, FALSE);
    KeInitializeEvent(&rec->stopEvent, SynchronizationEvent, FALSE);
    // Requests may be queued before the worker starts; its start keeps them.
    KeInitializeSemaphore(&rec->thread.semaphore, 0, 0x7FFFFFFF);
    KlLock_Init(&rec->thread.lock);
  }
  KeInitializeEvent(&ctx->globalEvent, SynchronizationEvent, FALSE);

  ctx->chn = (PKL_CHANNEL_EXT)MmAllocateNonCachedMemory(n * sizeof(KL_CHANNEL_EXT));
  if (!ctx->chn) return STATUS_INSUFFICIENT_RESOURCES;
  std::memset((void*)ctx->chn, 0, n * sizeof(KL_CHANNEL_EXT));
  return STATUS_SUCCESS;
}

// Needs ctx->chn allocated, n of at least 1 and a chunk of KlChunkSize bytes. Returns the offset
// just past the last queue, where the caller places the per-channel byte arrays.
ULONG KlLayOutChannelQueues(PKL_CONFIG_INFO ctx, PUCHAR chunk, ULONG n, ULONG ringBytes, ULONG capacity) {
  // Tables hold 32-bit entries; addresses are kept as offsets (the chunk keeps
  // its layout on 64-bit hosts).
  ctx->chnTable = (PULONG)(chunk);
  ctx->ringStart = (PULONG)(chunk + size_t(4) * n);
  ctx->ringSizes = (PULONG)(chunk + size_t(8) * n);
  ctx->ringWrite = (PULONG)(chunk + size_t(12) * n);
  ctx->ringRead = (PULONG)(chunk + size_t(16) * n);
  // For 4 channels the tables start at 0, 16, 32, 48 and 64, and the first ring at 80.
  ULONG pos = 20 * n;
  for (ULONG i = 0; i < n; ++i) {
    ctx->chnTable[i] = i * ULONG(sizeof(KL_CHANNEL_EXT));
    PKL_CHANNEL_EXT ext = KlChn(ctx, i);
    ext->ringSize = ringBytes;
    ext->ringBase = chunk + pos;
    // The offset from the chunk's start of the same ring that ringBase addresses directly.
    ctx->ringStart[i] = pos;
    ctx->ringSizes[i] = ringBytes;
    pos += ringBytes;
    ext->events.capacity = capacity;
    ext->events.records = (PKLDSP_QUEUE_EVENT)(chunk + pos);
    pos += capacity * ULONG(sizeof(KLDSP_QUEUE_EVENT));
    ext->streamEvents.capacity = KL_STREAM_EVENTS;
    ext->streamEvents.records = (PKLDSP_QUEUE_EVENT)(chunk + pos);
    pos += KL_STREAM_EVENTS * ULONG(sizeof(KLDSP_QUEUE_EVENT));
  }
  // All rings have the same size, so channel 0 speaks for the board: 8192 bytes give a quarter of
  // 2048 and halves of 4096.
  const ULONG firstRing = KlChn(ctx, 0)->ringSize;
  ctx->ringQuarter = firstRing / 4;
  ctx->ringHalf[0] = USHORT(firstRing / 2);
  ctx->ringHalf[1] = USHORT(firstRing / 2);
  return pos;
}

VOID KlFreeChannelRecords(PKL_CONFIG_INFO ctx, ULONG n) {
  // These tables lie inside the chunk, so they are only forgotten here, not freed.
  ctx->chnTable = ctx->ringStart = ctx->ringSizes = ctx->ringWrite = ctx->ringRead = NULL;
  if (ctx->chn) {
    MmFreeNonCachedMemory(ctx->chn, n * sizeof(KL_CHANNEL_EXT));
    ctx->chn = NULL;
  }
  if (ctx->chanExt) {
    MmFreeNonCachedMemory(ctx->chanExt, n * sizeof(KL_CHANNEL_RECORD));
    ctx->chanExt = NULL;
  }
}

NTSTATUS KlAllocateDriverMemory(PKL_CONFIG_INFO ctx) {
  if (ctx->boardNumber >= KL_MAX_BOARDS) return STATUS_INSUFFICIENT_RESOURCES;
  const ULONG n = KlChannelCount(ctx);
  ULONG ringBytes = 0, capacity = 0;
  // Sizes are settled before anything is allocated, so a bad configuration leaves no memory to
  // release.
  NTSTATUS status = KlCheckQueueSizes(ctx, &ringBytes, &capacity);
  if (!NT_SUCCESS(status)) return status;
  const ULONG size = KlChunkSize(n, ringBytes, capacity);
  if (size == 0) return STATUS_DEVICE_CONFIGURATION_ERROR;

  status = KlAllocateChannelRecords(ctx, n);
  if (!NT_SUCCESS(status)) return status;

  PUCHAR chunk = (PUCHAR)MmAllocateNonCachedMemory(size);
  if (!chunk) return STATUS_INSUFFICIENT_RESOURCES;
  chunk_mem[ctx->boardNumber] = chunk;
  chunk_size[ctx->boardNumber] = size;
  // Zeroed read and write indexes make the data rings start out empty.
  std::memset(chunk, 0, size);

  ULONG pos = KlLayOutChannelQueues(ctx, chunk, n, ringBytes, capacity);
  // The three arrays of n bytes follow the last queue; with 4 channels they start at pos, pos + 4
  // and pos + 8.
  ctx->chanArray1 = chunk + pos;
  pos += n;
  ctx->chanArray2 = chunk + pos;
  pos += n;
  ctx->pendingOp = chunk + pos;
  return STATUS_SUCCESS;
}

VOID KlFreeDriverMemory(PKL_CONFIG_INFO ctx) {
  // The count must be what it was at allocation, because the record blocks are freed by a size
  // computed from it.
  const ULONG n = KlChannelCount(ctx);
  if (ctx->boardNumber < KL_MAX_BOARDS && chunk_mem[ctx->boardNumber]) {
    MmFreeNonCachedMemory(chunk_mem[ctx->boardNumber], chunk_size[ctx->boardNumber]);
    chunk_mem[ctx->boardNumber] = NULL;
    chunk_size[ctx->boardNumber] = 0;
  }
  ctx->chanArray1 = ctx->chanArray2 = ctx->pendingOp = NULL;
  KlFreeChannelRecords(ctx, n);
}

VOID KlConfigBoardInfo(PKL_CONFIG_INFO ctx) {
  // An unknown type keeps the channel count it had.
  if (const unsigned n = hapi::pciChannels(ctx->boardType)) ctx->channels = n;
  ctx->boardChannels = 1;
  ctx->extraChannels = 1;
  // Modes 2, 4 and 8 all give boardMode 4 and keep their own word; other values clear the mode,
  // its word and the companion.
  switch (ctx->boardModeWord) {
    case 2:
    case 4:
    case 8:
      ctx->boardMode = 4;
      break;
    default:
      ctx->boardMode = 0;
      ctx->boardModeWord = 0;
      ctx->boardModeCompanion = 0;
      break;
  }
  ctx->boardInfo[3] = 0;  // the board's first channel
  ctx->boardInfo[4] = ctx->channels;
}

UCHAR KlForm_ReportedState(const KL_CONFIG_INFO* ctx, UCHAR state) {
  // Shifts just the states from CHST_REC_STREAM to CHST_REC_STREAM_WAIT by the form's offset, so a
  // state added between those two values would be shifted as well.
  if (state >= CHST_REC_STREAM && state <= CHST_REC_STREAM_WAIT) return UCHAR(state + KlForm(ctx)->streamStateOffset);
  return state;
}
