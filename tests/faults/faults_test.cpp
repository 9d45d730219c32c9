// Fault injection against the running ZRPCI service, as an outside client
// would attack it: clients racing stops on one channel, clients killed with
// requests outstanding, waits that must end when the service stops.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "kl/device_wire.h"
#include "kl/process_use.h"
#include "kl/root.h"
#include "kl/service_state.h"
#include "kl/test_wait.h"
#include "service_world.h"

namespace {

using Clock = std::chrono::steady_clock;

using HostUse = kl::testing::ProcessUse;
HostUse UseOf(int pid) { return kl::testing::processUse(pid); }

constexpr std::chrono::seconds kDeadline{20};

// The host's resident memory for each byte it holds: a thread-sanitizer
// build keeps shadow memory beside every page written, an address-sanitizer
// build red zones beside every small block.
#if defined(__SANITIZE_THREAD__)
constexpr long kResident = 5;
#elif defined(__SANITIZE_ADDRESS__)
constexpr long kResident = 3;
#else
constexpr long kResident = 1;
#endif

// Requests of this much input: with what the host keeps beside each, four
// fill what a connection may hold (64 MB).
constexpr DWORD kLargeInput = (16u << 20) - 4096;

// The names of a process's threads, for a failure's message.
std::string ThreadNames(int pid) {
  std::string out;
  const std::string task = "/proc/" + std::to_string(pid) + "/task";
  if (DIR* d = opendir(task.c_str())) {
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] == '.') continue;
      std::string name;
      std::getline(std::ifstream(task + "/" + e->d_name + "/comm"), name);
      out += " " + name;
    }
    closedir(d);
  }
  return out;
}

std::string Hex(const std::vector<UCHAR>& bytes) {
  std::string out;
  char two[3];
  for (UCHAR b : bytes) {
    std::snprintf(two, sizeof two, "%02x", b);
    out += two;
  }
  return out;
}

template <typename Block>
std::vector<UCHAR> Bytes(const Block& b, size_t extra = 0, UCHAR fill = 0) {
  std::vector<UCHAR> out(sizeof b + extra, fill);
  std::memcpy(out.data(), &b, sizeof b);
  return out;
}

// One request of a client the test kills.
struct Sent {
  DWORD code;
  DWORD outLength;
  std::vector<UCHAR> input;
};

class Faults : public zrpci_testing::ServiceWorld {
 protected:
  static int HostPid() { return kl::svc::livePid("ZRPCI"); }

  KLDSP_STATUS_BLOCK Status(USHORT channel) {
    KLDSP_CHANSTAT_REQUEST r{};
    r.channel = channel;
    EXPECT_EQ(Call(IOCTL_KLDSP_L_CHANSTAT, r), 0u);
    return r.status;
  }
  // Waits for the channel to be idle.
  bool Idle(USHORT channel) {
    return kl::testing::waitUntil([&] { return Status(channel).state == CHST_IDLE; }, kDeadline);
  }
  // A digit collection limited to `seconds`: its status, and its time.
  DWORD CollectDigits(HANDLE h, USHORT channel, USHORT seconds, double* took = nullptr) {
    KLDSP_TERM_REQUEST r{};
    r.channel = channel;
    r.term.MaxTime = seconds;
    UCHAR b[sizeof r + 32] = {};
    std::memcpy(b, &r, sizeof r);
    const auto start = Clock::now();
    DWORD status = Call(IOCTL_KLDSP_L_GET_DIGITS, b, sizeof b, nullptr, h);
    if (took) *took = std::chrono::duration<double>(Clock::now() - start).count();
    return status;
  }
  // A call on the channel that works: an idle channel, then a limited digit
  // collection that ends by its time limit.
  void ExpectChannelWorks(USHORT channel) {
    ASSERT_TRUE(Idle(channel)) << "state " << int(Status(channel).state);
    double took = 0;
    EXPECT_EQ(CollectDigits(h_, channel, 1, &took), 0u);
    EXPECT_GT(took, 0.5);
    EXPECT_LT(took, 5.0);
    EXPECT_TRUE(Idle(channel));
  }

  // The host lets go of its clients: no more threads or descriptors than
  // `before`.
  static void ExpectHostLetGo(int pid, const HostUse& before) {
    EXPECT_TRUE(kl::testing::waitUntil(
        [&] {
          const HostUse now = UseOf(pid);
          return now.clientThreads() <= before.clientThreads() && now.descriptors <= before.descriptors;
        },
        kDeadline))
        << "threads " << UseOf(pid).clientThreads() << " (were " << before.clientThreads() << "), descriptors "
        << UseOf(pid).descriptors << " (were " << before.descriptors << "); threads now:" << ThreadNames(pid);
  }

  // A stream read on an idle channel that would wait for ever in its
  // caller's thread, on a connection of its own.
  class EndlessStreamRead {
   public:
    EndlessStreamRead(Faults* test, USHORT channel, HANDLE h)
        : thread_([=, this] {
            KLDSP_STREAM_REQUEST r{};
            r.channel = channel;
            r.length = 1;
            r.operand1 = 0xFFFFFFFF;
            std::vector<UCHAR> b = Bytes(r, 1600 - sizeof r);
            status_ = test->Call(IOCTL_KLDSP_L_STREAM_IN, b.data(), DWORD(b.size()), nullptr, h);
            answered_ = true;
          }) {}
    ~EndlessStreamRead() { thread_.join(); }
    bool answered() const { return answered_; }
    DWORD status() const { return status_; }

   private:
    std::atomic<bool> answered_{false};
    std::atomic<DWORD> status_{0};
    std::thread thread_;
  };
};

