// Careless or hostile local clients against the ZRPCI service's device
// transport, one attack to a fresh start of the service in a private root.
// For each it prints what the host held (resident memory, descriptors,
// threads) and what other clients got (answers, refusals, times):
//   descriptors  clients pass descriptors with a request and close without
//                reading their answers, while other clients are served
//   frames       connections send nearly whole frames of 16 MB
//   cancels      cancels of distinct client threads on an overlapped
//                connection whose lanes are held in dispatches
//   requests     250 connections of one process each queue as many small
//                requests as a connection may
//   claims       one process holds requests of 16 MB output capacity, or of
//   inputs       16 MB input, while another process calls
//   pool         one process holds dispatches that wait on 4 overlapped
//                handles x 16 client threads, while another process calls
//   bench-hostile-clients [--attack NAME]... [--connections N] [--cancels N]
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <kldsp/kldsp.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench_root.h"
#include "kl/process_use.h"
#include "raw_peer.h"
#include "win32/windows.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
constexpr const char* kService = "ZRPCI";
constexpr const char* kDevice = "ZRPCI0";
constexpr uint32_t kInsufficientResources = 0xC000009A;
constexpr uint16_t kChannels = 8;
// The channels an attack's waiting requests take: the last stays free for
// another process's digit collection.
constexpr uint16_t kHeldChannels = kChannels - 1;

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

long RssMb(int pid) { return kl::testing::processUse(pid).rssKb / 1024; }

// The host's resident memory once it has stopped changing (or after `most`).
long SettledRssMb(int pid, std::chrono::milliseconds most = 5s) {
  const auto until = Clock::now() + most;
  long last = RssMb(pid);
  while (Clock::now() < until) {
    std::this_thread::sleep_for(250ms);
    const long now = RssMb(pid);
    if (now == last) break;
    last = now;
  }
  return last;
}

std::string FdTarget(int pid, int fd) {
  char target[512];
  const std::string link = "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd);
  const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
  if (n <= 0) return "(closed)";
  return std::string(target, size_t(n));
}

std::vector<uint8_t> TermRequest(uint16_t channel, uint16_t seconds, size_t size = sizeof(KLDSP_TERM_REQUEST)) {
  KLDSP_TERM_REQUEST r{};
  r.channel = channel;
  r.term.MaxTime = seconds;
  std::vector<uint8_t> b(std::max(size, sizeof r), 0);
  std::memcpy(b.data(), &r, sizeof r);
  return b;
}

std::vector<uint8_t> EndlessStreamRead(uint16_t channel) {
  KLDSP_STREAM_REQUEST r{};
  r.channel = channel;
  r.length = 1;
  r.operand1 = 0xFFFFFFFF;
  std::vector<uint8_t> b(sizeof r);
  std::memcpy(b.data(), &r, sizeof r);
  return b;
}

// A status request on a raw connection of its own, answered within `within`.
bool StatusAnswered(bench::RawPeer& peer, uint32_t id, std::chrono::milliseconds within) {
  KLDSP_CHANSTAT_REQUEST r{};
  if (!peer.request(id, IOCTL_KLDSP_L_CHANSTAT, &r, sizeof r, sizeof r)) return false;
  kl::wire::FrameHeader answer;
  while (peer.next(answer, within))
    if (answer.type == kl::wire::kReply && answer.requestId == id) return answer.code == 0;
  return false;
}

