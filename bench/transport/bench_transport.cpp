// The device transport against a bare socket, in one run: a real driver host
// (the ZRPCI service started on the default simulated world in a private
// root) answers IOCTL_KLDSP_L_CHANSTAT, a 34-byte request with a 34-byte
// reply, sent by 1, 2, 4, 8 and 16 client threads
//   - through DeviceIoControl on one synchronous "\\.\ZRPCI0" handle, and
//   - through the board API library (KLGetLastTerm, which sends it),
// and a bare echo process answers the same round trip (a 32-byte frame
// header and 34 bytes each way) over an AF_UNIX stream socket per thread,
// on equal terms: in a session of its own and with the driver host's
// scheduling (no timer slack, a 1 ms slice).
//
// For each it prints requests/s, the median and 99th-percentile latency, and
// the CPU per request of the client (this process) and the server (the
// driver host or the echo process) from the kernel's per-process CPU clocks,
// with the ratios to the bare socket. The kinds alternate in rounds, so that
// a burst of other load on the machine hits all alike; each figure is the
// middle of its rounds. The driver host's CPU while no request runs (the
// simulated world's own work) is measured first and not counted.
//
//   bench-transport [--seconds S (1, per round)] [--rounds R (3)]
//                   [--threads N,N... (1,2,4,8,16)] [--kinds socket,ioctl,library]
// (a single kind and thread count runs the path alone, to profile it). The
// last line reads
//   8 threads: throughput ratio T, cpu ratio C; 1 thread: latency ratio L
// for the DeviceIoControl path (the library's ratios are on the line before).
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <latch>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "bench_root.h"
#include "cpu_clock.h"
#include "echo_process.h"
#include "kl/device_wire.h"
#include "kldsp/kldsp.h"
#include "win32/windows.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr const char* kService = "ZRPCI";
constexpr int kMaxThreads = 64;
constexpr size_t kBlock = sizeof(KLDSP_CHANSTAT_REQUEST);
constexpr size_t kFrame = kl::wire::kHeaderSize + kBlock;  // what the transport sends each way
static_assert(kBlock == 34);

enum Kind { kBare, kIoctl, kLibrary, kKinds };
const char* const kKindNames[kKinds] = {"socket", "ioctl", "library"};

using LastTermFunction = uint32_t (*)(int32_t);

struct Target {
  const bench::EchoProcess* echo = nullptr;
  pid_t host = 0;
  HANDLE device = INVALID_HANDLE_VALUE;
  LastTermFunction lastTerm = nullptr;
  pid_t serverOf(Kind k) const { return k == kBare ? echo->pid() : host; }
};

struct Figures {
  double rate = 0;  // requests per second
  double medianUs = 0;
  double p99Us = 0;
  double clientCpuUs = 0;  // per request
  double serverCpuUs = 0;  // per request
  double cpuUs() const { return clientCpuUs + serverCpuUs; }
};

struct alignas(64) Worker {
  std::atomic<uint64_t> done{0};
  std::vector<float> latenciesUs;
  bool failed = false;
  DWORD error = 0;
};

// One request of a kind; false when it failed.
class Requester {
 public:
  Requester(Kind kind, const Target& target) : kind_(kind), target_(target) {
    if (kind_ == kBare) fd_ = target.echo->connect();
    std::memset(frame_, 0, sizeof frame_);
  }
  ~Requester() {
    if (fd_ >= 0) close(fd_);
  }
  Requester(const Requester&) = delete;
  Requester& operator=(const Requester&) = delete;

  bool once() {
    switch (kind_) {
      case kBare:
        return fd_ >= 0 && bench::writeAll(fd_, frame_, kFrame) && bench::readAll(fd_, frame_, kFrame);
      case kIoctl: {
        KLDSP_CHANSTAT_REQUEST r{};
        DWORD n = 0;
        return DeviceIoControl(target_.device, IOCTL_KLDSP_L_CHANSTAT, &r, sizeof r, &r, sizeof r, &n, nullptr) &&
               n == sizeof r;
      }
      case kLibrary:
        return target_.lastTerm(1) != 0xFFFFFFFFu;
      default:
        return false;
    }
  }

 private:
  Kind kind_;
  const Target& target_;
  int fd_ = -1;
  char frame_[kFrame];
};

double percentile(std::vector<float>& v, double p) {
  if (v.empty()) return 0;
  const size_t at = std::min(v.size() - 1, size_t(double(v.size()) * p));
  std::nth_element(v.begin(), v.begin() + std::ptrdiff_t(at), v.end());
  return v[at];
}

