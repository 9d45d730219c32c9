// Kernel services for the host side of the platform (the driver host frame,
// the HAL's interrupt dispatch): no driver calls these.
#pragma once

#include "nt/ke.h"

namespace kl::nt {

// Sets the calling host thread's level directly (an interrupt thread enters
// a device level with this before it calls a service routine).
void setCurrentIrql(KIRQL level);

// A spin lock taken at a level above DISPATCH_LEVEL (an interrupt's lock at
// its synchronize level): raises to `level`, then acquires; the release
// drops the lock, then returns to `oldIrql`. Lock order is checked as for
// every spin lock.
void acquireSpinLockAtLevel(PKSPIN_LOCK lock, KIRQL level, PKIRQL oldIrql);
void releaseSpinLockToLevel(PKSPIN_LOCK lock, KIRQL oldIrql);

// True while the calling thread is the DPC thread.
bool onDpcThread();

// The waits blocked on a dispatcher object (an event, a semaphore, a timer,
// a thread) at this moment: how a test sees that a caller blocks on it.
ULONG waitersOf(PVOID object);

}  // namespace kl::nt