// A request through DeviceIoControl, synchronous or overlapped (waited for):
// its error (0 for success) and how long it took, and for an overlapped one
// how long DeviceIoControl took to return.
struct Call {
  DWORD error = 0;
  double seconds = 0;
  double returned = 0;
};
Call CallDevice(HANDLE h, bool overlapped, DWORD code, std::vector<uint8_t> block) {
  Call c;
  OVERLAPPED ov{};
  ov.hEvent = overlapped ? CreateEventA(nullptr, TRUE, FALSE, nullptr) : nullptr;
  const auto start = Clock::now();
  DWORD n = 0;
  BOOL ok = DeviceIoControl(h, code, block.data(), DWORD(block.size()), block.data(), DWORD(block.size()), &n,
                            overlapped ? &ov : nullptr);
  c.returned = Seconds(start);
  if (!ok && overlapped && GetLastError() == ERROR_IO_PENDING) ok = GetOverlappedResult(h, &ov, &n, TRUE);
  c.error = ok ? 0 : GetLastError();
  c.seconds = Seconds(start);
  if (ov.hEvent) CloseHandle(ov.hEvent);
  return c;
}

HANDLE OpenDevice(bool overlapped) {
  return CreateFileA("\\\\.\\ZRPCI0", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                     OPEN_EXISTING, overlapped ? FILE_FLAG_OVERLAPPED : 0, nullptr);
}

// Another process's calls while an attack holds: sync and overlapped status
// requests and, unless the channels are taken, an overlapped digit
// collection limited to 1 s.
void OtherProcessCalls(const char* what, bool digits) {
  HANDLE sync = OpenDevice(false), overlapped = OpenDevice(true);
  if (sync == INVALID_HANDLE_VALUE || overlapped == INVALID_HANDLE_VALUE) {
    std::printf("  %s: another process cannot open the device (error %lu)\n", what, (unsigned long)GetLastError());
    return;
  }
  int failed[2] = {0, 0};
  double slowest[2] = {0, 0};
  constexpr int kCalls = 100;
  for (int i = 0; i < kCalls; ++i) {
    for (int o = 0; o < 2; ++o) {
      KLDSP_CHANSTAT_REQUEST r{};
      r.channel = uint16_t(i % kChannels);
      std::vector<uint8_t> b(sizeof r);
      std::memcpy(b.data(), &r, sizeof r);
      const Call c = CallDevice(o ? overlapped : sync, o == 1, IOCTL_KLDSP_L_CHANSTAT, b);
      failed[o] += c.error != 0;
      slowest[o] = std::max(slowest[o], c.seconds);
    }
  }
  std::printf("  %s: another process's status requests failed sync %d/%d, overlapped %d/%d (slowest %.3f s, %.3f s)",
              what, failed[0], kCalls, failed[1], kCalls, slowest[0], slowest[1]);
  if (digits) {
    const Call c = CallDevice(overlapped, true, IOCTL_KLDSP_L_GET_DIGITS, TermRequest(7, 1, 130));
    std::printf("; an overlapped digit collection returned in %.3f s, ended in %.2f s with error %lu", c.returned,
                c.seconds, (unsigned long)c.error);
  }
  std::printf("\n");
  CloseHandle(sync);
  CloseHandle(overlapped);
}

struct Service {
  int pid = 0;
  bool start() {
    std::string error;
    if (!bench::startService(kService, error)) {
      std::fprintf(stderr, "bench-hostile-clients: %s\n", error.c_str());
      return false;
    }
    pid = bench::servicePid(kService);
    // The threads a host starts on first use start now.
    HANDLE h = OpenDevice(false);
    for (uint16_t ch = 0; ch <= kChannels; ++ch) {
      KLDSP_CHANSTAT_REQUEST status{};
      status.channel = ch;
      DWORD n = 0;
      DeviceIoControl(h, IOCTL_KLDSP_L_CHANSTAT, &status, sizeof status, &status, sizeof status, &n, nullptr);
    }
    CloseHandle(h);
    return pid > 0;
  }
  void stop() {
    const auto start = Clock::now();
    bench::stopService(kService);
    std::printf("  the service stopped in %.2f s\n", Seconds(start));
  }
};

