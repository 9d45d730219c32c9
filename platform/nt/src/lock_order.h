// Internal: lock-order bookkeeping of spin locks in debug builds.
#pragma once

#include "nt/ke.h"

namespace kl::nt::detail {

// Reports recursion and order inversions against the locks the calling
// thread holds; returns false when the acquisition must not go on (a
// recursive acquisition whose report returned).
bool checkBeforeAcquire(PKSPIN_LOCK lock);
// Records the lock as held by the calling thread (and the order edges).
void noteAcquired(PKSPIN_LOCK lock);
void noteReleased(PKSPIN_LOCK lock);
// Forgets the order history of a lock being (re)initialised.
void forgetLock(PKSPIN_LOCK lock);
// Locks the calling thread holds.
size_t heldLockCount();

}  // namespace kl::nt::detail