// Clients take turns collecting digits and stopping the channel under each
// other: every stop form, many rounds. The host must survive with the
// channel usable, and no request of the race may fail but by a stop.
TEST_F(Faults, ClientsRacingDigitCollectionAndStopsOnOneChannel) {
  constexpr int kClients = 8;
  constexpr int kRounds = 150;
  constexpr USHORT kChannel = 2;
  std::atomic<int> broken{0}, unexpected{0};
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&, c] {
      HANDLE h = Open(0);
      if (h == INVALID_HANDLE_VALUE) {
        ++broken;
        return;
      }
      for (int round = 0; round < kRounds; ++round) {
        DWORD status = CollectDigits(h, kChannel, 1);
        if (status == ERROR_BROKEN_PIPE)
          ++broken;
        else if (status != 0 && status != ERROR_OPERATION_ABORTED)
          ++unexpected;
        DWORD stop;
        switch ((c + round) % 4) {
          case 0: {
            KLDSP_CHANNEL_REQUEST s{kChannel};
            stop = Call(IOCTL_KLDSP_L_STOP, &s, sizeof s, nullptr, h);
            break;
          }
          default: {
            const USHORT modes[] = {0, KLDSP_STOPCH_CANCEL, KLDSP_STOPCH_ONHOOK};
            KLDSP_STOPCH_REQUEST s{kChannel, modes[(c + round) % 4 - 1]};
            stop = Call(IOCTL_KLDSP_L_STOPCH, &s, sizeof s, nullptr, h);
            break;
          }
        }
        if (stop == ERROR_BROKEN_PIPE) ++broken;
        if (broken) break;
      }
      CloseHandle(h);
    });
  }
  for (auto& t : clients) t.join();
  EXPECT_EQ(broken.load(), 0) << "the host went away";
  EXPECT_EQ(unexpected.load(), 0);
  ExpectChannelWorks(kChannel);
}

// Requests that wait, each sent by a client that is killed while it waits;
// the channel must be idle again and take the next call, and the host must
// keep no thread or descriptor of the client.
class KilledClients : public Faults {
 protected:
  static constexpr USHORT kChannel = 3;

  static std::vector<UCHAR> DigitsWithoutLimit() {
    KLDSP_TERM_REQUEST r{};
    r.channel = kChannel;
    return Bytes(r);
  }
  static std::vector<UCHAR> BufferBlock(size_t dataBytes, UCHAR fill) {
    KLDSP_BUFFER_REQUEST r{};
    r.channel = kChannel;
    r.vformat = KL_FMT_MULAW;
    r.bufLen = uint32_t(dataBytes);
    std::vector<UCHAR> b(KLDSP_BUFFER_HEADER + dataBytes, fill);
    std::memcpy(b.data(), &r, KLDSP_BUFFER_HEADER);
    return b;
  }
  static std::vector<UCHAR> StreamBlock(ULONG timeoutMs, size_t dataBytes) {
    KLDSP_STREAM_REQUEST r{};
    r.channel = kChannel;
    r.direction = dataBytes ? 1 : 2;
    r.length = 1;  // at once, with the time-out
    r.format = KL_FMT_MULAW;
    r.operand1 = timeoutMs;
    r.operand2 = ULONG(dataBytes);
    return Bytes(r, dataBytes, 0xFF);
  }

  // Kills a client while its requests wait, then checks what is left.
  void KillWhileWaiting(const std::vector<Sent>& requests, UCHAR waitingState) {
    const int pid = HostPid();
    ASSERT_GT(pid, 0);
    const HostUse before = UseOf(pid);
    kltest::ChildProcess client;
    std::vector<std::string> args{"ZRPCI0"};
    for (const Sent& s : requests) {
      char code[16];
      std::snprintf(code, sizeof code, "%08lx", static_cast<unsigned long>(s.code));
      args.insert(args.end(), {code, std::to_string(s.outLength), Hex(s.input)});
    }
    ASSERT_TRUE(client.start(KL_FAULT_CLIENT_PATH, args));
    ASSERT_EQ(client.readLine(), "sent");
    if (waitingState != CHST_IDLE) {
      ASSERT_TRUE(kl::testing::waitUntil([&] { return Status(kChannel).state == waitingState; }, kDeadline))
          << "state " << int(Status(kChannel).state);
    }
    client.kill();
    client.wait();
    ExpectHostLetGo(pid, before);
    ExpectChannelWorks(kChannel);
  }
};

TEST_F(KilledClients, DigitCollection) {
  KillWhileWaiting({{IOCTL_KLDSP_L_GET_DIGITS, 32, DigitsWithoutLimit()}}, CHST_GET_DIGITS);
}

TEST_F(KilledClients, HookChangeQueuedBehindADigitCollection) {
  KLDSP_HOOK_REQUEST hook{};
  hook.channel = kChannel;
  hook.hookState = 1;
  KillWhileWaiting({{IOCTL_KLDSP_L_GET_DIGITS, 32, DigitsWithoutLimit()}, {IOCTL_KLDSP_L_HOOK, 0, Bytes(hook)}},
                   CHST_GET_DIGITS);
}

TEST_F(KilledClients, BufferPlay) {
  KillWhileWaiting({{IOCTL_KLDSP_L_PLAY_BUF, 0, BufferBlock(40000, 0xFF)}}, CHST_PLAY_BUF);
}

TEST_F(KilledClients, BufferRecord) {
  KillWhileWaiting({{IOCTL_KLDSP_L_REC_BUF, 64000, BufferBlock(0, 0)}}, CHST_REC_BUF);
}

TEST_F(KilledClients, StreamReadWithoutTimeLimit) {
  KillWhileWaiting({{IOCTL_KLDSP_L_STREAM_IN, 1600, StreamBlock(0xFFFFFFFF, 0)}}, CHST_IDLE);
}

TEST_F(KilledClients, StreamWriteWithoutTimeLimitIntoAFullRing) {
  auto fill = StreamBlock(0, 8000);
  ASSERT_EQ(Call(IOCTL_KLDSP_L_STREAM_OUT, fill.data(), DWORD(fill.size())), 0u);
  KillWhileWaiting({{IOCTL_KLDSP_L_STREAM_OUT, 0, StreamBlock(0xFFFFFFFF, 4000)}}, CHST_IDLE);
  KLDSP_STREAM_REQUEST stop{};
  stop.channel = kChannel;
  stop.length = 1;
  EXPECT_EQ(Call(IOCTL_KLDSP_L_STREAM_STOP, stop), 0u);
}