// Another process's calls (OtherProcessCalls, without the digits) in a
// child of this program, given 30 s before it is killed; its lines.
std::string CallsFromAnotherProcess() {
  bench::ChildProcess child;
  if (!child.start({"--calls"})) return "  another process does not start\n";
  std::atomic<bool> ended{false};
  std::string said;
  std::thread reader([&] {
    for (std::string line; !(line = child.line()).empty();) said += line + "\n";
    ended = true;
  });
  const auto start = Clock::now();
  while (!ended && Clock::now() - start < 30s) std::this_thread::sleep_for(10ms);
  const bool inTime = ended;
  if (!inTime) kill(child.pid, SIGKILL);
  reader.join();
  child.wait();
  return inTime ? said : said + "  another process's calls had not ended after 30 s\n";
}

// A child process of this program holding requests until it is killed.
struct Holder {
  bench::ChildProcess child;
  bool start(const std::string& what) { return child.start({"--hold", what}) && child.line() == "held"; }
  ~Holder() {
    if (child.pid > 0) kill(child.pid, SIGKILL);
    child.wait();
  }
};

// ---- the attacks -------------------------------------------------------

void Descriptors(Service& s, int attackers) {
  const int pid = s.pid;
  std::string before[3];
  for (int fd = 0; fd < 3; ++fd) before[fd] = FdTarget(pid, fd);
  const auto useBefore = kl::testing::processUse(pid);
  constexpr int kVictims = 32;
  std::vector<std::unique_ptr<bench::RawPeer>> victims;
  for (int i = 0; i < kVictims; ++i) {
    victims.push_back(std::make_unique<bench::RawPeer>());
    if (!victims.back()->open(kDevice, false)) {
      std::printf("  a victim does not open\n");
      return;
    }
  }
  // Meanwhile other clients come and go, each with one request.
  std::atomic<bool> attacking{true};
  std::atomic<int> churned{0}, churnLost{0};
  std::thread churn([&] {
    while (attacking) {
      bench::RawPeer p;
      if (!p.open(kDevice, false) || !StatusAnswered(p, 7, 2s)) ++churnLost;
      ++churned;
    }
  });
  int passed[kl::wire::kMaxDescriptors];
  for (int& fd : passed) fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  const auto start = Clock::now();
  int pendingSeen = 0;
  for (int i = 0; i < attackers; ++i) {
    bench::RawPeer a;
    if (!a.open(kDevice, true)) continue;
    std::vector<uint8_t> digits = TermRequest(uint16_t(i % kChannels), 0);
    a.request(2, IOCTL_KLDSP_L_GET_DIGITS, digits.data(), digits.size(), 32, 1, passed, kl::wire::kMaxDescriptors);
    pendingSeen += a.arrived(2s);  // its pending notice is in, unread
    a.close();
  }
  const double took = Seconds(start);
  attacking = false;
  churn.join();
  int answered = 0;
  for (int i = 0; i < kVictims; ++i) answered += StatusAnswered(*victims[i], uint32_t(100 + i), 2s);
  victims.clear();
  for (int fd : passed) close(fd);
  std::this_thread::sleep_for(1s);
  bool kept = true;
  for (int fd = 0; fd < 3; ++fd) kept = kept && FdTarget(pid, fd) == before[fd];
  const auto useAfter = kl::testing::processUse(pid);
  std::printf(
      "descriptors: %d clients passed %u descriptors each with a request and closed unread (%d had its pending "
      "notice) in %.2f s; victims answered %d/%d, clients coming and going unanswered %d/%d; host fds 0-2 kept: %s "
      "(%s, %s, %s); host descriptors %d before, %d after\n",
      attackers, kl::wire::kMaxDescriptors, pendingSeen, took, answered, kVictims, churnLost.load(), churned.load(),
      kept ? "yes" : "no", FdTarget(pid, 0).c_str(), FdTarget(pid, 1).c_str(), FdTarget(pid, 2).c_str(),
      useBefore.descriptors, useAfter.descriptors);
}

