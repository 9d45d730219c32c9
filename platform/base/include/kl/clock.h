// The one platform clock behind every tick, wait and sample of the system.
//
// Platform time runs at KL_TIME_SCALE times the machine's monotonic clock
// (default 1). It is derived from CLOCK_MONOTONIC, so every process of one
// system with the same scale reads the same time.
#pragma once

#include <chrono>
#include <cstdint>

namespace kl::clock {

// Speed factor from KL_TIME_SCALE (read once; values <= 0 or unparsable mean 1).
double scale();

// Monotonic platform time in 100 ns units.
uint64_t now100ns();
inline uint64_t nowMs() { return now100ns() / 10000; }

// Wall-clock time in 100 ns units since 1601-01-01 UTC, advancing at platform speed.
uint64_t wall100ns();

// The machine's steady-clock instant at which platform time reaches t (100 ns units).
std::chrono::steady_clock::time_point steadyAt(uint64_t platform100ns);

// Machine duration that spans the given platform duration.
std::chrono::nanoseconds machineDuration(uint64_t platform100ns);

// Sleep for a platform duration.
void sleepFor100ns(uint64_t platform100ns);
inline void sleepForMs(uint64_t ms) { sleepFor100ns(ms * 10000); }

}  // namespace kl::clock