// The service still stops within its limit, and the reader gets an answer.
TEST_F(Faults, ServiceStopsWhileAStreamReadWaitsWithoutLimit) {
  const int pid = HostPid();
  const int threads = UseOf(pid).connectionThreads;  // before the reader connects
  HANDLE h = Open(0);
  {
    EndlessStreamRead reader(this, 4, h);
    // The reader's connection has its thread once it is served.
    EXPECT_TRUE(kl::testing::waitUntil([&] { return UseOf(pid).connectionThreads > threads; }, kDeadline));
    const auto start = Clock::now();
    auto stopped = kl::test::runTool("klsc", {"stop", "ZRPCI"});
    const double took = std::chrono::duration<double>(Clock::now() - start).count();
    EXPECT_EQ(stopped.exitCode, 0) << stopped.err;
    EXPECT_LT(took, 15.0);
    EXPECT_TRUE(kl::testing::waitUntil([&] { return reader.answered(); }, kDeadline));
    EXPECT_NE(reader.status(), 0u);
  }
  CloseHandle(h);
  auto started = kl::test::runTool("klsc", {"start", "ZRPCI"});
  EXPECT_EQ(started.exitCode, 0) << started.err << " a stopped service starts again";
}

// Every stop form on the channel answers the reader and leaves the channel
// usable. The stop is sent again until the read ends: one sent before the
// read reached the channel has nothing to stop.
TEST_F(Faults, EveryChannelStopEndsAStreamReadWaitingWithoutLimit) {
  constexpr USHORT kChannel = 5;
  const struct {
    const char* name;
    DWORD code;
    USHORT mode;
  } stops[] = {
      {"STOP", IOCTL_KLDSP_L_STOP, 0},
      {"STOPCH", IOCTL_KLDSP_L_STOPCH, 0},
      {"STOPCH cancel", IOCTL_KLDSP_L_STOPCH, KLDSP_STOPCH_CANCEL},
      {"STOPCH on hook", IOCTL_KLDSP_L_STOPCH, KLDSP_STOPCH_ONHOOK},
  };
  for (const auto& stop : stops) {
    SCOPED_TRACE(stop.name);
    HANDLE h = Open(0);
    bool ended = false;
    {
      EndlessStreamRead reader(this, kChannel, h);
      ended = kl::testing::waitUntil(
          [&] {
            KLDSP_STOPCH_REQUEST s{kChannel, stop.mode};
            EXPECT_EQ(Call(stop.code, &s, stop.code == IOCTL_KLDSP_L_STOP ? sizeof(KLDSP_CHANNEL_REQUEST) : sizeof s),
                      0u);
            return kl::testing::waitUntil([&] { return reader.answered(); }, std::chrono::seconds(1));
          },
          kDeadline);
      EXPECT_TRUE(ended) << "the read still waits";
      if (!ended) kl::test::runTool("klsc", {"stop", "ZRPCI"});  // frees the reader
    }
    CloseHandle(h);
    if (!ended) return;
    ExpectChannelWorks(kChannel);
  }
}

// Many processes open the device, send a digit collection without limit and
// close at once, over and over: the closes land at every moment of the
// requests' way (queued, being taken by the channel's worker, running).
// Every channel is idle after, the host keeps no thread or descriptor of
// theirs, and the service stops as quickly as ever.
TEST_F(Faults, RequestsAbandonedAsTheyAreSentLeaveEveryChannelIdle) {
  constexpr int kProcesses = 16;
  constexpr int kAbandons = 20000;
  constexpr USHORT kChannels = 8;
  const int pid = HostPid();
  ASSERT_GT(pid, 0);
  const HostUse before = UseOf(pid);
  char code[16];
  std::snprintf(code, sizeof code, "%08lx", static_cast<unsigned long>(IOCTL_KLDSP_L_GET_DIGITS));
  const std::string digits = Hex(Bytes(KLDSP_TERM_REQUEST{}));
  std::vector<kltest::ChildProcess> clients(kProcesses);
  for (auto& client : clients) {
    ASSERT_TRUE(client.start(KL_FAULT_CLIENT_PATH, {"--abandon", "ZRPCI0", std::to_string(kAbandons / kProcesses),
                                                    std::to_string(kChannels), code, "32", digits}));
  }
  for (auto& client : clients) EXPECT_EQ(client.readLine(), "done");
  auto busy = [&] {
    std::string states;
    for (USHORT channel = 0; channel < kChannels; ++channel) {
      const UCHAR state = Status(channel).state;
      if (state != CHST_IDLE) states += " " + std::to_string(channel) + " (state " + std::to_string(state) + ")";
    }
    return states;
  };
  EXPECT_TRUE(kl::testing::waitUntil([&] { return busy().empty(); }, kDeadline)) << "busy:" << busy();
  ExpectHostLetGo(pid, before);
  const auto start = Clock::now();
  auto stopped = kl::test::runTool("klsc", {"stop", "ZRPCI"});
  const double took = std::chrono::duration<double>(Clock::now() - start).count();
  EXPECT_EQ(stopped.exitCode, 0) << stopped.err;
  EXPECT_LT(took, 0.5);
}