// Sends all of `size` bytes; false when the host cut the connection.
bool SendAll(int fd, const void* data, size_t size) {
  const auto* p = static_cast<const uint8_t*>(data);
  for (size_t at = 0; at < size;) {
    const ssize_t n = send(fd, p + at, size - at, MSG_NOSIGNAL);
    if (n <= 0) return false;
    at += size_t(n);
  }
  return true;
}

void Frames(Service& s, int connections) {
  const int pid = s.pid;
  const long before = RssMb(pid);
  constexpr size_t kPayload = kl::wire::kMaxPayload;
  const std::vector<uint8_t> bytes(kPayload - 1, 0x5A);
  std::vector<std::unique_ptr<bench::RawPeer>> peers;
  const auto start = Clock::now();
  long peak = before;
  int cut = 0;
  for (int i = 0; i < connections; ++i) {
    auto p = std::make_unique<bench::RawPeer>();
    if (!p->open(kDevice, false)) {
      std::printf("  connection %d does not open\n", i);
      break;
    }
    kl::wire::FrameHeader h;
    h.type = kl::wire::kIoctl;
    h.length = uint32_t(kl::wire::kHeaderSize + kPayload);
    h.requestId = 1;
    h.code = IOCTL_KLDSP_L_CHANSTAT;
    h.arg1 = 1;
    // The header, and all of the payload but its last byte.
    cut += !SendAll(p->fd(), &h, sizeof h) || !SendAll(p->fd(), bytes.data(), bytes.size());
    peers.push_back(std::move(p));
    peak = std::max(peak, RssMb(pid));
  }
  const double took = Seconds(start);
  peak = std::max(peak, SettledRssMb(pid));
  const std::string others = CallsFromAnotherProcess();
  peers.clear();
  std::printf(
      "frames: %d connections sent a 16 MB frame but its last byte in %.2f s (%d cut off); host resident %ld MB "
      "before, %ld MB with them, %ld MB after they closed\n%s",
      connections, took, cut, before, peak, SettledRssMb(pid, 10s), others.c_str());
}

void Cancels(Service& s, uint32_t cancels) {
  const int pid = s.pid;
  const long before = RssMb(pid);
  bench::RawPeer peer;
  if (!peer.open(kDevice, true)) {
    std::printf("  the connection does not open\n");
    return;
  }
  // Its 16 client threads' requests wait in their dispatches.
  for (uint32_t lane = 1; lane <= 16; ++lane) {
    const auto read = EndlessStreamRead(uint16_t(lane % kChannels));
    peer.request(lane, IOCTL_KLDSP_L_STREAM_IN, read.data(), read.size(), 1600, lane);
  }
  std::this_thread::sleep_for(1s);
  std::atomic<uint32_t> refused{0}, done{0}, other{0};
  std::atomic<bool> reading{true};
  std::atomic<double> lastRefusal{0};
  const auto start = Clock::now();
  std::thread reader([&] {
    kl::wire::FrameHeader answer;
    while (reading) {
      if (!peer.next(answer, 200ms)) continue;
      if (answer.type != kl::wire::kReply) continue;
      if (answer.code == kInsufficientResources) {
        ++refused;
        lastRefusal = Seconds(start);
      } else if (answer.requestId >= 1000)
        ++done;
      else
        ++other;
    }
  });
  std::vector<kl::wire::FrameHeader> frames(cancels);
  for (uint32_t i = 0; i < cancels; ++i) {
    frames[i].type = kl::wire::kCancel;
    frames[i].requestId = 1000 + i;
    frames[i].arg1 = 1000 + i;  // a client thread of its own
  }
  const bool sent = SendAll(peer.fd(), frames.data(), frames.size() * sizeof frames[0]);
  const double sending = Seconds(start);
  frames = {};
  long peak = SettledRssMb(pid);
  // The answers that come within 5 s of the last cancel sent.
  const auto answersBy = Clock::now() + 5s;
  while (Clock::now() < answersBy && refused + done < cancels) std::this_thread::sleep_for(10ms);
  peak = std::max(peak, RssMb(pid));
  const std::string others = CallsFromAnotherProcess();
  reading = false;
  reader.join();
  peer.close();
  const long after = SettledRssMb(pid, 10s);
  std::printf(
      "cancels: %u cancels of distinct client threads behind 16 waiting dispatches sent in %.2f s%s; %u refused "
      "(the last at %.2f s), %u answered; host resident %ld MB before, %ld MB with them, %ld MB after the close\n%s",
      cancels, sending, sent ? "" : " (cut off)", refused.load(), lastRefusal.load(), done.load(), before, peak, after,
      others.c_str());
}

