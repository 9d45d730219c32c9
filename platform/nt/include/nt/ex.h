// Executive services: pool memory, non-cached memory, interlocked
// operations and the interlocked list helpers.
#pragma once

#include "nt/ke.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum _POOL_TYPE {
  NonPagedPool = 0,
  PagedPool = 1,
  NonPagedPoolMustSucceed = 2,
  NonPagedPoolCacheAligned = 4,
  PagedPoolCacheAligned = 5,
} POOL_TYPE;

// Pool blocks are 16-byte aligned and not zeroed. A tag is four characters
// stored little-endian ('Ddk ' reads "Ddk " in memory). Freeing with a tag
// other than the allocation's is a checked fault in debug builds.
PVOID ExAllocatePool(POOL_TYPE PoolType, SIZE_T NumberOfBytes);
PVOID ExAllocatePoolWithTag(POOL_TYPE PoolType, SIZE_T NumberOfBytes, ULONG Tag);
VOID ExFreePool(PVOID P);
VOID ExFreePoolWithTag(PVOID P, ULONG Tag);

// Page-aligned, zeroed memory.
PVOID MmAllocateNonCachedMemory(SIZE_T NumberOfBytes);
VOID MmFreeNonCachedMemory(PVOID BaseAddress, SIZE_T NumberOfBytes);

// Interlocked operations; each is a full barrier and returns the value the
// platform's calls return (the new value for increment and decrement, the
// previous one for the others).
LONG InterlockedIncrement(LONG volatile* Addend);
LONG InterlockedDecrement(LONG volatile* Addend);
LONG InterlockedExchange(LONG volatile* Target, LONG Value);
LONG InterlockedExchangeAdd(LONG volatile* Addend, LONG Value);
LONG InterlockedCompareExchange(LONG volatile* Destination, LONG Exchange, LONG Comparand);
PVOID InterlockedExchangePointer(PVOID volatile* Target, PVOID Value);

// List operations under a spin lock (raising form; callable up to
// DISPATCH_LEVEL). The remove returns NULL for an empty list; the inserts
// return the entry that was last (tail insert) or first (head insert)
// before, or NULL when the list was empty.
PLIST_ENTRY ExInterlockedInsertTailList(PLIST_ENTRY ListHead, PLIST_ENTRY ListEntry, PKSPIN_LOCK Lock);
PLIST_ENTRY ExInterlockedRemoveHeadList(PLIST_ENTRY ListHead, PKSPIN_LOCK Lock);

#ifdef __cplusplus
}
#endif