// A client that queues digit collections on an overlapped handle, with
// 16 MB of input each, 16 MB of output capacity or small buffers: those past
// its connection's share (bytes, then requests) are refused at once, the
// host holds no more than the share for it, the ones taken still wait, and
// another client is served. Output capacity costs what it holds, not what
// it claims.
TEST_F(Faults, RequestsPastAConnectionsShareAreRefusedAtOnce) {
  constexpr USHORT kChannel = 6;
  const struct {
    const char* name;
    DWORD input;
    DWORD output;
    int sent;
    int taken;    // the defaults' share of one connection
    long heldMb;  // at most, by the host
  } cases[] = {
      {"16 MB inputs", kLargeInput, 32, 8, 4, 64 + 32},
      {"16 MB output capacities", sizeof(KLDSP_TERM_REQUEST), 16u << 20, 8, 8, 32},
      {"small buffers", sizeof(KLDSP_TERM_REQUEST), 32, 1040, 1024, 32},
  };
  const int pid = HostPid();
  ASSERT_GT(pid, 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const HostUse before = UseOf(pid);
    HANDLE h = Open(FILE_FLAG_OVERLAPPED);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    struct Queued {
      std::vector<UCHAR> buffer;
      OVERLAPPED ov{};
      bool pending = false;
    };
    std::vector<Queued> queued(static_cast<size_t>(c.sent));
    int pending = 0, refused = 0;
    KLDSP_TERM_REQUEST r{};
    r.channel = kChannel;
    for (Queued& q : queued) {
      q.buffer.assign(std::max<size_t>(std::max(c.output, c.input), sizeof r), 0);
      std::memcpy(q.buffer.data(), &r, sizeof r);
      q.ov.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
      DWORD n = 0;
      const BOOL ok =
          DeviceIoControl(h, IOCTL_KLDSP_L_GET_DIGITS, q.buffer.data(), c.input, q.buffer.data(), c.output, &n, &q.ov);
      const DWORD error = ok ? 0 : GetLastError();
      q.pending = error == ERROR_IO_PENDING;
      if (q.pending)
        ++pending;
      else if (error == ERROR_NO_SYSTEM_RESOURCES)
        ++refused;
      else
        ADD_FAILURE() << "error " << error;
    }
    EXPECT_EQ(pending, c.taken);
    EXPECT_EQ(refused, c.sent - c.taken);
    EXPECT_LT(UseOf(pid).rssKb - before.rssKb, kResident * c.heldMb * 1024)
        << "the output claimed costs nothing until it is written";
    ExpectChannelWorks(7);
    for (const Queued& q : queued) {
      if (q.pending) {
        EXPECT_EQ(WaitForSingleObject(q.ov.hEvent, 0), DWORD(WAIT_TIMEOUT)) << "a taken request waits";
      }
    }
    KLDSP_CHANNEL_REQUEST stop{kChannel};
    EXPECT_EQ(Call(IOCTL_KLDSP_L_STOP, stop), 0u);
    for (Queued& q : queued) {
      if (q.pending) {
        EXPECT_EQ(WaitForSingleObject(q.ov.hEvent, 20000), DWORD(WAIT_OBJECT_0));
      }
      CloseHandle(q.ov.hEvent);
    }
    CloseHandle(h);
    ExpectHostLetGo(pid, before);
    EXPECT_TRUE(Idle(kChannel));
  }
}

// Another process holds requests of 16 MB each over several connections:
// of their inputs it holds no more than its share of the host's (half of
// it, 128 MB), while output capacity costs what it holds, not what it
// claims; and this process is served at once meanwhile, even with a large
// request of its own.
TEST_F(Faults, OneProcessAtItsShareOfTheHostLeavesTheOthersServed) {
  const struct {
    const char* name;
    DWORD input;
    DWORD output;
    int pending;  // of the 16 sent
    long heldMb;  // by the host, at most
  } cases[] = {
      {"16 MB inputs", kLargeInput, 32, 8, 128 + 32},
      {"16 MB output capacities", sizeof(KLDSP_TERM_REQUEST), 16u << 20, 16, 32},
  };
  const int pid = HostPid();
  ASSERT_GT(pid, 0);
  char code[16];
  std::snprintf(code, sizeof code, "%08lx", static_cast<unsigned long>(IOCTL_KLDSP_L_GET_DIGITS));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const HostUse before = UseOf(pid);
    {
      kltest::ChildProcess holder;
      KLDSP_TERM_REQUEST digits{};
      digits.channel = 6;
      ASSERT_TRUE(holder.start(KL_FAULT_CLIENT_PATH, {"--hold", "ZRPCI0", "4", "4", code, std::to_string(c.input),
                                                      std::to_string(c.output), Hex(Bytes(digits))}));
      EXPECT_EQ(holder.readLine(), "held " + std::to_string(c.pending) + " " + std::to_string(16 - c.pending));
      EXPECT_LT(UseOf(pid).rssKb - before.rssKb, kResident * c.heldMb * 1024);
      // This process: a status, a digit collection that says at once it
      // is pending, and one with 16 MB of input.
      KLDSP_CHANSTAT_REQUEST status{};
      EXPECT_EQ(Call(IOCTL_KLDSP_L_CHANSTAT, status), 0u);
      HANDLE h = Open(FILE_FLAG_OVERLAPPED);
      ASSERT_NE(h, INVALID_HANDLE_VALUE);
      std::vector<UCHAR> large(kLargeInput, 0);
      KLDSP_TERM_REQUEST limited{};
      limited.channel = 7;
      limited.term.MaxTime = 1;
      std::memcpy(large.data(), &limited, sizeof limited);
      OVERLAPPED ov{};
      ov.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
      DWORD n = 0;
      EXPECT_FALSE(DeviceIoControl(h, IOCTL_KLDSP_L_GET_DIGITS, large.data(), kLargeInput, large.data(), 32, &n, &ov));
      EXPECT_EQ(GetLastError(), DWORD(ERROR_IO_PENDING));
      EXPECT_EQ(WaitForSingleObject(ov.hEvent, 20000), DWORD(WAIT_OBJECT_0));
      CloseHandle(ov.hEvent);
      CloseHandle(h);
    }
    ExpectHostLetGo(pid, before);
    EXPECT_TRUE(Idle(6));
  }
}