// One round: `threads` clients of one kind for `seconds`, the counts and
// clocks read at the start and the end of the window.
Figures round(Kind kind, int threads, double seconds, const Target& target, double hostIdleNsPerS) {
  std::vector<Worker> workers(static_cast<size_t>(threads));
  std::latch ready(threads), go(1);
  std::atomic<bool> stop{false};
  std::vector<std::thread> clients;
  for (int t = 0; t < threads; ++t) {
    clients.emplace_back([&, t] {
      Worker& w = workers[size_t(t)];
      Requester requester(kind, target);
      w.failed = !requester.once();  // the thread's connection is made before the window
      if (w.failed) w.error = GetLastError();
      w.latenciesUs.reserve(size_t(seconds * 400000 / threads) + 1024);
      ready.count_down();
      go.wait();
      uint64_t done = 0;
      while (!w.failed && !stop.load(std::memory_order_relaxed)) {
        const auto a = Clock::now();
        if (!requester.once()) {
          w.failed = true;
          w.error = GetLastError();
          break;
        }
        w.latenciesUs.push_back(std::chrono::duration<float, std::micro>(Clock::now() - a).count());
        w.done.store(++done, std::memory_order_relaxed);
      }
    });
  }
  ready.wait();
  const pid_t server = target.serverOf(kind);
  auto sum = [&] {
    uint64_t n = 0;
    for (auto& w : workers) n += w.done.load(std::memory_order_relaxed);
    return n;
  };
  const uint64_t client0 = bench::processCpuNs(), server0 = bench::processCpuNs(server);
  const auto start = Clock::now();
  go.count_down();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  const uint64_t count = sum();
  const auto end = Clock::now();
  const uint64_t client1 = bench::processCpuNs(), server1 = bench::processCpuNs(server);
  stop = true;
  for (auto& c : clients) c.join();
  for (auto& w : workers) {
    if (w.failed) {
      std::fprintf(stderr, "bench-transport: a %s request failed (error %lu)\n", kKindNames[kind],
                   static_cast<unsigned long>(w.error));
      std::exit(1);
    }
  }

  const double elapsed = std::chrono::duration<double>(end - start).count();
  std::vector<float> all;
  for (auto& w : workers) all.insert(all.end(), w.latenciesUs.begin(), w.latenciesUs.end());
  Figures f;
  f.rate = double(count) / elapsed;
  f.medianUs = percentile(all, 0.5);
  f.p99Us = percentile(all, 0.99);
  const double requests = std::max<double>(1, double(count));
  double serverNs = double(server1 - server0);
  if (kind != kBare) serverNs = std::max(0.0, serverNs - hostIdleNsPerS * elapsed);
  f.clientCpuUs = double(client1 - client0) / 1e3 / requests;
  f.serverCpuUs = serverNs / 1e3 / requests;
  return f;
}

std::vector<std::string> split(const std::string& list) {
  std::vector<std::string> out;
  size_t from = 0;
  for (size_t comma; (comma = list.find(',', from)) != std::string::npos; from = comma + 1)
    out.push_back(list.substr(from, comma - from));
  out.push_back(list.substr(from));
  return out;
}

