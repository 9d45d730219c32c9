// Start-up time of the ZRPCI service with eight boards, and how much of it
// is the fixed waits the boards' start-up sequence prescribes.
//
// Each of several fresh roots gets a world of eight PCI boards, installed by
// scripts/install; the service is then started (StartService returns once
// the driver entry has set up every board: firmware download, reset,
// memory, interrupt, system start, threads, and the devices are served) and
// stopped: the first start in that root, then restarts. The driver host
// reports how long its driver entry took and how long the delays the driver
// asked for lasted: its sleeps (KeDelayExecutionThread) with what they
// asked, those of its polls apart (a sleep after which the driver looks at
// the board again; one after which it acts is a fixed wait), and its busy
// waits (KeStallExecutionProcessor). Of a start's time, the fixed waits
// asked are the prescribed waits (the start-up's 10 ms before each board's
// EEPROM read and 1 ms before each section load); the rest is work: the
// host's process start, the simulated boards' set-up, the driver's own
// work, its polls' sleeps (while the boards answer), the busy waits for the
// DSPs to take commands, the sleeps' overshoot and the waits for threads
// and replies.
//
// With --load N, N threads of this program keep processors busy meanwhile
// (a loaded machine: a start then waits for processors too).
//
//   bench-startup [--roots N (3)] [--restarts N (4)] [--load N (0)]
// The last line reads
//   boards: 8; first start: T ms, fixed waits F ms, polls P ms, above the fixed waits: A ms (X %);
//   restart: T ms, ... (X %); load: N
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bench_root.h"
#include "win32/windows.h"

namespace {

constexpr const char* kService = "ZRPCI";
constexpr int kBoards = 8;

struct Start {
  double totalMs = 0;      // StartService, as its caller waits for it
  double hostMs = 0;       // the host, from its main to serving
  double entryMs = 0;      // the driver entry
  double entryCpuMs = 0;   // its thread's CPU (the stalls included)
  double askedMs = 0;      // the sleeps it asked for
  double sleptMs = 0;      // how long they took
  double pollAskedMs = 0;  // of them, its polls'
  double pollSleptMs = 0;
  double stalledMs = 0;                                     // its busy waits for the DSPs
  double fixedMs() const { return askedMs - pollAskedMs; }  // the prescribed waits
  double aboveMs() const { return totalMs - fixedMs(); }
};

bool devicesOpen(int boards) {
  for (int b = 0; b < boards; ++b) {
    const std::string name = "\\\\.\\ZRPCI" + std::to_string(b);
    HANDLE h = CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    CloseHandle(h);
  }
  return true;
}

// The host's account of its latest start, from its log line "ZRPCI: running
// after H ms; driver entry E ms (C ms of CPU): N sleeps of A ms asked took S
// ms (polls: P of Q ms asked took R ms), M stalls T ms".
bool hostAccount(Start& s) {
  const std::string log = bench::serviceLog(kService);
  const size_t at = log.rfind(std::string(kService) + ": running after ");
  unsigned sleeps = 0, polls = 0, stalls = 0;
  return at != std::string::npos &&
         std::sscanf(log.c_str() + at + std::strlen(kService),
                     ": running after %lf ms; driver entry %lf ms (%lf ms of CPU): %u sleeps of %lf ms asked took %lf "
                     "ms (polls: %u of %lf ms asked took %lf ms), %u stalls %lf ms",
                     &s.hostMs, &s.entryMs, &s.entryCpuMs, &sleeps, &s.askedMs, &s.sleptMs, &polls, &s.pollAskedMs,
                     &s.pollSleptMs, &stalls, &s.stalledMs) == 11;
}

bool timedStart(Start& s) {
  std::string error;
  const auto start = std::chrono::steady_clock::now();
  const bool started = bench::startService(kService, error);
  s.totalMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  if (!started) {
    std::fprintf(stderr, "bench-startup: %s\n", error.c_str());
    return false;
  }
  const bool open = devicesOpen(kBoards);
  bench::stopService(kService);
  if (!open) {
    std::fprintf(stderr, "bench-startup: not every board device opens\n");
    return false;
  }
  if (!hostAccount(s)) {
    std::fprintf(stderr, "bench-startup: the host did not report its start\n");
    return false;
  }
  return true;
}

// One fresh root (a process of its own, since a process keeps its root):
// prints "first ..." and "restart ..." lines of the figures.
int oneRoot(int restarts) {
  bench::PrivateRoot root("bench-startup");
  std::string world;
  for (int b = 0; b < kBoards; ++b) world += bench::pciBoardSection(unsigned(b));
  if (!root.made() || !root.install(world)) return 1;
  for (int r = 0; r <= restarts; ++r) {
    Start s;
    if (!timedStart(s)) return 1;
    std::printf("%s %.2f %.2f %.2f %.2f %.2f %.2f %.2f %.2f %.2f\n", r == 0 ? "first" : "restart", s.totalMs, s.hostMs,
                s.entryMs, s.entryCpuMs, s.askedMs, s.sleptMs, s.pollAskedMs, s.pollSleptMs, s.stalledMs);
  }
  return 0;
}

void print(const char* what, int n, const Start& s) {
  std::printf(
      "%-7s %d: %6.1f ms: host %6.1f, driver entry %6.1f (cpu %5.1f), fixed waits %6.1f (slept %6.1f), polls slept "
      "%6.1f (asked %6.1f), stalls %4.1f; above the fixed waits %5.1f ms (%4.1f %%)\n",
      what, n, s.totalMs, s.hostMs, s.entryMs, s.entryCpuMs, s.fixedMs(), s.sleptMs - s.pollSleptMs, s.pollSleptMs,
      s.pollAskedMs, s.stalledMs, s.aboveMs(), 100 * s.aboveMs() / s.totalMs);
}

// The start of middle total time.
Start middle(std::vector<Start> v) {
  std::sort(v.begin(), v.end(), [](const Start& a, const Start& b) { return a.totalMs < b.totalMs; });
  return v[v.size() / 2];
}

// Threads that spin until the object goes.
class BusyThreads {
 public:
  explicit BusyThreads(int count) {
    for (int i = 0; i < count; ++i)
      threads_.emplace_back([this] {
        while (!stop_.load(std::memory_order_relaxed)) {
        }
      });
  }
  ~BusyThreads() {
    stop_ = true;
    for (auto& t : threads_) t.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
};

}  // namespace

int main(int argc, char** argv) {
  int roots = 3, restarts = 4, load = 0;
  bool one = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--one-root") == 0)
      one = true;
    else if (std::strcmp(argv[i], "--roots") == 0 && i + 1 < argc)
      roots = std::max(1, std::atoi(argv[++i]));
    else if (std::strcmp(argv[i], "--restarts") == 0 && i + 1 < argc)
      restarts = std::max(1, std::atoi(argv[++i]));
    else if (std::strcmp(argv[i], "--load") == 0 && i + 1 < argc)
      load = std::max(0, std::atoi(argv[++i]));
  }
  if (one) return oneRoot(restarts);

