// CPU time of this process and of each of its threads, in nanoseconds,
// from the kernel's scheduler clocks (not sampled ticks).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <set>

namespace density {

// The threads of this process now.
std::set<pid_t> threadIds();
// CPU time of one thread of this process (0 once it has ended).
uint64_t threadCpuNs(pid_t tid);
// CPU time of the whole process, ended threads included.
uint64_t processCpuNs();

// CPU time of a set of threads at one moment.
std::map<pid_t, uint64_t> cpuOf(const std::set<pid_t>& threads);
// CPU the threads used between two moments (threads in both).
uint64_t cpuBetween(const std::map<pid_t, uint64_t>& before, const std::map<pid_t, uint64_t>& after);

}  // namespace density
