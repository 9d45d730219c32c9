// Board tables and driver memory of the ISA boards.
#include <cstring>

#include "klisa/klisa_memory.h"

namespace {

// Numbers the boards' channels and bus slots, then carves one zeroed noncached block into the
// channel queues and lookup tables sized by those numbers. KlConfigBoardInfo must run after the
// boards' state and channel counts are known and before KlAllocateDriverMemory, which takes its
// sizes from the totals left in the context. KlIsa_ChunkSize and KlAllocateDriverMemory spell out
// the same layout twice, so a table added to one needs the same bytes in the other.
// KlFreeDriverMemory undoes the allocation.
constexpr ULONG kGroupRecordBytes = sizeof(KL_GROUP_RECORD);

BOOLEAN ChannelCountKnown(USHORT count) { return count == 2 || count == 4 || count == 8 || count == 16; }

// The board a bus record belongs to, or -1 for a foreign device.
LONG BoardOfBusRecord(const KL_ISA_CONTEXT* ctx, ULONG record) {
  for (ULONG b = 0; b < ctx->boards; ++b)
    if (ctx->boardBusRecord[b] == record) return LONG(b);
  return -1;
}

ULONG Groups(const KL_ISA_CONTEXT* ctx) { return ctx->core.confGroups; }

}  // namespace

VOID KlConfigBoardInfo(PKL_ISA_CONTEXT ctx) {
  PKL_CONFIG_INFO core = &ctx->core;
  core->boardMode = 0;
  for (ULONG b = 0; b < ctx->boards; ++b) {
    if (ChannelCountKnown(ctx->board[b].channelCount)) {
      core->boardMode = 4;
    } else {
      // An unknown count becomes 0, so the board takes no channels or bus slots below.
      ctx->board[b].channelCount = 0;
      ctx->bus[ctx->boardBusRecord[b]].kind = 0;
    }
  }

  ULONG total = 0, ready = 0;
  // Numbering stops at the first board that is not ready, so ready boards behind it get no
  // channels. With boards of 16 and 8 channels, firstChannel is 0 and 16 and total is 24.
  for (ULONG b = 0; b < ctx->boards && ctx->board[b].state == KLISA_BOARD_READY; ++b, ++ready) {
    ctx->board[b].firstChannel = USHORT(total);
    ctx->board[b].oddNumber = USHORT(2 * b + 1);
    total += ctx->board[b].channelCount;
  }
  core->channels = USHORT(total);
  // Board-level channels follow all voice channels, so this needs the final total: 24 and 25 in
  // that example.
  for (ULONG b = 0; b < ready; ++b) ctx->board[b].boardLevelChannel = USHORT(total + b);

  ULONG slots = 0;
  for (ULONG r = 0; r < core->busRecords; ++r) {
    KL_BUS_RECORD& rec = ctx->bus[r];
    rec.firstSlot = USHORT(slots);
    const LONG board = BoardOfBusRecord(ctx, r);
    // A foreign device keeps the slot count already in its record; only own boards are set from
    // their channel count.
    if (board >= 0) rec.slotCount = ctx->board[board].channelCount;
    rec.slotCopy = rec.firstSlot;
    slots += rec.slotCount;
  }
  core->totalSlots = USHORT(slots);
  core->firstOwnSlot = ctx->boards ? ctx->bus[ctx->boardBusRecord[0]].firstSlot : 0;
  ctx->firstSlotPlusChannels = USHORT(core->firstOwnSlot + total);
  core->endOwnSlots = ctx->firstSlotPlusChannels;
  const ULONG groups = core->boardMode == 4 ? slots / 2 : 0;
  core->confGroups = USHORT(groups > KL_MAX_GROUPS ? KL_MAX_GROUPS : groups);

  ULONG records = ctx->hardw.boardRecords;
  if (records == 0) records = 1;
  if (records > KLISA_MAX_BOARD_RECORDS) records = KLISA_MAX_BOARD_RECORDS;
  // Comes after the cap so that every board-level channel numbered above stays below totalRecords.
  if (records < ready) records = ready;
  ctx->boardRecords = UCHAR(records);
  ctx->totalRecords = USHORT(total + records);
  core->boardChannels = USHORT(records);
  core->extraChannels = UCHAR(records);
}

