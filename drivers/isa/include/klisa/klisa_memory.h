// The ISA boards' channel, board-level and bus tables, derived from the
// boards' reports, and the channel engine's memory for all of them.
#pragma once

#include "klisa/klisa_context.h"

// Board mode, channel numbering (boards in order while ready), board-level
// channel numbers, bus slots and conference groups, and the record counts.
// The board-level records are at least one per ready board, so that every
// board's board-level channel has its record.
VOID KlConfigBoardInfo(PKL_ISA_CONTEXT ctx);

// The chunk's size for the context's records, rings and bus tables; 0 when
// it does not fit 32 bits.
ULONG KlIsa_ChunkSize(const KL_ISA_CONTEXT* ctx, ULONG ringBytes, ULONG eventCapacity);

// Channel records, channel extensions and the chunk with the rings, queues,
// maps and group tables: 0, STATUS_INSUFFICIENT_RESOURCES or, for ring and
// queue sizes out of range, STATUS_DEVICE_CONFIGURATION_ERROR. What was
// allocated stays for KlFreeDriverMemory.
NTSTATUS KlAllocateDriverMemory(PKL_ISA_CONTEXT ctx);
VOID KlFreeDriverMemory(PKL_ISA_CONTEXT ctx);
