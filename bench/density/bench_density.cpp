// Channel density: every channel of a simulated world of eight PCI boards of
// eight channels plays or records a mu-law file at once, in real time,
// through the PCI driver and its devices, and the driver host's CPU per
// channel is measured.
//
// This process is the driver host: it installs the simulated world (the
// boards with their DSP firmware, the exchange and its lines), calls the PCI
// driver's DriverEntry with the ZRPCI service's registry path (installed by
// scripts/install into a private root) and serves the devices over the
// device transport, as the zrpci host does. A second process, this program
// run with --client, is the application: it opens every board's device and
// starts PLAY_DISK on the even channels and REC_DISK on the odd ones, each
// with a time limit a little longer than the measured window.
//
// CPU: the kernel's scheduler clock of every thread of this process. The
// threads that installing the world started (the DSPs' firmware threads,
// the exchange, the world's control socket) are the simulator; the main
// thread only waits and reads counters. The driver host's CPU is the
// process's CPU over the window less those threads' CPU: the channel
// workers, the scheduler threads, the interrupt and DPC threads, the timer
// thread and the transport's threads. Register accesses run the board
// model in the accessing driver thread, as bus cycles cost a driver on a
// real board, and count as the driver's.
//
// Late halves and underruns are what the firmware's media functions count
// over the window: a play half that came after its turn to play (a gap in
// the play) and a record half filled again before the driver freed it are
// late; an underrun is a 20 ms frame a running play had no data for.
//
//   bench-density [--seconds S (15)] [--boards B (8)]
// The last line reads
//   channels: N; driver cpu per channel-second: T ms; late halves: L; underruns: U
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nt/io_manager.h>
#include <nt/transport_host.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "density_client.h"
#include "hapi/hapi.h"
#include "kl/clock.h"
#include "sim/board/line/line_functions.h"
#include "sim/board/media/media_functions.h"
#include "sim/board/media/voice_codec.h"
#include "sim/board/simulated_world.h"
#include "thread_cpu.h"
#include "zrpci/zrpci.h"

extern char** environ;

namespace {

namespace sb = kl::sim::board;

constexpr unsigned kChannelsPerBoard = 8;
constexpr unsigned kMaxBoards = 8;
constexpr unsigned kWarmUpMs = 1000;   // the rings fill, every operation runs
constexpr unsigned kBytesPerSecond = 8000;

std::string programPath() {
  char path[4096];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return "bench-density";
  path[n] = 0;
  return path;
}

std::string dirOf(const std::string& path) { return path.substr(0, path.rfind('/')); }

int run(const std::string& command) { return std::system((command + " >/dev/null").c_str()); }

// Eight-channel boards, every channel on a trunk of the exchange.
std::string worldText(unsigned boards) {
  std::string w;
  for (unsigned b = 0; b < boards; ++b) {
    w += "[pci-board board" + std::to_string(b) + "]\nbus = 0\nslot = " + std::to_string(4 + b) +
         "\nirq = " + std::to_string(9 + b % 4) + "\ntype = A\nserial = " + std::to_string(100000 + b) + "\n\n";
    for (unsigned ch = 0; ch < kChannelsPerBoard; ++ch)
      w += "[line trunk" + std::to_string(b) + std::to_string(ch) + "]\nnumber = " +
           std::to_string(5550000 + 10 * b + ch) + "\nboard = board" + std::to_string(b) +
           "\nchannel = " + std::to_string(ch) + "\n\n";
  }
  return w;
}

// A mu-law file of a 1 kHz tone at -13 dBm0.
bool writePlayFile(const std::string& path, unsigned seconds) {
  const sb::media::FormatInfo& f = *sb::media::playFormat(hapi::FORMAT_MULAW);
  auto encoder = sb::media::makeEncoder(f);
  const double a = kl::sim::line::dbm0ToAmplitude(-13);
  std::vector<uint8_t> data;
  uint64_t n = 0;
  for (unsigned frame = 0; frame < seconds * 50; ++frame) {
    kl::sim::line::Frame fr;
    for (auto& s : fr) s = int16_t(std::lround(a * std::sin(2 * M_PI * 1000.0 * double(n++) / 8000.0)));
    encoder->encode(fr, data);
  }
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
  return bool(out);
}

struct Counters {
  uint64_t halves = 0, latePlayHalves = 0, overwrittenRecordHalves = 0, underrunFrames = 0;
  unsigned idleChannels = 0;   // channels that moved no half
};

std::vector<sb::MediaCounters> channelCounters(sb::SimBus& bus) {
  std::vector<sb::MediaCounters> out;
  for (size_t b = 0; b < bus.boardCount(); ++b) {
    for (unsigned ch = 0; ch < kChannelsPerBoard; ++ch) {
      unsigned dsp = 0, local = 0;
      bus.board(b).channelLocation(ch, dsp, local);
      out.push_back(sb::mediaCounters(bus.board(b).identity(), dsp, local));
    }
  }
  return out;
}

// Adds up the window's counts; names each channel that was late or idle.
Counters countedBetween(const std::vector<sb::MediaCounters>& a, const std::vector<sb::MediaCounters>& b) {
  Counters c;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
    const uint64_t halves = (b[i].playRequests - a[i].playRequests) + (b[i].recordHalves - a[i].recordHalves);
    const uint64_t late = (b[i].playLateHalves - a[i].playLateHalves) + (b[i].recordOverwrites - a[i].recordOverwrites);
    if (halves == 0 || late > 0)
      std::printf("board %zu channel %zu: %llu halves, %llu late, %llu frames without data\n", i / kChannelsPerBoard,
                  i % kChannelsPerBoard, (unsigned long long)halves, (unsigned long long)late,
                  (unsigned long long)(b[i].playUnderrunFrames - a[i].playUnderrunFrames));
    c.halves += halves;
    c.idleChannels += halves == 0;
    c.latePlayHalves += b[i].playLateHalves - a[i].playLateHalves;
    c.overwrittenRecordHalves += b[i].recordOverwrites - a[i].recordOverwrites;
    c.underrunFrames += b[i].playUnderrunFrames - a[i].playUnderrunFrames;
  }
  return c;
}

