/*
 * Reads the kernel's running totals, through getrusage for the process and /proc/self/task for
 * single threads; the switches within a period are the difference between two readings.
 */
#include "context_switches.h"

#include <sys/resource.h>

#include <fstream>
#include <string>

namespace bench {

uint64_t processContextSwitches() {
  rusage u{};
  if (getrusage(RUSAGE_SELF, &u) != 0) return 0;
  return uint64_t(u.ru_nvcsw) + uint64_t(u.ru_nivcsw);
}

uint64_t threadContextSwitches(pid_t tid) {
  // An ended thread's file does not open, so the loop never runs and the sum stays 0.
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/status");
  uint64_t sum = 0;
  for (std::string line; std::getline(in, line);) {
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    const std::string key = line.substr(0, colon);
    if (key == "voluntary_ctxt_switches" || key == "nonvoluntary_ctxt_switches")
      sum += std::stoull(line.substr(colon + 1));
  }
  return sum;
}

std::map<pid_t, uint64_t> contextSwitchesOf(const std::set<pid_t>& threads) {
  std::map<pid_t, uint64_t> out;
  for (pid_t t : threads) out[t] = threadContextSwitches(t);
  return out;
}

}  // namespace bench
