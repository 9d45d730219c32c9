// An outside client attacking the running ZRPCI service: client threads on
// synchronous and overlapped handles send random requests (stops of every
// form among them), handles close with requests outstanding, and client
// processes are killed while their requests wait. Prints what it sent, the
// host's crashes and the requests left unanswered, the channels left busy,
// and the host's threads, descriptors and resident memory before and after.
//   bench-random-clients [--requests N] [--clients C] [--seed S] [--abandon]
// With --abandon the clients leave requests instead of stopping them: every
// client works on an overlapped handle, a request not answered within a
// quarter second is abandoned (its handle closes with it outstanding and the
// client opens another), and nothing stops the channels at the end.
// Exits 1 when the host crashed, a request went unanswered, a channel stayed
// busy or the host kept threads or descriptors of its clients.
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <kldsp/kldsp.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench_root.h"
#include "kl/process_use.h"
#include "random_requests.h"
#include "win32/windows.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr const char* kService = "ZRPCI";
constexpr auto kUnanswered = std::chrono::seconds(120);  // a request still waiting after this is unanswered
constexpr auto kSettle = std::chrono::seconds(30);       // for the host to let go of its clients
constexpr ULONG_PTR kStatusPending = 0x103;
constexpr DWORD kAbandonAfterMs = 250;

HANDLE OpenDevice(bool overlapped) {
  return CreateFileA("\\\\.\\ZRPCI0", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                     OPEN_EXISTING, overlapped ? FILE_FLAG_OVERLAPPED : 0, nullptr);
}

struct Totals {
  std::atomic<uint64_t> sent{0}, answered{0}, brokenPipe{0}, unanswered{0}, handleCloses{0}, victims{0}, abandoned{0};
  std::mutex lock;
  std::map<std::string, uint64_t> byKind;
  std::map<std::string, uint64_t> unansweredByKind;
};

// One client thread; `since` is when its request in flight was sent (0: none).
struct Client {
  std::thread thread;
  std::atomic<int64_t> since{0};
  std::atomic<bool> counted{false};
  const char* kind = "";
};

int64_t Now() { return Clock::now().time_since_epoch().count(); }

// A request whose handle closed while it was outstanding: the completion
// still comes into its record and buffer.
struct Outstanding {
  std::vector<uint8_t> buffer;
  OVERLAPPED record{};
};

