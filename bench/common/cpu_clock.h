// CPU time of processes and threads, in nanoseconds, from the kernel's
// scheduler clocks (not sampled ticks).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <set>

namespace bench {

// CPU time of this whole process, ended threads included.
uint64_t processCpuNs();
// CPU time of another process, ended threads included (0 once it is gone).
uint64_t processCpuNs(pid_t pid);

// The threads of this process now.
std::set<pid_t> threadIds();
// CPU time of one thread of this process (0 once it has ended).
uint64_t threadCpuNs(pid_t tid);
// CPU time of a set of threads at one moment.
std::map<pid_t, uint64_t> cpuOf(const std::set<pid_t>& threads);
// How much per-thread counts (CPU, context switches) grew between two
// moments, threads in both.
uint64_t growthBetween(const std::map<pid_t, uint64_t>& before, const std::map<pid_t, uint64_t>& after);

}  // namespace bench
