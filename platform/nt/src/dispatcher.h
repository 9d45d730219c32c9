// Internal: the dispatcher lock and the release of waiters.
#pragma once

#include <cstdint>
#include <mutex>

#include "nt/ke.h"

namespace kl::nt::detail {

// Guards the state and wait lists of every dispatcher object and the timer
// queue.
std::mutex& dispatcherLock();

// With the dispatcher lock held, after `object` became signalled: releases
// the waits it satisfies (consuming the signal as the object's type says).
void releaseWaiters(DISPATCHER_HEADER* object);

void initializeHeader(DISPATCHER_HEADER* header, UCHAR type, LONG signalState);

// Interrupt time (100 ns) at which a time-out or due time ends: negative is
// relative, positive absolute system time.
uint64_t deadlineFrom(LONGLONG dueTime);

}  // namespace kl::nt::detail