void Requests(Service& s, int connections) {
  const int pid = s.pid;
  const long before = RssMb(pid);
  std::vector<std::unique_ptr<bench::RawPeer>> peers;
  uint64_t pending = 0, refused = 0, otherwise = 0, unanswered = 0, cut = 0;
  const auto start = Clock::now();
  for (int c = 0; c < connections; ++c) {
    peers.push_back(std::make_unique<bench::RawPeer>());
    bench::RawPeer& p = *peers.back();
    if (!p.open(kDevice, true)) {
      std::printf("  connection %d does not open\n", c);
      break;
    }
    const auto digits = TermRequest(uint16_t(c % kHeldChannels), 0);
    for (uint32_t i = 0; i < 1024; ++i) p.request(10 + i, IOCTL_KLDSP_L_GET_DIGITS, digits.data(), digits.size(), 32);
    kl::wire::FrameHeader answer;
    uint32_t got = 0;
    for (; got < 1024 && p.next(answer, 10s); ++got) {
      if (answer.type == kl::wire::kPending) {
        ++pending;
      } else if (answer.code == kInsufficientResources) {
        ++refused;
      } else {
        ++otherwise;
      }
    }
    unanswered += 1024 - got;
    cut += got < 1024;  // the host cut it off: it left answers unread past what it may hold
  }
  const double took = Seconds(start);
  const long held = SettledRssMb(pid);
  std::printf(
      "requests: %d connections of one process queued 1024 small digit collections each in %.2f s: %llu pending, "
      "%llu refused, %llu answered otherwise, %llu unanswered on %llu connections cut off; host resident %ld MB "
      "before, %ld MB with them (%.0f "
      "bytes a request)\n",
      connections, took, (unsigned long long)pending, (unsigned long long)refused, (unsigned long long)otherwise,
      (unsigned long long)unanswered, (unsigned long long)cut, before, held,
      pending ? double(held - before) * 1048576.0 / double(pending) : 0.0);
  std::printf("%s", CallsFromAnotherProcess().c_str());
}

void Holding(Service& s, const std::string& what) {
  const int pid = s.pid;
  const long before = RssMb(pid);
  Holder holder;
  if (!holder.start(what)) {
    std::printf("  the holder did not start\n");
    return;
  }
  const std::string taken = holder.child.line();
  // Until the host has started what it starts for them.
  for (int last = -1, now = 0; (now = kl::testing::processUse(pid).threads) != last;) {
    last = now;
    std::this_thread::sleep_for(500ms);
  }
  std::printf("%s: one process: %s; host resident %ld MB before, %ld MB while it holds; %d host threads\n",
              what.c_str(), taken.c_str(), before, SettledRssMb(pid), kl::testing::processUse(pid).threads);
  // The calls get 30 s while the holder holds; then it is killed, and they
  // go on for as long as they take.
  std::atomic<bool> ended{false};
  const auto start = Clock::now();
  std::thread calls([&] {
    OtherProcessCalls("meanwhile", true);
    ended = true;
  });
  while (!ended && Clock::now() - start < 30s) std::this_thread::sleep_for(10ms);
  if (!ended) {
    std::printf("  the calls had not ended after 30 s: the holder is killed\n");
    kill(holder.child.pid, SIGKILL);
  }
  calls.join();
}