// The client process, its stdout read line by line.
struct Client {
  pid_t pid = -1;
  FILE* out = nullptr;

  bool start(const density::ClientPlan& plan) {
    int fds[2];
    if (pipe(fds) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    const std::string self = programPath(), boards = std::to_string(plan.boards),
                      seconds = std::to_string(plan.seconds);
    std::vector<char*> argv = {const_cast<char*>(self.c_str()), const_cast<char*>("--client"),
                               const_cast<char*>(plan.dir.c_str()), const_cast<char*>(plan.playFile.c_str()),
                               const_cast<char*>(boards.c_str()), const_cast<char*>(seconds.c_str()), nullptr};
    int rc = posix_spawn(&pid, self.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (rc != 0) {
      close(fds[0]);
      return false;
    }
    out = fdopen(fds[0], "r");
    return out != nullptr;
  }
  // The next line ("" at the end of its output).
  std::string line() {
    char buf[512];
    if (!out || !std::fgets(buf, sizeof buf, out)) return "";
    std::string s(buf);
    if (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
  }
  int wait() {
    if (out) std::fclose(out);
    out = nullptr;
    int status = 0;
    if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) return WEXITSTATUS(status);
    return -1;
  }
};

int clientMain(int argc, char** argv) {
  if (argc < 6) return 2;
  density::ClientPlan plan;
  plan.dir = argv[2];
  plan.playFile = argv[3];
  plan.boards = unsigned(std::atoi(argv[4]));
  plan.seconds = unsigned(std::atoi(argv[5]));
  return density::runClient(plan);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--client") == 0) return clientMain(argc, argv);
  unsigned seconds = 15, boards = kMaxBoards;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--seconds") == 0) seconds = unsigned(std::max(1, std::atoi(argv[i + 1])));
    else if (std::strcmp(argv[i], "--boards") == 0) boards = unsigned(std::atoi(argv[i + 1]));
  }
  if (boards == 0 || boards > kMaxBoards) boards = kMaxBoards;
  setenv("KL_TIME_SCALE", "1", 1);   // real time, for this process and the client

  char rootTemplate[] = "/tmp/kl-bench-density.XXXXXX";
  if (!mkdtemp(rootTemplate)) return 1;
  const std::string root = rootTemplate;
  setenv("KL_ROOT", root.c_str(), 1);
  struct RemoveRoot {
    std::string root;
    ~RemoveRoot() { run("rm -rf '" + root + "'"); }
  } removeRoot{root};
  const std::string bin = dirOf(programPath());
  setenv("KL_BIN_DIR", bin.c_str(), 0);
  std::ofstream(root + "/world.conf") << worldText(boards);
  if (run(std::string(KL_SOURCE_DIR) + "/scripts/install --build-dir " + bin + "/..") != 0) {
    std::fprintf(stderr, "bench-density: installation failed\n");
    return 1;
  }

  // Each operation runs past the window by a second; the play file is longer.
  density::ClientPlan plan;
  plan.boards = boards;
  plan.channelsPerBoard = kChannelsPerBoard;
  plan.seconds = (kWarmUpMs / 1000) + seconds + 1;
  plan.dir = root + "/media";
  plan.playFile = plan.dir + "/play.ul";
  if (run("mkdir -p '" + plan.dir + "'") != 0 || !writePlayFile(plan.playFile, plan.seconds + 5)) {
    std::fprintf(stderr, "bench-density: cannot write %s\n", plan.playFile.c_str());
    return 1;
  }

  sb::registerLineFunctions();
  sb::registerMediaFunctions();
  const std::set<pid_t> before = density::threadIds();
  std::string error;
  if (!sb::installSimulatedWorld("ZRPCI", &error)) {
    std::fprintf(stderr, "bench-density: the simulated world does not start: %s\n", error.c_str());
    return 1;
  }
  std::set<pid_t> notDriver;   // the simulator's threads and this one
  for (pid_t t : density::threadIds())
    if (!before.count(t)) notDriver.insert(t);
  const size_t simulatorThreads = notDriver.size();
  notDriver.insert(pid_t(gettid()));

  PDRIVER_OBJECT driver = kl::nt::createDriverObject("ZRPCI");
  NTSTATUS status =
      kl::nt::callDriverEntry(driver, DriverEntry, "\\Registry\\Machine\\System\\CurrentControlSet\\Services\\ZRPCI");
  auto stopDriver = [&](bool serving) {
    if (serving) kl::nt::stopTransport();
    if (NT_SUCCESS(status)) kl::nt::unloadDriver(driver);
    kl::nt::deleteDriverObject(driver);
    sb::removeSimulatedWorld();
  };
  if (!NT_SUCCESS(status) || !kl::nt::startTransport()) {
    std::fprintf(stderr, "bench-density: the driver does not start (status 0x%08X)\n", unsigned(status));
    stopDriver(false);
    return 1;
  }

  Client client;
  if (!client.start(plan)) {
    std::fprintf(stderr, "bench-density: the client does not start\n");
    stopDriver(true);
    return 1;
  }
  for (std::string l = client.line(); l != "started"; l = client.line()) {
    if (l.empty()) {
      std::fprintf(stderr, "bench-density: the client ended before starting its operations\n");
      client.wait();
      stopDriver(true);
      return 1;
    }
    std::printf("%s\n", l.c_str());
  }
  kl::clock::sleepForMs(kWarmUpMs);

  sb::SimBus& bus = sb::installedWorld()->bus();
  const auto counters0 = channelCounters(bus);
  const auto excluded0 = density::cpuOf(notDriver);
  const uint64_t process0 = density::processCpuNs();
  const uint64_t start = kl::clock::now100ns();
  kl::clock::sleepForMs(uint64_t(seconds) * 1000);
  const uint64_t process1 = density::processCpuNs();
  const auto excluded1 = density::cpuOf(notDriver);
  const uint64_t end = kl::clock::now100ns();
  const auto counters1 = channelCounters(bus);

  // The client's account of its operations, then the driver stops.
  std::vector<std::string> report;
  for (std::string l = client.line(); !l.empty(); l = client.line()) report.push_back(l);
  const int clientExit = client.wait();
  stopDriver(true);

  uint64_t recorded = 0, shortFiles = 0;
  for (unsigned b = 0; b < boards; ++b) {
    for (unsigned ch = 0; ch < kChannelsPerBoard; ++ch) {
      if (density::playsOn(ch)) continue;
      std::ifstream f(density::recordFileOf(plan, b, ch), std::ios::binary | std::ios::ate);
      const uint64_t size = f ? uint64_t(f.tellg()) : 0;
      recorded += size;
      // A record of its whole time limit, less what the start and the last
      // half may take.
      shortFiles += size + kBytesPerSecond / 2 < uint64_t(plan.seconds) * kBytesPerSecond;
    }
  }

  const Counters c = countedBetween(counters0, counters1);
  const double elapsedS = double(end - start) / 1e7;
  const double simulatorMs = double(density::cpuBetween(excluded0, excluded1)) / 1e6;
  const double driverMs = double(process1 - process0) / 1e6 - simulatorMs;
  const unsigned channels = boards * kChannelsPerBoard;
  for (const auto& l : report) std::printf("client: %s\n", l.c_str());
  std::printf("boards: %u; window: %.1f s; halves moved: %llu; channels idle in the window: %u\n", boards, elapsedS,
              (unsigned long long)c.halves, c.idleChannels);
  std::printf("record files: %llu bytes, %llu shorter than their time limit\n", (unsigned long long)recorded,
              (unsigned long long)shortFiles);
  std::printf("late: %llu play halves, %llu record halves overwritten\n", (unsigned long long)c.latePlayHalves,
              (unsigned long long)c.overwrittenRecordHalves);
  std::printf("cpu: driver host %.1f ms, simulator (%zu threads, not counted) %.1f ms\n", driverMs, simulatorThreads,
              simulatorMs);
  std::printf("channels: %u; driver cpu per channel-second: %.3f ms; late halves: %llu; underruns: %llu\n", channels,
              driverMs / (double(channels) * elapsedS), (unsigned long long)(c.latePlayHalves + c.overwrittenRecordHalves),
              (unsigned long long)c.underrunFrames);
  return clientExit == 0 && c.idleChannels == 0 && shortFiles == 0 ? 0 : 1;
}
