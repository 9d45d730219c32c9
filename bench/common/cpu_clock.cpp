#include "cpu_clock.h"

#include <dirent.h>
#include <time.h>

#include <cstdlib>

namespace bench {
namespace {

uint64_t clockNs(clockid_t id) {
  timespec t{};
  if (clock_gettime(id, &t) != 0) return 0;
  return uint64_t(t.tv_sec) * 1000000000u + uint64_t(t.tv_nsec);
}

// The scheduler clock of a thread of this process by its id, as the C
// library builds the clock of pthread_getcpuclockid: ~tid << 3, per thread
// (4), scheduler time (2).
clockid_t threadClock(pid_t tid) { return clockid_t((~unsigned(tid) << 3) | 6u); }

}  // namespace

uint64_t processCpuNs() { return clockNs(CLOCK_PROCESS_CPUTIME_ID); }

uint64_t processCpuNs(pid_t pid) {
  clockid_t id;
  if (clock_getcpuclockid(pid, &id) != 0) return 0;
  return clockNs(id);
}

std::set<pid_t> threadIds() {
  std::set<pid_t> out;
  DIR* d = opendir("/proc/self/task");
  if (!d) return out;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    out.insert(pid_t(std::atoi(e->d_name)));
  }
  closedir(d);
  return out;
}

uint64_t threadCpuNs(pid_t tid) { return clockNs(threadClock(tid)); }

std::map<pid_t, uint64_t> cpuOf(const std::set<pid_t>& threads) {
  std::map<pid_t, uint64_t> out;
  for (pid_t t : threads) out[t] = threadCpuNs(t);
  return out;
}

uint64_t growthBetween(const std::map<pid_t, uint64_t>& before, const std::map<pid_t, uint64_t>& after) {
  uint64_t sum = 0;
  for (const auto& [tid, ns] : after) {
    auto it = before.find(tid);
    if (it != before.end() && ns >= it->second) sum += ns - it->second;
  }
  return sum;
}

}  // namespace bench