// ---- the holders (child processes) ----------------------------------------

int Hold(const std::string& what) {
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  std::vector<std::unique_ptr<bench::RawPeer>> peers;
  int pending = 0, refused = 0, sent = 0;
  auto count = [&](bench::RawPeer& p, int n) {
    kl::wire::FrameHeader answer;
    for (int got = 0; got < n && p.next(answer, 5s);) {
      if (answer.type == kl::wire::kPending) {
        ++pending;
        ++got;
      } else if (answer.type == kl::wire::kReply) {
        refused += answer.code == kInsufficientResources;
        ++got;
      }
    }
  };
  for (int h = 0; h < 4; ++h) {
    peers.push_back(std::make_unique<bench::RawPeer>());
    if (!peers.back()->open(kDevice, true)) return 1;
    bench::RawPeer& p = *peers.back();
    if (what == "pool") {
      for (uint32_t lane = 1; lane <= 16; ++lane) {
        const auto read = EndlessStreamRead(uint16_t((h * 16 + lane) % kHeldChannels));
        p.request(lane, IOCTL_KLDSP_L_STREAM_IN, read.data(), read.size(), 1600, lane);
        ++sent;
      }
      continue;
    }
    for (int i = 0; i < 4; ++i) {
      const bool claim = what == "claims";
      const auto digits = TermRequest(uint16_t((h * 4 + i) % kHeldChannels), 0, claim ? 98 : kl::wire::kMaxPayload);
      p.request(uint32_t(10 + i), IOCTL_KLDSP_L_GET_DIGITS, digits.data(), digits.size(),
                claim ? kl::wire::kMaxPayload : 32);
      ++sent;
    }
    count(p, 4);
  }
  std::printf("held\n");
  if (what == "pool")
    std::printf("%d endless stream reads sent\n", sent);
  else
    std::printf("%d digit collections of 16 MB %s sent, %d pending, %d refused\n", sent,
                what == "claims" ? "output capacity" : "input", pending, refused);
  std::fflush(stdout);
  for (;;) pause();
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> attacks;
  int connections = 32;
  uint32_t cancels = 1000000;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool more = i + 1 < argc;
    if (a == "--hold" && more) return Hold(argv[i + 1]);
    if (a == "--calls") {
      OtherProcessCalls("meanwhile", false);
      return 0;
    }
    if (a == "--attack" && more)
      attacks.push_back(argv[++i]);
    else if (a == "--connections" && more)
      connections = std::max(1, std::atoi(argv[++i]));
    else if (a == "--cancels" && more)
      cancels = uint32_t(std::strtoul(argv[++i], nullptr, 10));
    else {
      std::fprintf(stderr,
                   "usage: bench-hostile-clients [--attack descriptors|frames|cancels|requests|claims|inputs|pool]... "
                   "[--connections N] [--cancels N]\n");
      return 2;
    }
  }
  if (attacks.empty()) attacks = {"descriptors", "frames", "cancels", "requests", "claims", "inputs", "pool"};
  signal(SIGPIPE, SIG_IGN);
  setvbuf(stdout, nullptr, _IOLBF, 0);
  bench::PrivateRoot root("bench-hostile-clients");
  if (!root.made() || !root.install("")) return 1;
  for (const std::string& attack : attacks) {
    Service s;
    if (!s.start()) return 1;
    if (attack == "descriptors")
      Descriptors(s, 200);
    else if (attack == "frames")
      Frames(s, connections);
    else if (attack == "cancels")
      Cancels(s, cancels);
    else if (attack == "requests")
      Requests(s, 250);  // nearly all the connections one process may have
    else if (attack == "claims" || attack == "inputs" || attack == "pool")
      Holding(s, attack);
    else
      std::printf("unknown attack %s\n", attack.c_str());
    s.stop();
  }
  return 0;
}