// Connections that send all of a 16 MB frame but its last byte hold the
// host's memory only as far as their process's share goes (128 MB): the
// host grows by less than 192 MB with 32 of them (512 MB sent), gives the
// memory back when they close, and serves another process meanwhile.
TEST_F(Faults, NearlyWholeLargeFramesHoldNoMoreThanTheirShare) {
  constexpr int kConnections = 32;
  constexpr long kBoundMb = 192;
  const int pid = HostPid();
  ASSERT_GT(pid, 0);
  const HostUse before = UseOf(pid);
  std::vector<int> peers;
  const std::vector<uint8_t> bytes(kl::wire::kMaxPayload - 1, 0x5A);
  for (int i = 0; i < kConnections; ++i) {
    const int fd = kl::wire::connectSocket(kl::wire::deviceSocketPath("ZRPCI0"));
    ASSERT_GE(fd, 0);
    peers.push_back(fd);
    kl::wire::FrameHeader open;
    open.type = kl::wire::kOpen;
    ASSERT_TRUE(kl::wire::sendFrame(fd, open, nullptr, 0));
    kl::wire::FrameHeader frame;
    frame.type = kl::wire::kIoctl;
    frame.length = kl::wire::kHeaderSize + kl::wire::kMaxPayload;
    frame.code = IOCTL_KLDSP_L_CHANSTAT;
    ASSERT_EQ(send(fd, &frame, sizeof frame, MSG_NOSIGNAL), ssize_t(sizeof frame));
    for (size_t at = 0; at < bytes.size();) {
      const ssize_t n = send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
      ASSERT_GT(n, 0) << "connection " << i;
      at += size_t(n);
    }
  }
  EXPECT_LT(UseOf(pid).rssKb - before.rssKb, kResident * kBoundMb * 1024);
  {
    kltest::ChildProcess other;
    char code[16];
    std::snprintf(code, sizeof code, "%08lx", static_cast<unsigned long>(IOCTL_KLDSP_L_CHANSTAT));
    KLDSP_CHANSTAT_REQUEST status{};
    ASSERT_TRUE(other.start(KL_FAULT_CLIENT_PATH, {"ZRPCI0", code, std::to_string(sizeof status), Hex(Bytes(status))}));
    EXPECT_EQ(other.readLine(), "sent");
    EXPECT_EQ(other.readLine(), "answered 00000000") << "another process is served";
  }
  for (int fd : peers) close(fd);
  EXPECT_TRUE(
      kl::testing::waitUntil([&] { return UseOf(pid).rssKb - before.rssKb < kResident * 16 * 1024; }, kDeadline))
      << "the host still holds " << (UseOf(pid).rssKb - before.rssKb) / 1024 << " MB";
  ExpectHostLetGo(pid, before);
}

// Clients that pass descriptors with a request and close without reading
// their answers: the host closes only what it was passed, and once. Its own
// descriptors 0 to 2 stay what they were, other clients' connections keep
// working, and it keeps nothing of theirs.
TEST_F(Faults, ClientsThatPassDescriptorsAndCloseUnreadLeaveTheHostWhole) {
  constexpr int kClients = 50;
  constexpr int kOthers = 8;
  const int pid = HostPid();
  ASSERT_GT(pid, 0);
  auto target = [pid](int fd) {
    char path[512];
    const std::string link = "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd);
    const ssize_t n = readlink(link.c_str(), path, sizeof path - 1);
    return n > 0 ? std::string(path, size_t(n)) : std::string("(closed)");
  };
  const std::string own[3] = {target(0), target(1), target(2)};
  const HostUse before = UseOf(pid);
  std::vector<HANDLE> others;
  for (int i = 0; i < kOthers; ++i) others.push_back(Open(FILE_FLAG_OVERLAPPED));
  int passed[kl::wire::kMaxDescriptors];
  for (int& fd : passed) fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  std::vector<UCHAR> digits = Bytes(KLDSP_TERM_REQUEST{});
  for (uint32_t i = 0; i < kl::wire::kMaxDescriptors; ++i) {
    const uint32_t value = 0x1000 + i * 4;
    const auto* b = reinterpret_cast<const UCHAR*>(&value);
    digits.insert(digits.end(), b, b + 4);
  }
  for (int i = 0; i < kClients; ++i) {
    const int fd = kl::wire::connectSocket(kl::wire::deviceSocketPath("ZRPCI0"));
    ASSERT_GE(fd, 0);
    kl::wire::FrameHeader open;
    open.type = kl::wire::kOpen;
    open.flags = kl::wire::kFlagOverlapped;
    ASSERT_TRUE(kl::wire::sendFrame(fd, open, nullptr, 0));
    const USHORT channel = USHORT(i % 8);
    std::memcpy(digits.data(), &channel, sizeof channel);
    kl::wire::FrameHeader request;
    request.type = kl::wire::kIoctl;
    request.length = uint32_t(kl::wire::kHeaderSize + digits.size());
    request.requestId = 2;
    request.code = IOCTL_KLDSP_L_GET_DIGITS;
    request.arg0 = 32;
    request.arg2 = kl::wire::kMaxDescriptors;
    ASSERT_TRUE(kl::wire::sendFrame(fd, request, digits.data(), digits.size(), passed, kl::wire::kMaxDescriptors));
    // Its answers are in (the open's and the pending notice), and unread.
    ASSERT_TRUE(kl::testing::waitUntil(
        [&] {
          int unread = 0;
          return ioctl(fd, FIONREAD, &unread) == 0 && unread >= int(2 * kl::wire::kHeaderSize) + 16;
        },
        kDeadline));
    close(fd);
  }
  for (int fd : passed) close(fd);
  for (USHORT channel = 0; channel < 8; ++channel) EXPECT_TRUE(Idle(channel)) << channel;
  for (HANDLE h : others) {
    KLDSP_CHANSTAT_REQUEST r{};
    OVERLAPPED ov{};
    ov.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    DWORD n = 0;
    EXPECT_TRUE(DeviceIoControl(h, IOCTL_KLDSP_L_CHANSTAT, &r, sizeof r, &r, sizeof r, &n, &ov) ||
                (GetLastError() == ERROR_IO_PENDING && GetOverlappedResult(h, &ov, &n, TRUE)))
        << "another client's connection";
    CloseHandle(ov.hEvent);
    CloseHandle(h);
  }
  for (int fd = 0; fd < 3; ++fd) EXPECT_EQ(target(fd), own[fd]) << "the host's descriptor " << fd;
  ExpectHostLetGo(pid, before);
}

// Descriptors passed with requests, with the host's limits set low: a
// request passing more than a request may is refused, and so is one past
// what one process's outstanding requests may hold (half of what all may),
// while those taken still wait.
class PassedDescriptors : public Faults {
 protected:
  void Configure() override {
    const std::string key = "HKLM\\SYSTEM\\CurrentControlSet\\Services\\ZRPCI\\Transport";
    for (const auto& [name, value] : {std::pair{"MaxHandlesPerRequest", "3"}, std::pair{"MaxHandlesInFlight", "8"}})
      ASSERT_EQ(kl::test::runTool("klreg", {"set", key, name, "dword", value}).exitCode, 0) << name;
  }
};

