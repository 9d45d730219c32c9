// Round trip of a 34-byte control request with a 34-byte reply through the
// device transport (DeviceIoControl on a synchronous handle), against a bare
// Unix-socket ping-pong of the same sizes, in one run; then both with 1, 2,
// 4 and 8 client threads.
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "test_codes.h"
#include "test_host.h"
#include "win32/windows.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr size_t kSize = 34;

struct Stats {
  double medianUs = 0;
  double p99Us = 0;
  double ratePerSecond = 0;
};

Stats summarize(std::vector<double>& samples, double seconds) {
  Stats s;
  if (samples.empty()) return s;
  std::sort(samples.begin(), samples.end());
  s.medianUs = samples[samples.size() / 2];
  s.p99Us = samples[std::min(samples.size() - 1, samples.size() * 99 / 100)];
  s.ratePerSecond = double(samples.size()) / seconds;
  return s;
}

bool fullRead(int fd, void* data, size_t size) {
  auto* p = static_cast<char*>(data);
  while (size) {
    ssize_t n = read(fd, p, size);
    if (n <= 0) return false;
    p += n;
    size -= size_t(n);
  }
  return true;
}

bool fullWrite(int fd, const void* data, size_t size) {
  const auto* p = static_cast<const char*>(data);
  while (size) {
    ssize_t n = write(fd, p, size);
    if (n <= 0) return false;
    p += n;
    size -= size_t(n);
  }
  return true;
}

// `threads` clients, each with its own Unix stream socket and echo server thread.
Stats bareSocket(int threads, int perThread) {
  std::vector<std::vector<double>> samples(static_cast<size_t>(threads));
  std::vector<std::thread> servers, clients;
  std::vector<int> clientFds;
  for (int t = 0; t < threads; ++t) {
    int pair[2];
    socketpair(AF_UNIX, SOCK_STREAM, 0, pair);
    clientFds.push_back(pair[0]);
    servers.emplace_back([fd = pair[1]] {
      char buffer[kSize];
      while (fullRead(fd, buffer, kSize) && fullWrite(fd, buffer, kSize)) {
      }
      close(fd);
    });
  }
  auto start = Clock::now();
  for (int t = 0; t < threads; ++t)
    clients.emplace_back([&, t] {
      char out[kSize] = {1}, in[kSize];
      std::vector<double> mine;  // the thread's own, so threads share no cache line while timing
      mine.reserve(size_t(perThread));
      for (int i = 0; i < perThread; ++i) {
        auto a = Clock::now();
        fullWrite(clientFds[size_t(t)], out, kSize);
        fullRead(clientFds[size_t(t)], in, kSize);
        mine.push_back(std::chrono::duration<double, std::micro>(Clock::now() - a).count());
      }
      samples[size_t(t)] = std::move(mine);
    });
  for (auto& c : clients) c.join();
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  for (int fd : clientFds) shutdown(fd, SHUT_WR);
  for (auto& s : servers) s.join();
  for (int fd : clientFds) close(fd);
  std::vector<double> all;
  for (auto& s : samples) all.insert(all.end(), s.begin(), s.end());
  return summarize(all, seconds);
}

// `threads` clients sharing one synchronous device handle.
Stats transport(HANDLE device, int threads, int perThread) {
  std::vector<std::vector<double>> samples(static_cast<size_t>(threads));
  std::vector<std::thread> clients;
  auto start = Clock::now();
  for (int t = 0; t < threads; ++t)
    clients.emplace_back([&, t] {
      char out[kSize] = {1}, in[kSize];
      DWORD n = 0;
      std::vector<double> mine;
      mine.reserve(size_t(perThread));
      for (int i = 0; i < perThread; ++i) {
        auto a = Clock::now();
        if (!DeviceIoControl(device, kltest::kEcho, out, kSize, in, kSize, &n, nullptr) || n != kSize) {
          std::fprintf(stderr, "bench-transport: request failed (%lu)\n", static_cast<unsigned long>(GetLastError()));
          std::exit(1);
        }
        mine.push_back(std::chrono::duration<double, std::micro>(Clock::now() - a).count());
      }
      samples[size_t(t)] = std::move(mine);
    });
  for (auto& c : clients) c.join();
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::vector<double> all;
  for (auto& s : samples) all.insert(all.end(), s.begin(), s.end());
  return summarize(all, seconds);
}