  std::vector<Start> first, again;
  BusyThreads busy(load);
  for (int r = 0; r < roots; ++r) {
    bench::ChildProcess child;
    const bool started = child.start({"--one-root", "--restarts", std::to_string(restarts)});
    char kind[16];
    Start s;
    while (started &&
           std::fscanf(child.out, "%15s %lf %lf %lf %lf %lf %lf %lf %lf %lf", kind, &s.totalMs, &s.hostMs, &s.entryMs,
                       &s.entryCpuMs, &s.askedMs, &s.sleptMs, &s.pollAskedMs, &s.pollSleptMs, &s.stalledMs) == 10) {
      const bool isFirst = std::strcmp(kind, "first") == 0;
      (isFirst ? first : again).push_back(s);
      print(isFirst ? "first" : "restart", int(isFirst ? first.size() : again.size()), s);
    }
    if (child.wait() != 0 || first.empty() || again.empty()) {
      std::fprintf(stderr, "bench-startup: a run failed\n");
      return 1;
    }
  }
  const Start f = middle(first), a = middle(again);
  std::printf(
      "boards: %d; first start: %.0f ms, fixed waits %.1f ms, polls %.1f ms, above the fixed waits: %.1f ms (%.1f %%); "
      "restart: %.0f ms, fixed waits %.1f ms, polls %.1f ms, above: %.1f ms (%.1f %%); load: %d\n",
      kBoards, f.totalMs, f.fixedMs(), f.pollSleptMs, f.aboveMs(), 100 * f.aboveMs() / f.totalMs, a.totalMs,
      a.fixedMs(), a.pollSleptMs, a.aboveMs(), 100 * a.aboveMs() / a.totalMs, load);
  return 0;
}