TEST_F(PassedDescriptors, PastTheLimitsAreRefusedAtOnce) {
  constexpr USHORT kChannel = 1;
  const int pid = HostPid();
  const HostUse before = UseOf(pid);
  // A request passes each handle it names once: the entries name handles of their own.
  HANDLE files[4];
  for (HANDLE& file : files) {
    file =
        CreateFileA(kl::root::worldFile().c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
  }
  HANDLE h = Open(FILE_FLAG_OVERLAPPED);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  struct Queued {
    std::vector<UCHAR> buffer;
    OVERLAPPED ov{};
    DWORD error = 0;
  };
  // A digit collection holds the channel's worker; index plays of `entries`
  // handles queue behind it.
  auto send = [&](Queued& q, DWORD code, size_t entries) {
    if (code == IOCTL_KLDSP_L_GET_DIGITS) {
      KLDSP_TERM_REQUEST r{};
      r.channel = kChannel;
      q.buffer = Bytes(r, 32);
    } else {
      q.buffer.assign(KLDSP_INDEX_HEADER + (entries + 1) * sizeof(KLDSP_INDEX_ENTRY), 0);
      std::memcpy(q.buffer.data(), &kChannel, sizeof kChannel);
      for (size_t i = 0; i <= entries; ++i) {
        KLDSP_INDEX_ENTRY e{i < entries ? 0u : KLDSP_INDEX_END, 800, i < entries ? uint32_t(uintptr_t(files[i])) : 0u};
        std::memcpy(q.buffer.data() + KLDSP_INDEX_HEADER + i * sizeof e, &e, sizeof e);
      }
    }
    q.ov.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    DWORD n = 0;
    const DWORD size = DWORD(q.buffer.size());
    q.error = DeviceIoControl(h, code, q.buffer.data(), size, q.buffer.data(), size, &n, &q.ov) ? 0 : GetLastError();
  };
  const struct {
    const char* name;
    DWORD code;
    size_t handles;
    DWORD error;
  } cases[] = {
      {"digit collection", IOCTL_KLDSP_L_GET_DIGITS, 0, ERROR_IO_PENDING},
      {"more than a request may pass", IOCTL_KLDSP_L_PLAY_INDEXHANDLE, 4, ERROR_NO_SYSTEM_RESOURCES},
      {"first play", IOCTL_KLDSP_L_PLAY_INDEXHANDLE, 2, ERROR_IO_PENDING},
      {"second play", IOCTL_KLDSP_L_PLAY_INDEXHANDLE, 2, ERROR_IO_PENDING},
      {"past what one process may hold", IOCTL_KLDSP_L_PLAY_INDEXHANDLE, 1, ERROR_NO_SYSTEM_RESOURCES},
  };
  std::vector<Queued> queued(std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    send(queued[i], cases[i].code, cases[i].handles);
    EXPECT_EQ(queued[i].error, cases[i].error) << cases[i].name;
  }
  KLDSP_CHANNEL_REQUEST stop{kChannel};
  EXPECT_EQ(Call(IOCTL_KLDSP_L_STOP, stop), 0u);
  for (Queued& q : queued) {
    if (q.error == ERROR_IO_PENDING) {
      EXPECT_EQ(WaitForSingleObject(q.ov.hEvent, 20000), DWORD(WAIT_OBJECT_0));
    }
    CloseHandle(q.ov.hEvent);
  }
  Queued holds, again;
  send(holds, IOCTL_KLDSP_L_GET_DIGITS, 0);
  send(again, IOCTL_KLDSP_L_PLAY_INDEXHANDLE, 3);
  EXPECT_EQ(again.error, DWORD(ERROR_IO_PENDING)) << "the descriptors are given back";
  EXPECT_EQ(Call(IOCTL_KLDSP_L_STOP, stop), 0u);
  for (Queued* q : {&holds, &again}) {
    if (q->error == ERROR_IO_PENDING) {
      EXPECT_EQ(WaitForSingleObject(q->ov.hEvent, 20000), DWORD(WAIT_OBJECT_0));
    }
    CloseHandle(q->ov.hEvent);
  }
  CloseHandle(h);
  for (HANDLE file : files) CloseHandle(file);
  ExpectHostLetGo(pid, before);
  EXPECT_TRUE(Idle(kChannel));
}

// With the host's byte budget set low (8 MB, one process half of it):
// small requests count with what the host keeps for each beside its
// buffers, so one process's thousands of them stop at its share, and the
// host holds no more than that for them.
class SmallBudget : public Faults {
 protected:
  void Configure() override {
    ASSERT_EQ(kl::test::runTool("klreg", {"set", "HKLM\\SYSTEM\\CurrentControlSet\\Services\\ZRPCI\\Transport",
                                          "MaxRequestBytes", "dword", std::to_string(8u << 20)})
                  .exitCode,
              0);
  }
};

TEST_F(SmallBudget, SmallRequestsCountWithWhatTheHostKeepsForThem) {
  const int pid = HostPid();
  ASSERT_GT(pid, 0);
  const HostUse before = UseOf(pid);
  char code[16];
  std::snprintf(code, sizeof code, "%08lx", static_cast<unsigned long>(IOCTL_KLDSP_L_GET_DIGITS));
  KLDSP_TERM_REQUEST digits{};
  digits.channel = 5;
  {
    kltest::ChildProcess holder;
    ASSERT_TRUE(holder.start(KL_FAULT_CLIENT_PATH, {"--hold", "ZRPCI0", "4", "1024", code,
                                                    std::to_string(sizeof digits), "32", Hex(Bytes(digits))}));
    int pending = 0, refused = 0;
    ASSERT_EQ(std::sscanf(holder.readLine().c_str(), "held %d %d", &pending, &refused), 2);
    EXPECT_EQ(pending + refused, 4096);
    EXPECT_GT(refused, 0) << "4096 requests fit the share only by their bytes";
    EXPECT_LT(UseOf(pid).rssKb - before.rssKb, kResident * 8 * 1024)
        << "the host holds no more than its budget for them";
    KLDSP_CHANSTAT_REQUEST status{};
    EXPECT_EQ(Call(IOCTL_KLDSP_L_CHANSTAT, status), 0u) << "another process is served";
  }
  ExpectHostLetGo(pid, before);
  EXPECT_TRUE(Idle(5));
}

// Connections that never open anything hold no thread, and a client that
// opens the device is served at once among them.
class Connections : public Faults {
 protected:
  static void RaiseOwnDescriptorLimit() {
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
  static std::vector<int> IdleConnections(size_t n) {
    std::vector<int> fds;
    const std::string path = kl::wire::deviceSocketPath("ZRPCI0");
    for (size_t i = 0; i < n; ++i) {
      int fd = kl::wire::connectSocket(path);
      if (fd >= 0) fds.push_back(fd);
    }
    return fds;
  }
  static void CloseAll(std::vector<int>& fds) {
    for (int fd : fds) close(fd);
    fds.clear();
  }
  // A client opens the device and asks a channel's status.
  double ServedIn() {
    const auto start = Clock::now();
    HANDLE h = Open(0);
    EXPECT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
    KLDSP_CHANSTAT_REQUEST r{};
    r.channel = 0;
    EXPECT_EQ(Call(IOCTL_KLDSP_L_CHANSTAT, &r, sizeof r, nullptr, h), 0u);
    CloseHandle(h);
    return std::chrono::duration<double>(Clock::now() - start).count();
  }
  // CPU time of the host's thread that accepts connections.
  static double AcceptorCpuSeconds(int pid) {
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* d = opendir(tasks.c_str());
    if (!d) return 0;
    double seconds = 0;
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] == '.') continue;
      const std::string task = tasks + "/" + e->d_name;
      std::string name;
      std::getline(std::ifstream(task + "/comm") >> std::ws, name);
      if (name != "kl-transport") continue;
      std::ifstream stat(task + "/stat");
      std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
      std::istringstream fields(text.substr(text.rfind(')') + 2));
      std::string field;
      unsigned long long ticks = 0;
      for (int i = 3; i <= 15 && fields >> field; ++i)
        if (i >= 14) ticks += std::stoull(field);
      seconds = double(ticks) / double(sysconf(_SC_CLK_TCK));
    }
    closedir(d);
    return seconds;
  }
};