void print(const char* what, int threads, const Stats& s) {
  std::printf("%-10s %d thread%s: median %7.2f us  p99 %7.2f us  %9.0f requests/s\n", what, threads,
              threads == 1 ? " " : "s", s.medianUs, s.p99Us, s.ratePerSecond);
}

}  // namespace

int main(int argc, char** argv) {
  const int requests = argc > 1 ? std::max(1000, std::atoi(argv[1])) : 60000;
  std::string root;
  if (!std::getenv("KL_ROOT")) {
    char dir[] = "/tmp/klbench.XXXXXX";
    if (!mkdtemp(dir)) return 1;
    root = dir;
    setenv("KL_ROOT", dir, 1);
  }
  kltest::InProcessHost host;
  if (!host.start()) {
    std::fprintf(stderr, "bench-transport: the test driver did not start\n");
    return 1;
  }
  HANDLE device = CreateFileA("\\\\.\\KlTest0", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (device == INVALID_HANDLE_VALUE) {
    std::fprintf(stderr, "bench-transport: cannot open the test device (%lu)\n",
                 static_cast<unsigned long>(GetLastError()));
    return 1;
  }
  std::printf("%zu-byte request, %zu-byte reply, %d requests per thread and configuration\n", kSize, kSize, requests);
  transport(device, 1, requests / 10);  // warm up both paths
  bareSocket(1, requests / 10);

  // Each configuration runs in rounds, the two kinds alternating, so that a
  // burst of other load on the machine hits both alike: latencies take the
  // rounds' medians, rates take the middle round (a burst of wake-up delays
  // in one short round moves neither).
  constexpr int kRounds = 5;
  Stats bare1, bare4, transport1, transport4;
  for (int threads : {1, 2, 4, 8}) {
    Stats b, t;
    std::vector<double> bMedians, tMedians, bP99, tP99, bRates, tRates;
    for (int round = 0; round < kRounds; ++round) {
      Stats rb = bareSocket(threads, requests / kRounds);
      Stats rt = transport(device, threads, requests / kRounds);
      bMedians.push_back(rb.medianUs);
      tMedians.push_back(rt.medianUs);
      bP99.push_back(rb.p99Us);
      tP99.push_back(rt.p99Us);
      bRates.push_back(rb.ratePerSecond);
      tRates.push_back(rt.ratePerSecond);
    }
    auto middle = [](std::vector<double> v) {
      std::sort(v.begin(), v.end());
      return v[v.size() / 2];
    };
    b.medianUs = middle(bMedians);
    t.medianUs = middle(tMedians);
    b.p99Us = middle(bP99);
    t.p99Us = middle(tP99);
    b.ratePerSecond = middle(bRates);
    t.ratePerSecond = middle(tRates);
    print("socket", threads, b);
    print("transport", threads, t);
    if (threads == 1) {
      bare1 = b;
      transport1 = t;
    }
    if (threads == 4) {
      bare4 = b;
      transport4 = t;
    }
  }
  std::printf("single thread: median ratio %.2f, p99 ratio %.2f\n", transport1.medianUs / bare1.medianUs,
              transport1.p99Us / bare1.p99Us);
  std::printf("4-thread scaling of the bare socket: %.2f\n", bare4.ratePerSecond / bare1.ratePerSecond);
  CloseHandle(device);
  host.stop();
  if (!root.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
  }
  std::printf("round-trip ratio: %.2f; 4-thread scaling: %.2f\n", transport1.medianUs / bare1.medianUs,
              transport4.ratePerSecond / transport1.ratePerSecond);
  return 0;
}