double middle(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Each figure the middle of the rounds'.
Figures middleOf(const std::vector<Figures>& rounds) {
  auto pick = [&](double Figures::*field) {
    std::vector<double> v;
    for (const auto& r : rounds) v.push_back(r.*field);
    return middle(v);
  };
  Figures f;
  f.rate = pick(&Figures::rate);
  f.medianUs = pick(&Figures::medianUs);
  f.p99Us = pick(&Figures::p99Us);
  f.clientCpuUs = pick(&Figures::clientCpuUs);
  f.serverCpuUs = pick(&Figures::serverCpuUs);
  return f;
}

void print(int threads, Kind kind, const Figures& f, const Figures& bare) {
  std::printf("%2d  %-8s %9.0f %8.2f %8.2f %7.2f %7.2f %7.2f", threads, kKindNames[kind], f.rate, f.medianUs, f.p99Us,
              f.clientCpuUs, f.serverCpuUs, f.cpuUs());
  if (kind != kBare && bare.rate > 0)
    std::printf("   x%.2f  x%.2f  x%.2f", f.rate / bare.rate, f.medianUs / bare.medianUs, f.cpuUs() / bare.cpuUs());
  std::printf("\n");
}

// The driver host's CPU per second while no client calls.
double hostIdleNsPerS(pid_t host) {
  const uint64_t a = bench::processCpuNs(host);
  const auto start = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const uint64_t b = bench::processCpuNs(host);
  return double(b - a) / std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], bench::EchoProcess::kArgument) == 0)
    return bench::EchoProcess::serve(argv[2], size_t(std::atoi(argv[3])));
  double seconds = 1;
  int rounds = 3;
  std::vector<int> threadCounts = {1, 2, 4, 8, 16};
  std::vector<Kind> kinds = {kBare, kIoctl, kLibrary};
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i], value = argv[i + 1];
    if (option == "--seconds") {
      seconds = std::max(0.1, std::atof(value.c_str()));
    } else if (option == "--rounds") {
      rounds = std::max(1, std::atoi(value.c_str()));
    } else if (option == "--threads") {
      threadCounts.clear();
      for (const std::string& n : split(value))
        threadCounts.push_back(std::clamp(std::atoi(n.c_str()), 1, kMaxThreads));
    } else if (option == "--kinds") {
      kinds.clear();
      for (const std::string& name : split(value))
        for (int k = 0; k < kKinds; ++k)
          if (name == kKindNames[k]) kinds.push_back(Kind(k));
    } else {
      std::fprintf(stderr, "bench-transport: unknown option %s\n", option.c_str());
      return 2;
    }
  }
  if (threadCounts.empty() || kinds.empty()) return 2;

  bench::PrivateRoot root("bench-transport");
  if (!root.made() || !root.install("")) return 1;
  bench::EchoProcess echo;
  if (!echo.start(root.path() + "/echo", kFrame)) {
    std::fprintf(stderr, "bench-transport: the echo process does not start\n");
    return 1;
  }
  std::string error;
  if (!bench::startService(kService, error)) {
    std::fprintf(stderr, "bench-transport: %s\n", error.c_str());
    return 1;
  }
  struct StopService {
    ~StopService() { bench::stopService(kService); }
  } stopService;

  Target target;
  target.echo = &echo;
  target.host = bench::servicePid(kService);
  target.device = CreateFileA("\\\\.\\ZRPCI0", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
  HMODULE library = LoadLibraryA("KLDSPDLL");
  if (library)
    target.lastTerm =
        reinterpret_cast<LastTermFunction>(reinterpret_cast<void*>(GetProcAddress(library, "KLGetLastTerm")));
  if (target.host <= 0 || target.device == INVALID_HANDLE_VALUE || !target.lastTerm) {
    std::fprintf(stderr, "bench-transport: the driver host, its device or the library cannot be reached (error %lu)\n",
                 static_cast<unsigned long>(GetLastError()));
    return 1;
  }

  const double idle = hostIdleNsPerS(target.host);
  std::printf("CHANSTAT: %zu-byte request and reply (%zu bytes each way on the wire); %d rounds of %.1f s\n", kBlock,
              kFrame, rounds, seconds);
  std::printf("driver host (pid %d) idle: %.1f ms of CPU per second, not counted\n", int(target.host), idle / 1e6);
  std::fflush(stdout);
  for (Kind k : kinds) round(k, 2, 0.2, target, idle);  // warm up every path

  std::printf("%2s  %-8s %9s %8s %8s %7s %7s %7s   %s\n", "th", "kind", "req/s", "med us", "p99 us", "cli us", "srv us",
              "cpu us", "vs socket: rate, median, cpu");
  std::map<int, Figures[kKinds]> at;
  for (int threads : threadCounts) {
    std::vector<Figures> byKind[kKinds];
    for (int r = 0; r < rounds; ++r)
      for (Kind k : kinds) byKind[k].push_back(round(k, threads, seconds, target, idle));
    for (Kind k : kinds) {
      at[threads][k] = middleOf(byKind[k]);
      print(threads, k, at[threads][k], at[threads][kBare]);
    }
    std::fflush(stdout);
  }
  CloseHandle(target.device);
  FreeLibrary(library);
  if (!at.count(1) || !at.count(8) || kinds.size() != kKinds) return 0;

  const Figures& b8 = at[8][kBare];
  const Figures& b1 = at[1][kBare];
  std::printf("library: 8 threads: throughput ratio %.2f, cpu ratio %.2f; 1 thread: latency ratio %.2f\n",
              at[8][kLibrary].rate / b8.rate, at[8][kLibrary].cpuUs() / b8.cpuUs(),
              at[1][kLibrary].medianUs / b1.medianUs);
  std::printf("8 threads: throughput ratio %.2f, cpu ratio %.2f; 1 thread: latency ratio %.2f\n",
              at[8][kIoctl].rate / b8.rate, at[8][kIoctl].cpuUs() / b8.cpuUs(), at[1][kIoctl].medianUs / b1.medianUs);
  return 0;
}