// The sum is taken in 64 bits so that an oversized request does not wrap; 0 tells the caller that
// the size does not fit a ULONG.
ULONG KlIsa_ChunkSize(const KL_ISA_CONTEXT* ctx, ULONG ringBytes, ULONG eventCapacity) {
  const ULONGLONG n = ctx->totalRecords, bus = ctx->core.busRecords, groups = Groups(ctx);
  const ULONGLONG perRecord =
      ULONGLONG(ringBytes) + (ULONGLONG(eventCapacity) + KL_STREAM_EVENTS) * sizeof(KLDSP_QUEUE_EVENT);
  const ULONGLONG size = 20 * n + n * perRecord + n + (ULONGLONG(ctx->core.totalSlots) + bus) + n +
                         (ULONGLONG(ctx->boards) + ctx->core.channels) * bus + groups * 2 * bus * sizeof(USHORT) +
                         groups * kGroupRecordBytes + 1;  // the word tables start on an even offset
  return size > 0xFFFFFFFFull ? 0 : ULONG(size);
}

NTSTATUS KlAllocateDriverMemory(PKL_ISA_CONTEXT ctx) {
  PKL_CONFIG_INFO core = &ctx->core;
  const ULONG n = ctx->totalRecords;
  if (n == 0) return STATUS_DEVICE_CONFIGURATION_ERROR;
  ULONG ringBytes = 0, capacity = 0;
  NTSTATUS status = KlCheckQueueSizes(core, &ringBytes, &capacity);
  if (!NT_SUCCESS(status)) return status;
  const ULONG size = KlIsa_ChunkSize(ctx, ringBytes, capacity);
  if (size == 0) return STATUS_DEVICE_CONFIGURATION_ERROR;

  status = KlAllocateChannelRecords(core, n);
  if (!NT_SUCCESS(status)) return status;
  auto* chunk = static_cast<PUCHAR>(MmAllocateNonCachedMemory(size));
  if (!chunk) return STATUS_INSUFFICIENT_RESOURCES;
  std::memset(chunk, 0, size);
  ctx->chunk = chunk;
  ctx->chunkSize = size;

  ULONG pos = KlLayOutChannelQueues(core, chunk, n, ringBytes, capacity);
  ctx->recordBoard = chunk + pos;
  for (ULONG b = 0; b < ctx->boards; ++b) {
    const KL_ISA_BOARD_ENTRY& e = ctx->board[b];
    if (e.state != KLISA_BOARD_READY) break;
    for (ULONG c = 0; c < e.channelCount; ++c) ctx->recordBoard[e.firstChannel + c] = UCHAR(b);
    if (e.boardLevelChannel < n) ctx->recordBoard[e.boardLevelChannel] = UCHAR(b);
  }
  pos += n;

  const ULONG bus = core->busRecords;
  ctx->slotBusRecord = chunk + pos;
  for (ULONG r = 0; r < bus; ++r) {
    for (ULONG s = 0; s < ctx->bus[r].slotCount; ++s) ctx->slotBusRecord[ctx->bus[r].firstSlot + s] = UCHAR(r);
    // One extra entry per bus record maps to that record itself; SwitchMember reads it for numbers
    // from totalSlots on.
    ctx->slotBusRecord[core->totalSlots + r] = UCHAR(r);
  }
  pos += core->totalSlots + bus;
  core->pendingOp = chunk + pos;
  pos += n;
  ctx->routeTable = chunk + pos;
  pos += (ctx->boards + core->channels) * bus;
  // Rounds up to an even offset for the USHORT tables, 101 to 102 for example; the spare byte in
  // KlIsa_ChunkSize covers it.
  pos = (pos + 1) & ~1u;
  const ULONG groups = Groups(ctx);
  for (ULONG g = 0; g < groups; ++g) {
    core->talkers[g] = reinterpret_cast<PUSHORT>(chunk + pos);
    pos += bus * sizeof(USHORT);
    core->listeners[g] = reinterpret_cast<PUSHORT>(chunk + pos);
    pos += bus * sizeof(USHORT);
  }
  core->groups = groups ? reinterpret_cast<PKL_GROUP_RECORD>(chunk + pos) : NULL;
  core->busTable = ctx->bus;
  return STATUS_SUCCESS;
}

VOID KlFreeDriverMemory(PKL_ISA_CONTEXT ctx) {
  PKL_CONFIG_INFO core = &ctx->core;
  if (ctx->chunk) {
    MmFreeNonCachedMemory(ctx->chunk, ctx->chunkSize);
    ctx->chunk = NULL;
    ctx->chunkSize = 0;
  }
  ctx->recordBoard = ctx->slotBusRecord = ctx->routeTable = core->pendingOp = NULL;
  core->groups = NULL;
  for (ULONG g = 0; g < KL_MAX_GROUPS; ++g) core->talkers[g] = core->listeners[g] = NULL;
  // The count must still be the one used to allocate, so totalRecords may not change in between.
  KlFreeChannelRecords(core, ctx->totalRecords);
}