// One process opens until it is refused: it gets no more than its share
// of the connections, and another process still opens the device.
TEST_F(Connections, OneProcessHasItsShareAndAnotherStillOpens) {
  constexpr size_t kShare = 256;  // the default of one process
  std::vector<HANDLE> held;
  DWORD error = 0;
  while (held.size() <= kShare) {
    HANDLE h = Open(0);
    if (h == INVALID_HANDLE_VALUE) {
      error = GetLastError();
      break;
    }
    held.push_back(h);
  }
  EXPECT_EQ(error, DWORD(ERROR_NO_SYSTEM_RESOURCES));
  EXPECT_EQ(held.size(), kShare - 1) << "the fixture's handle is the first";
  KLDSP_CHANSTAT_REQUEST status{};
  EXPECT_EQ(Call(IOCTL_KLDSP_L_CHANSTAT, &status, sizeof status, nullptr, held.front()), 0u) << "those held work";
  {
    kltest::ChildProcess other;
    char code[16];
    std::snprintf(code, sizeof code, "%08lx", static_cast<unsigned long>(IOCTL_KLDSP_L_CHANSTAT));
    ASSERT_TRUE(other.start(KL_FAULT_CLIENT_PATH, {"ZRPCI0", code, std::to_string(sizeof status), Hex(Bytes(status))}));
    EXPECT_EQ(other.readLine(), "sent") << "another process opens";
  }
  CloseHandle(held.back());
  held.pop_back();
  HANDLE again = INVALID_HANDLE_VALUE;
  EXPECT_TRUE(kl::testing::waitUntil(
      [&] {
        again = Open(0);
        return again != INVALID_HANDLE_VALUE;
      },
      kDeadline))
      << "a connection closed is given back";
  held.push_back(again);
  for (HANDLE h : held)
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
}

// Overlapped handles, each used by many client threads: the host runs
// their requests on its pool, whose threads are bounded, beside one reading
// thread per handle.
TEST_F(Connections, OverlappedHandlesShareABoundedPoolOfHostThreads) {
  constexpr int kHandles = 100;
  constexpr int kThreads = 8;
  constexpr int kPoolThreads = 64;  // the default bound
  const int pid = HostPid();
  const HostUse before = UseOf(pid);
  std::vector<HANDLE> handles;
  for (int i = 0; i < kHandles; ++i) {
    handles.push_back(Open(FILE_FLAG_OVERLAPPED));
    ASSERT_NE(handles.back(), INVALID_HANDLE_VALUE) << GetLastError();
  }
  std::atomic<int> failed{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
      for (HANDLE h : handles) {
        KLDSP_CHANSTAT_REQUEST r{};
        OVERLAPPED ov{};
        ov.hEvent = event;
        ResetEvent(event);
        DWORD n = 0;
        if (!DeviceIoControl(h, IOCTL_KLDSP_L_CHANSTAT, &r, sizeof r, &r, sizeof r, &n, &ov) &&
            !(GetLastError() == ERROR_IO_PENDING && GetOverlappedResult(h, &ov, &n, TRUE)))
          ++failed;
      }
      CloseHandle(event);
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failed.load(), 0);
  const int grew = UseOf(pid).clientThreads() - before.clientThreads();
  EXPECT_LE(grew, kHandles + kPoolThreads) << "threads now:" << ThreadNames(pid);
  for (HANDLE h : handles) CloseHandle(h);
  ExpectHostLetGo(pid, before);
}

TEST_F(Connections, ThousandsOfIdleConnections) {
  RaiseOwnDescriptorLimit();
  const int pid = HostPid();
  const HostUse before = UseOf(pid);
  std::vector<int> idle = IdleConnections(3000);
  ASSERT_EQ(idle.size(), 3000u);
  EXPECT_LT(ServedIn(), 1.0);
  EXPECT_LT(UseOf(pid).threads, before.threads + 16) << "no thread per idle connection";
  CloseAll(idle);
  EXPECT_TRUE(kl::testing::waitUntil([&] { return UseOf(pid).descriptors <= before.descriptors; }, kDeadline));
}

