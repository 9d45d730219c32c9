// Context switches of processes and threads (voluntary and involuntary
// together), from the kernel's accounts.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <set>

namespace bench {

// Context switches of this whole process, ended threads included.
uint64_t processContextSwitches();
// Context switches of one thread of this process (0 once it has ended).
uint64_t threadContextSwitches(pid_t tid);
// Context switches of a set of threads at one moment.
std::map<pid_t, uint64_t> contextSwitchesOf(const std::set<pid_t>& threads);

}  // namespace bench