// Waits for the completions of requests whose handle has closed; false
// (and the requests left, for a completion may still come) when one never
// comes.
bool AwaitClosedRequests(std::vector<Outstanding>* requests, const char* kind, Totals& totals) {
  const auto end = Clock::now() + kUnanswered;
  for (auto& o : *requests) {
    while (__atomic_load_n(&o.record.Internal, __ATOMIC_ACQUIRE) == kStatusPending) {
      if (Clock::now() > end) {
        ++totals.unanswered;
        std::lock_guard guard(totals.lock);
        ++totals.unansweredByKind[kind];
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  delete requests;
  return true;
}

// Sends one request and waits for its answer; false when the host is gone.
// With `abandon`, a request that waits too long is left with its handle,
// which `h` then replaces.
bool Send(HANDLE& h, bool overlapped, bool abandon, const random_clients::Request& r, Client& self, Totals& totals) {
  auto* left = new std::vector<Outstanding>(1);
  std::vector<uint8_t>& buffer = left->front().buffer;
  buffer = r.input;
  buffer.resize(std::max<size_t>(buffer.size(), r.outLength));
  DWORD n = 0;
  self.kind = r.kind;
  self.counted = false;
  self.since = Now();
  DWORD error = 0;
  if (!overlapped) {
    if (!DeviceIoControl(h, r.code, buffer.data(), DWORD(r.input.size()), buffer.data(), r.outLength, &n, nullptr))
      error = GetLastError();
  } else {
    OVERLAPPED& ov = left->front().record;
    ov.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (!DeviceIoControl(h, r.code, buffer.data(), DWORD(r.input.size()), buffer.data(), r.outLength, &n, &ov)) {
      error = GetLastError();
      if (error == ERROR_IO_PENDING && abandon && WaitForSingleObject(ov.hEvent, kAbandonAfterMs) == WAIT_TIMEOUT) {
        CloseHandle(h);
        h = OpenDevice(true);
        self.since = 0;
        ++totals.abandoned;
        const HANDLE event = ov.hEvent;
        if (AwaitClosedRequests(left, "abandoned request", totals)) CloseHandle(event);
        return true;
      }
      if (error == ERROR_IO_PENDING) error = GetOverlappedResult(h, &ov, &n, TRUE) ? 0 : GetLastError();
    }
    CloseHandle(ov.hEvent);
  }
  delete left;
  self.since = 0;
  ++totals.answered;
  return error != ERROR_BROKEN_PIPE;
}

// Queues requests on an overlapped handle and closes it without waiting.
void CloseWithRequestsOutstanding(random_clients::RequestMaker& maker, Totals& totals) {
  HANDLE h = OpenDevice(true);
  if (h == INVALID_HANDLE_VALUE) return;
  auto* requests = new std::vector<Outstanding>(3);
  for (auto& o : *requests) {
    random_clients::Request r = maker.queued();
    o.buffer = r.input;
    o.buffer.resize(std::max<size_t>(r.input.size(), r.outLength));
    DWORD n = 0;
    DeviceIoControl(h, r.code, o.buffer.data(), DWORD(r.input.size()), o.buffer.data(), r.outLength, &n, &o.record);
    ++totals.sent;
  }
  CloseHandle(h);  // the requests are cancelled with the handle
  ++totals.handleCloses;
  AwaitClosedRequests(requests, "request of a closed handle", totals);
}

void RunClient(int index, uint64_t seed, uint64_t requests, bool abandon, const std::string& scratch,
               const std::string& play, Client& self, Totals& totals, std::atomic<bool>& hostGone) {
  random_clients::RequestMaker maker(seed + uint64_t(index) * 7919, scratch, play);
  const bool overlapped = abandon || index % 2 == 1;
  HANDLE h = OpenDevice(overlapped);
  std::mt19937 rng(uint32_t(seed + index));
  while (!hostGone) {
    const uint64_t n = totals.sent.fetch_add(1);
    if (n >= requests) break;
    if (h == INVALID_HANDLE_VALUE) {
      hostGone = true;
      break;
    }
    const random_clients::Request r = maker.next();
    {
      std::lock_guard guard(totals.lock);
      ++totals.byKind[r.kind];
    }
    if (!Send(h, overlapped, abandon, r, self, totals)) {
      ++totals.brokenPipe;
      hostGone = true;
      break;
    }
    if (rng() % 2000 == 0) {
      CloseWithRequestsOutstanding(maker, totals);
      CloseHandle(h);
      h = OpenDevice(overlapped);
    }
  }
  if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
}

// A client process killed while its requests wait.
int Victim(uint64_t seed, const std::string& scratch, const std::string& play) {
  prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlives the run
  random_clients::RequestMaker maker(seed, scratch, play);
  HANDLE h = OpenDevice(true);
  if (h == INVALID_HANDLE_VALUE) return 1;
  std::vector<std::vector<uint8_t>> buffers(8);
  std::vector<OVERLAPPED> records(8);
  for (size_t i = 0; i < records.size(); ++i) {
    random_clients::Request r = maker.queued();
    buffers[i] = r.input;
    buffers[i].resize(std::max<size_t>(r.input.size(), r.outLength));
    DWORD n = 0;
    DeviceIoControl(h, r.code, buffers[i].data(), DWORD(r.input.size()), buffers[i].data(), r.outLength, &n,
                    &records[i]);
  }
  std::printf("sent\n");
  std::fflush(stdout);
  for (;;) pause();
}

void RunVictims(uint64_t seed, std::atomic<bool>& done, Totals& totals) {
  std::mt19937_64 rng(seed ^ 0x5eed);
  while (!done) {
    bench::ChildProcess child;
    if (!child.start({"--victim", std::to_string(rng())})) continue;
    child.line();  // its requests are in the host's socket
    std::this_thread::sleep_for(std::chrono::milliseconds(5 + rng() % 200));
    kill(child.pid, SIGKILL);
    child.wait();
    ++totals.victims;
  }
}

// Channels not idle once every client has gone: their states.
std::string BusyChannels() {
  HANDLE h = OpenDevice(false);
  if (h == INVALID_HANDLE_VALUE) return "the device does not open";
  std::string busy;
  for (uint16_t ch = 0; ch < 9; ++ch) {
    KLDSP_CHANSTAT_REQUEST r{};
    r.channel = ch;
    DWORD n = 0;
    if (!DeviceIoControl(h, IOCTL_KLDSP_L_CHANSTAT, &r, sizeof r, &r, sizeof r, &n, nullptr)) {
      busy += " " + std::to_string(ch) + " (no status)";
    } else if (r.status.state != CHST_IDLE) {
      busy += " " + std::to_string(ch) + " (state " + std::to_string(r.status.state) + ")";
    }
  }
  CloseHandle(h);
  return busy;
}

// The host process still runs (a host that died may wait to be reaped by
// whoever started it).
bool HostAlive(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const size_t close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z' && text[close + 2] != 'X';
}

void PrintUse(const char* when, const kl::testing::ProcessUse& u) {
  std::printf("host %s: %d threads (%d of them started on first need), %d descriptors, %ld kB resident\n", when,
              u.threads, u.onDemandThreads, u.descriptors, u.rssKb);
}

}  // namespace

int main(int argc, char** argv) {
  uint64_t requests = 1000000, seed = uint64_t(time(nullptr));
  int clients = 16;
  bool victim = false, abandon = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool more = i + 1 < argc;
    if (a == "--requests" && more)
      requests = std::strtoull(argv[++i], nullptr, 10);
    else if (a == "--clients" && more)
      clients = std::max(1, std::atoi(argv[++i]));
    else if (a == "--seed" && more)
      seed = std::strtoull(argv[++i], nullptr, 10);
    else if (a == "--abandon")
      abandon = true;
    else if (a == "--victim" && more) {
      victim = true;
      seed = std::strtoull(argv[++i], nullptr, 10);
    } else {
      std::fprintf(stderr, "usage: bench-random-clients [--requests N] [--clients C] [--seed S] [--abandon]\n");
      return 2;
    }
  }
  signal(SIGPIPE, SIG_IGN);
  setvbuf(stdout, nullptr, _IOLBF, 0);
  if (victim) {
    const std::string root = std::getenv("KL_ROOT") ? std::getenv("KL_ROOT") : "/tmp";
    return Victim(seed, root + "/scratch", root + "/scratch/play.raw");
  }

  bench::PrivateRoot root("bench-random-clients");
  if (!root.made() || !root.install("")) return 1;
  const std::string scratch = root.path() + "/scratch";
  const std::string play = scratch + "/play.raw";
  if (bench::run("mkdir -p " + scratch) != 0) return 1;
  std::ofstream(play, std::ios::binary) << std::string(16000, '\xFF');  // 2 s of mu-law silence
  std::string error;
  if (!bench::startService(kService, error)) {
    std::fprintf(stderr, "bench-random-clients: %s\n", error.c_str());
    return 1;
  }
  const int pid = bench::servicePid(kService);
  // The host's threads that start on first use start now: a status and a
  // stop of every channel.
  {
    HANDLE h = OpenDevice(false);
    for (uint16_t ch = 0; ch < 9; ++ch) {
      KLDSP_CHANSTAT_REQUEST status{};
      status.channel = ch;
      KLDSP_CHANNEL_REQUEST stop{ch};
      DWORD n = 0;
      DeviceIoControl(h, IOCTL_KLDSP_L_CHANSTAT, &status, sizeof status, &status, sizeof status, &n, nullptr);
      DeviceIoControl(h, IOCTL_KLDSP_L_STOP, &stop, sizeof stop, &stop, sizeof stop, &n, nullptr);
    }
    CloseHandle(h);
  }
  // Once the warm-up's connection has gone: two readings alike.
  auto before = kl::testing::processUse(pid);
  for (int i = 0; i < 50; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto now = kl::testing::processUse(pid);
    const bool same = now.clientThreads() == before.clientThreads() && now.descriptors == before.descriptors;
    before = now;
    if (same) break;
  }
  std::printf("bench-random-clients: %llu requests from %d clients, seed %llu%s\n", (unsigned long long)requests,
              clients, (unsigned long long)seed, abandon ? ", requests abandoned, never stopped" : "");
  PrintUse("before", before);

  Totals totals;
  std::atomic<bool> hostGone{false}, done{false};
  std::vector<Client> pool(static_cast<size_t>(clients));
  const auto start = Clock::now();
  for (int i = 0; i < clients; ++i)
    pool[size_t(i)].thread = std::thread(RunClient, i, seed, requests, abandon, scratch, play,
                                         std::ref(pool[size_t(i)]), std::ref(totals), std::ref(hostGone));
  std::thread victims(RunVictims, seed, std::ref(done), std::ref(totals));

  // Watches for unanswered requests and for the host's end, and tells the progress.
  std::thread watch([&] {
    auto lastReport = Clock::now();
    while (!done) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      const int64_t now = Now();
      for (Client& c : pool) {
        const int64_t since = c.since;
        if (since != 0 && std::chrono::nanoseconds(now - since) > kUnanswered && !c.counted.exchange(true)) {
          ++totals.unanswered;
          std::lock_guard guard(totals.lock);
          ++totals.unansweredByKind[c.kind];
        }
      }
      if (!HostAlive(pid)) hostGone = true;
      if (Clock::now() - lastReport > std::chrono::seconds(30)) {
        lastReport = Clock::now();
        const auto u = kl::testing::processUse(pid);
        std::printf("  %llu sent, %d host threads, %d descriptors, %ld kB\n", (unsigned long long)totals.sent.load(),
                    u.threads, u.descriptors, u.rssKb);
        std::fflush(stdout);
      }
    }
  });
  // The requests still waiting when the clients have sent their share end
  // as an application ends them: by stopping the channels (unless they are
  // abandoned).
  std::atomic<bool> clientsDone{false};
  std::thread stopper([&] {
    HANDLE h = OpenDevice(false);
    while (!clientsDone) {
      if (totals.sent >= requests && !abandon) {
        for (uint16_t ch = 0; ch < 9; ++ch) {
          KLDSP_STOPCH_REQUEST r{ch, KLDSP_STOPCH_CANCEL};
          DWORD n = 0;
          DeviceIoControl(h, IOCTL_KLDSP_L_STOPCH, &r, sizeof r, &r, sizeof r, &n, nullptr);
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    CloseHandle(h);
  });
  for (Client& c : pool) c.thread.join();
  clientsDone = true;
  stopper.join();
  done = true;
  victims.join();
  watch.join();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();

  const bool alive = HostAlive(pid) && totals.brokenPipe == 0;
  // Every client has gone: the host lets go of what they held.
  auto after = kl::testing::processUse(pid);
  std::string busy;
  const auto settleEnd = Clock::now() + kSettle;
  while (alive) {
    after = kl::testing::processUse(pid);
    busy = BusyChannels();
    after = kl::testing::processUse(pid);
    if ((busy.empty() && after.clientThreads() <= before.clientThreads() && after.descriptors <= before.descriptors) ||
        Clock::now() > settleEnd)
      break;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }

  std::printf(
      "sent %llu requests in %.0f s (%.0f a second); answered %llu; %llu abandoned; %llu handles closed with "
      "requests outstanding; %llu client processes killed with requests waiting\n",
      (unsigned long long)std::min<uint64_t>(totals.sent.load(), requests), seconds,
      double(std::min<uint64_t>(totals.sent.load(), requests)) / seconds, (unsigned long long)totals.answered.load(),
      (unsigned long long)totals.abandoned.load(), (unsigned long long)totals.handleCloses.load(),
      (unsigned long long)totals.victims.load());
  std::printf("by kind:");
  for (const auto& [kind, count] : totals.byKind) std::printf(" %s %llu;", kind.c_str(), (unsigned long long)count);
  std::printf("\n");
  const unsigned crashes = alive ? 0u : 1u;
  std::printf("crashes: %u%s\n", crashes, alive ? "" : " (the host is gone)");
  if (!alive) {
    const std::string log = bench::serviceLog(kService);
    std::printf("host log, its end:\n%s\n", log.substr(log.size() > 4000 ? log.size() - 4000 : 0).c_str());
  }
  std::printf("unanswered: %llu", (unsigned long long)totals.unanswered.load());
  for (const auto& [kind, count] : totals.unansweredByKind)
    std::printf(" %s %llu;", kind.c_str(), (unsigned long long)count);
  std::printf("\n");
  std::printf("channels left busy:%s\n", alive ? (busy.empty() ? " none" : busy.c_str()) : " (no host)");
  PrintUse("before", before);
  if (alive) PrintUse("after", after);
  bench::stopService(kService);
  // What a sanitizer build of the host reported, to its last line.
  const std::string log = bench::serviceLog(kService);
  size_t report = std::string::npos;
  for (const char* mark : {"ERROR: ", "runtime error", "WARNING: ThreadSanitizer", "kernel check failed"})
    report = std::min(report, log.find(mark));
  const bool clean = report == std::string::npos;
  std::printf("host reports: %s\n", clean ? "none" : log.substr(report, 6000).c_str());
  const bool ok = clean && alive && totals.unanswered == 0 && busy.empty() &&
                  after.clientThreads() <= before.clientThreads() && after.descriptors <= before.descriptors;
  return ok ? 0 : 1;
}