TEST_F(Connections, AtTheHostsDescriptorLimit) {
  RaiseOwnDescriptorLimit();
  const int pid = HostPid();
  const HostUse before = UseOf(pid);
  rlimit low{rlim_t(before.descriptors + 64), rlim_t(before.descriptors + 64)};
  ASSERT_EQ(prlimit(pid, RLIMIT_NOFILE, &low, nullptr), 0);
  std::vector<int> idle = IdleConnections(400);
  for (int i = 0; i < 10; ++i) EXPECT_LT(ServedIn(), 1.0) << "client " << i;
  std::vector<int> more = IdleConnections(200);
  for (int i = 0; i < 10; ++i) EXPECT_LT(ServedIn(), 1.0) << "client " << i << " after more";
  CloseAll(idle);
  CloseAll(more);
  EXPECT_TRUE(kl::testing::waitUntil([&] { return UseOf(pid).descriptors <= before.descriptors; }, kDeadline));

  // Not one descriptor free and nothing waiting it could drop, with
  // connections it cannot take in the listener's queue: over a quiet second
  // (the window its CPU is measured over) the acceptor pauses rather than
  // spinning on the listener, and takes them once descriptors are free.
  const rlim_t inUse = rlim_t(UseOf(pid).descriptors);
  rlimit none{inUse, low.rlim_max};
  ASSERT_EQ(prlimit(pid, RLIMIT_NOFILE, &none, nullptr), 0);
  std::vector<int> queued = IdleConnections(3);
  ASSERT_EQ(queued.size(), 3u);
  const double cpuBefore = AcceptorCpuSeconds(pid);
  const auto start = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const double wall = std::chrono::duration<double>(Clock::now() - start).count();
  EXPECT_LT((AcceptorCpuSeconds(pid) - cpuBefore) / wall, 0.5) << "the acceptor backs off rather than spinning";
  ASSERT_EQ(prlimit(pid, RLIMIT_NOFILE, &low, nullptr), 0);
  EXPECT_LT(ServedIn(), 1.0) << "served once descriptors are free";
  CloseAll(queued);
}

// Another local user who gets to a user's hive first: a hive that is not
// the user's own regular file, or that has a journal file of someone else's
// beside it, is refused and left as it is. (Needs root, to plant files of
// another user.)
TEST(PrivateHives, APlantedForeignHiveIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "planting another user's files needs root";
  constexpr uid_t kOther = 54321;
  ASSERT_EQ(kl::test::runTool("klreg", {"set", "HKLM\\SOFTWARE\\Probe", "v", "dword", "1"}).exitCode, 0);
  const std::string users = kl::root::registryDir() + "/users";
  struct stat st {};
  ASSERT_EQ(stat(users.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 022, 0u) << "the users folder is closed to others";
  const std::string hive = users + "/0.db";
  auto plant = [&](const std::string& file) {
    std::ofstream(file) << "planted";
    ASSERT_EQ(chown(file.c_str(), kOther, kOther), 0);
  };
  auto setValue = [] { return kl::test::runTool("klreg", {"set", "HKCU\\Software\\Planted", "v", "dword", "1"}); };

  struct Case {
    const char* name;
    std::string planted;
  };
  for (const Case& c : {Case{"hive", hive}, Case{"journal beside the hive", hive + "-wal"}}) {
    if (c.planted != hive) {
      ASSERT_EQ(setValue().exitCode, 0) << "the user's own hive";
      unlink((hive + "-wal").c_str());
    }
    plant(c.planted);
    auto refused = setValue();
    EXPECT_NE(refused.exitCode, 0) << c.name;
    EXPECT_NE(refused.err.find("not used"), std::string::npos) << c.name << ": " << refused.err;
    std::string content;
    std::getline(std::ifstream(c.planted), content);
    EXPECT_EQ(content, "planted") << c.name << ": left as it was";
    ASSERT_EQ(stat(c.planted.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, kOther);
    for (const char* suffix : {"", "-wal", "-shm"}) unlink((hive + suffix).c_str());
  }

  // Root makes another user's hive for that user.
  ASSERT_EQ(kl::test::runTool("klreg", {"set", "HKU\\" + std::to_string(kOther) + "\\Software\\X", "v", "dword", "1"})
                .exitCode,
            0);
  ASSERT_EQ(stat((users + "/" + std::to_string(kOther) + ".db").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, kOther);
  EXPECT_EQ(st.st_mode & 077, 0u);
}

// A start that fails says why: the firmware file and what is wrong with it,
// the world file's line, the registry store that cannot be read.
TEST(StartErrors, NameTheirCause) {
  ASSERT_EQ(zrpci_testing::RunInstall(), 0);
  const std::string firmware = kl::root::systemDir() + "/Drivers/Etc/zrpci.out";
  const std::string world = kl::root::worldFile();
  const std::string store = kl::root::registryDir() + "/machine.db";
  auto replace = [](const std::string& file, const std::string& text) {
    std::ifstream in(file, std::ios::binary);
    std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
    return kept;
  };
  struct Case {
    const char* name;
    std::string file;
    std::string text;
    std::vector<std::string> said;
  };
  const Case cases[] = {
      {"firmware", firmware, std::string(200, 'x'), {"zrpci.out", "not a TI COFF executable"}},
      {"world", world, "[pci-board b0]\nbus = 0\nslot = banana\n", {"world.conf:3", "banana"}},
      {"store", store, std::string(4096, 'x'), {"machine.db", "not a database"}},
  };
  for (const Case& c : cases) {
    // A store is its file and the journal files beside it: they go and
    // come back together.
    std::vector<std::pair<std::string, std::string>> kept;
    for (const char* suffix : {"-wal", "-shm"}) {
      const std::string beside = c.file + suffix;
      if (c.file == store && access(beside.c_str(), F_OK) == 0) {
        kept.emplace_back(beside, replace(beside, ""));
        unlink(beside.c_str());
      }
    }
    kept.emplace_back(c.file, replace(c.file, c.text));
    auto started = kl::test::runTool("klsc", {"start", "ZRPCI"});
    EXPECT_NE(started.exitCode, 0) << c.name;
    for (const std::string& words : c.said)
      EXPECT_NE(started.err.find(words), std::string::npos) << c.name << ": " << started.err;
    for (const auto& [file, text] : kept) replace(file, text);
  }
  auto started = kl::test::runTool("klsc", {"start", "ZRPCI"});
  EXPECT_EQ(started.exitCode, 0) << "the mended files start again: " << started.err;
  kl::test::runTool("klsc", {"stop", "ZRPCI"});
}

}  // namespace
