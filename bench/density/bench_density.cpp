// Channel density: the largest number of channels a driver keeps in real
// time, and the driver host's CPU per channel-second there: the PCI driver
// over eight-channel boards, or (--isa) the ISA driver over sixteen-channel
// boards served by its one device.
//
// A trial runs N channels of a world of boards (as many as N needs, up to
// eight PCI boards or sixteen ISA boards) for a window of S seconds:
// the first half of each board's lines call a far end of the exchange that
// answers and talks, then every channel plays (even channels) or records
// (odd channels) a file, in coding formats that change from channel to
// channel (mu-law, A-law, 16-bit linear, GSM, ADPCM), all at once. A trial
// is in real time when, over the window, no play half came late, no record
// half was overwritten, no running play ran out of data, every channel moved
// data and every operation ended by its time limit with a whole record file.
//
// The search runs the most channels first; when that trial is not in real
// time it halves the range between the largest count known to hold and the
// smallest known to fail. Each trial is this program run with --trial, in a
// private root of its own.
//
// A trial is the driver host itself: it installs the simulated world (the
// boards with their DSP firmware, the exchange and its lines), calls the
// driver's entry point with its service's registry path (installed by
// scripts/install) and serves the devices over the device transport, as the
// zrpci and kldsp hosts do. A second process, this program run with --client, is the
// application.
//
// CPU: the kernel's scheduler clock of every thread of the trial. The
// threads that installing the world started (the DSPs' firmware threads,
// the exchange, the world's control socket) are the simulator; the main
// thread only waits and reads counters. The driver host's CPU is the
// process's CPU over the window less those threads' CPU: the channel
// workers, the scheduler threads, the interrupt and DPC threads, the timer
// thread and the transport's threads. Register accesses run the board
// model in the accessing driver thread, as bus cycles cost a driver on a
// real board, and count as the driver's.
//
// Beside the CPU, per channel-second: the driver host's context switches
// (the process's, ended threads included, less the simulator's threads and
// the main thread) and its register accesses (every HAL register or port
// call, a buffer form counted once; only driver threads make them).
//
//   bench-density [--isa] [--seconds S (10)] [--channels N (search up to 64, or 256 with --isa)]
// The last line reads
//   largest real-time channel count: N of M; driver cpu per channel-second at N: T ms;
//   context switches per channel-second: C; register accesses per channel-second: R
#include <stdlib.h>
#include <unistd.h>

#include <nt/hal_backend.h>
#include <nt/io_manager.h>
#include <nt/transport_host.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "bench_root.h"
#include "context_switches.h"
#include "cpu_clock.h"
#include "density_client.h"
#include "hapi/hapi.h"
#include "kl/clock.h"
#include "klisa/klisa_driver_entry.h"
#include "sim/board/line/line_functions.h"
#include "sim/board/media/media_functions.h"
#include "sim/board/media/voice_codec.h"
#include "sim/board/simulated_world.h"
#include "sim/line/exchange.h"
#include "zrpci/zrpci_driver_entry.h"

namespace {

namespace sb = kl::sim::board;

constexpr unsigned kCallSetUpS = 10;  // the calls are answered within this
constexpr unsigned kWarmUpMs = 1000;  // the rings fill, every operation runs

// A sixteen-channel trunk board of the ISA driver, its ports after the
// boards before it (two port units each).
std::string isaBoardSection(unsigned board) {
  char port[8];
  std::snprintf(port, sizeof port, "0x%X", 0x100 + 0x20 * board);
  return "[isa-board board" + std::to_string(board) + "]\nport = " + port +
         "\nchannels = 16\ntype = 40\noption-word-10 = 0x0007\nserial = " + std::to_string(200000 + board) + "\n\n";
}

// The driver of the trials: its service, its boards and its entry point.
struct Family {
  const char* service;
  unsigned channelsPerBoard;
  unsigned maxBoards;
  NTSTATUS (*entry)(PDRIVER_OBJECT, PUNICODE_STRING);
  std::string (*boardSection)(unsigned board);
  bool isa;
  unsigned maxChannels() const { return channelsPerBoard * maxBoards; }
};
const Family kPci = {"ZRPCI", 8, 8, ZrpciDriverEntry, bench::pciBoardSection, false};
const Family kIsa = {"KLDSP", 16, 16, KlIsaDriverEntry, isaBoardSection, true};

// Boards of the family, every channel on a trunk of the exchange, and a far
// end for every calling line that answers at the first ring and talks.
std::string worldText(const Family& f, unsigned channels) {
  std::string w;
  const unsigned boards = (channels + f.channelsPerBoard - 1) / f.channelsPerBoard;
  for (unsigned b = 0; b < boards; ++b) {
    w += f.boardSection(b);
    for (unsigned local = 0; local < f.channelsPerBoard; ++local) {
      const unsigned c = b * f.channelsPerBoard + local;
      w += "[line trunk" + std::to_string(c) + "]\nnumber = " + std::to_string(5550000 + c) + "\nboard = board" +
           std::to_string(b) + "\nchannel = " + std::to_string(local) + "\n\n";
      if (c < channels && density::callsOn(c, f.channelsPerBoard))
        w += "[party far" + std::to_string(c) + "]\nnumber = " + density::partyNumberOf(c) +
             "\nanswer-after = 1\nmedia = voice\n\n";
    }
  }
  return w;
}

// A file of a 1 kHz tone at -13 dBm0 in a format.
bool writePlayFile(const std::string& path, uint16_t format, unsigned seconds) {
  const sb::media::FormatInfo* f = sb::media::playFormat(format);
  if (!f) return false;
  auto encoder = sb::media::makeEncoder(*f);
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
  unsigned idleChannels = 0;  // channels that moved no half
};

std::vector<sb::MediaCounters> channelCounters(const Family& f, sb::SimBus& bus, unsigned channels) {
  std::vector<sb::MediaCounters> out;
  for (unsigned c = 0; c < channels; ++c) {
    unsigned dsp = 0, local = 0;
    const unsigned board = c / f.channelsPerBoard, onBoard = c % f.channelsPerBoard;
    if (f.isa) {
      bus.isaBoard(board).channelLocation(onBoard, dsp, local);
      out.push_back(sb::mediaCounters(bus.isaBoard(board).identity(), dsp, local));
    } else {
      bus.board(board).channelLocation(onBoard, dsp, local);
      out.push_back(sb::mediaCounters(bus.board(board).identity(), dsp, local));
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
    const uint64_t underruns = b[i].playUnderrunFrames - a[i].playUnderrunFrames;
    if (halves == 0 || late > 0 || underruns > 0)
      std::printf("channel %zu (format %u): %llu halves, %llu late, %llu frames without data\n", i,
                  unsigned(density::formatOf(unsigned(i))), (unsigned long long)halves, (unsigned long long)late,
                  (unsigned long long)underruns);
    c.halves += halves;
    c.idleChannels += halves == 0;
    c.latePlayHalves += b[i].playLateHalves - a[i].playLateHalves;
    c.overwrittenRecordHalves += b[i].recordOverwrites - a[i].recordOverwrites;
    c.underrunFrames += underruns;
  }
  return c;
}

// Waits until every call of the world is connected; false at the deadline.
bool callsConnected(unsigned expected, unsigned seconds) {
  const uint64_t end = kl::clock::nowMs() + uint64_t(seconds) * 1000;
  for (;;) {
    unsigned connected = 0;
    for (const auto& call : sb::installedWorld()->exchange().calls()) connected += call.state == "connected";
    if (connected >= expected) return true;
    if (kl::clock::nowMs() >= end) {
      std::printf("only %u of %u calls connected\n", connected, expected);
      for (const auto& call : sb::installedWorld()->exchange().calls())
        if (call.state != "connected")
          std::printf("call %s to %s: %s\n", call.from.c_str(), call.to.c_str(), call.state.c_str());
      for (const auto& e : sb::installedWorld()->exchange().endpoints())
        if (e.kind == "line" && e.state != "idle") std::printf("line %s: %s\n", e.name.c_str(), e.state.c_str());
      return false;
    }
    kl::clock::sleepForMs(50);
  }
}

// One trial of `channels` channels; prints its figures and, last,
// "trial: N channels; real time: yes|no; driver cpu per channel-second: T ms;
// context switches per channel-second: C; register accesses per channel-second: R".
int trial(const Family& f, unsigned channels, unsigned seconds) {
  setenv("KL_TIME_SCALE", "1", 1);  // real time, for this process and the client
  bench::PrivateRoot root("bench-density");
  if (!root.made() || !root.install(worldText(f, channels))) return 1;

  // Each operation runs past the window by a second; the play files are longer.
  density::ClientPlan plan;
  plan.channels = channels;
  plan.channelsPerBoard = f.channelsPerBoard;
  plan.isa = f.isa;
  plan.seconds = kCallSetUpS + kWarmUpMs / 1000 + seconds + 1;
  plan.dir = root.path() + "/media";
  if (bench::run("mkdir -p '" + plan.dir + "'") != 0) return 1;
  for (unsigned c = 0; c < 5 && c < channels; ++c) {
    const uint16_t format = density::formatOf(c);
    if (!writePlayFile(density::playFileOf(plan, format), format, plan.seconds + 5)) {
      std::fprintf(stderr, "bench-density: cannot write the play file of format %u\n", unsigned(format));
      return 1;
    }
  }

  sb::registerLineFunctions();
  sb::registerMediaFunctions();
  const std::set<pid_t> before = bench::threadIds();
  std::string error;
  if (!sb::installSimulatedWorld(f.service, &error)) {
    std::fprintf(stderr, "bench-density: the simulated world does not start: %s\n", error.c_str());
    return 1;
  }
  std::set<pid_t> notDriver;  // the simulator's threads and this one
  for (pid_t t : bench::threadIds())
    if (!before.count(t)) notDriver.insert(t);
  const size_t simulatorThreads = notDriver.size();
  notDriver.insert(pid_t(gettid()));

  PDRIVER_OBJECT driver = kl::nt::createDriverObject(f.service);
  NTSTATUS status = kl::nt::callDriverEntry(
      driver, f.entry, std::string("\\Registry\\Machine\\System\\CurrentControlSet\\Services\\") + f.service);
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

  bench::ChildProcess client;
  if (!client.start(
          {"--client", plan.dir, std::to_string(channels), std::to_string(plan.seconds), f.isa ? "isa" : "pci"})) {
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
  unsigned calls = 0;
  for (unsigned c = 0; c < channels; ++c) calls += density::callsOn(c, f.channelsPerBoard);
  const bool connected = callsConnected(calls, kCallSetUpS);
  kl::clock::sleepForMs(kWarmUpMs);

  sb::SimBus& bus = sb::installedWorld()->bus();
  const auto counters0 = channelCounters(f, bus, channels);
  const auto excluded0 = bench::cpuOf(notDriver);
  const auto excludedSwitches0 = bench::contextSwitchesOf(notDriver);
  const uint64_t switches0 = bench::processContextSwitches();
  const uint64_t accesses0 = kl::hal::registerAccesses();
  const uint64_t process0 = bench::processCpuNs();
  const uint64_t start = kl::clock::now100ns();
  kl::clock::sleepForMs(uint64_t(seconds) * 1000);
  const uint64_t process1 = bench::processCpuNs();
  const uint64_t accesses1 = kl::hal::registerAccesses();
  const uint64_t switches1 = bench::processContextSwitches();
  const auto excludedSwitches1 = bench::contextSwitchesOf(notDriver);
  const auto excluded1 = bench::cpuOf(notDriver);
  const uint64_t end = kl::clock::now100ns();
  const auto counters1 = channelCounters(f, bus, channels);

  // The client's account of its operations, then the driver stops.
  std::vector<std::string> report;
  for (std::string l = client.line(); !l.empty(); l = client.line()) report.push_back(l);
  const int clientExit = client.wait();
  stopDriver(true);

  uint64_t recorded = 0, shortFiles = 0;
  for (unsigned c = 0; c < channels; ++c) {
    if (density::playsOn(c)) continue;
    std::ifstream record(density::recordFileOf(plan, c), std::ios::binary | std::ios::ate);
    const uint64_t size = record ? uint64_t(record.tellg()) : 0;
    recorded += size;
    // A record of its whole time limit, less what the start and the last
    // half may take.
    const uint64_t perSecond = uint64_t(sb::media::recordFormat(density::formatOf(c))->frameBytes) * 50;
    shortFiles += size + perSecond / 2 < uint64_t(plan.seconds) * perSecond;
  }

  const Counters k = countedBetween(counters0, counters1);
  const double elapsedS = double(end - start) / 1e7;
  const double simulatorMs = double(bench::growthBetween(excluded0, excluded1)) / 1e6;
  const double driverMs = double(process1 - process0) / 1e6 - simulatorMs;
  const uint64_t simulatorSwitches = bench::growthBetween(excludedSwitches0, excludedSwitches1);
  const uint64_t processSwitches = switches1 - switches0;
  const double driverSwitches = double(processSwitches > simulatorSwitches ? processSwitches - simulatorSwitches : 0);
  const double channelSeconds = double(channels) * elapsedS;
  for (const auto& l : report) std::printf("client: %s\n", l.c_str());
  std::printf("window: %.1f s; calls connected: %s; halves moved: %llu; channels idle in the window: %u\n", elapsedS,
              connected ? "all" : "not all", (unsigned long long)k.halves, k.idleChannels);
  std::printf("record files: %llu bytes, %llu shorter than their time limit\n", (unsigned long long)recorded,
              (unsigned long long)shortFiles);
  std::printf("late: %llu play halves, %llu record halves overwritten; %llu frames without data\n",
              (unsigned long long)k.latePlayHalves, (unsigned long long)k.overwrittenRecordHalves,
              (unsigned long long)k.underrunFrames);
  std::printf("cpu: driver host %.1f ms, simulator (%zu threads, not counted) %.1f ms\n", driverMs, simulatorThreads,
              simulatorMs);
  std::printf("driver host: %.0f context switches (simulator %llu, not counted), %llu register accesses\n",
              driverSwitches, (unsigned long long)simulatorSwitches, (unsigned long long)(accesses1 - accesses0));
  const bool realTime = clientExit == 0 && connected && k.idleChannels == 0 && shortFiles == 0 &&
                        k.latePlayHalves + k.overwrittenRecordHalves + k.underrunFrames == 0;
  std::printf(
      "trial: %u channels; real time: %s; driver cpu per channel-second: %.3f ms; context switches per "
      "channel-second: %.1f; register accesses per channel-second: %.1f\n",
      channels, realTime ? "yes" : "no", driverMs / channelSeconds, driverSwitches / channelSeconds,
      double(accesses1 - accesses0) / channelSeconds);
  return 0;
}

struct Outcome {
  bool ran = false, realTime = false;
  double cpuMs = 0, switches = 0, accesses = 0;
};

Outcome runTrial(const Family& f, unsigned channels, unsigned seconds) {
  std::printf("---- %u channels\n", channels);
  std::fflush(stdout);
  bench::ChildProcess child;
  Outcome o;
  std::vector<std::string> args = {"--trial", std::to_string(channels), "--seconds", std::to_string(seconds)};
  if (f.isa) args.push_back("--isa");
  if (!child.start(args)) return o;
  for (std::string l = child.line(); !l.empty(); l = child.line()) {
    std::printf("%s\n", l.c_str());
    unsigned n = 0;
    char verdict[8] = {};
    if (std::sscanf(l.c_str(),
                    "trial: %u channels; real time: %7[a-z]; driver cpu per channel-second: %lf ms; context switches "
                    "per channel-second: %lf; register accesses per channel-second: %lf",
                    &n, verdict, &o.cpuMs, &o.switches, &o.accesses) == 5) {
      o.ran = true;
      o.realTime = std::strcmp(verdict, "yes") == 0;
    }
  }
  std::fflush(stdout);
  if (child.wait() != 0) o.ran = false;
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 6 && std::strcmp(argv[1], "--client") == 0) {
    density::ClientPlan plan;
    plan.dir = argv[2];
    plan.channels = unsigned(std::atoi(argv[3]));
    plan.seconds = unsigned(std::atoi(argv[4]));
    plan.isa = std::strcmp(argv[5], "isa") == 0;
    plan.channelsPerBoard = (plan.isa ? kIsa : kPci).channelsPerBoard;
    return density::runClient(plan);
  }
  unsigned seconds = 10, channels = 0, trialChannels = 0;
  const Family* family = &kPci;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--isa") == 0) {
      family = &kIsa;
      continue;
    }
    if (i + 1 >= argc) break;
    const unsigned value = unsigned(std::max(0, std::atoi(argv[i + 1])));
    if (std::strcmp(argv[i], "--seconds") == 0)
      seconds = std::max(1u, value);
    else if (std::strcmp(argv[i], "--channels") == 0)
      channels = value;
    else if (std::strcmp(argv[i], "--trial") == 0)
      trialChannels = value;
    ++i;
  }
  const Family& f = *family;
  const unsigned most = f.maxChannels();
  if (trialChannels) return trial(f, std::clamp(trialChannels, 1u, most), seconds);

  if (channels) {
    const Outcome o = runTrial(f, std::min(channels, most), seconds);
    return o.ran ? 0 : 1;
  }
  // The largest count in real time: the most first, then halving the range.
  unsigned good = 0, bad = most + 1;
  Outcome goodOutcome;
  for (unsigned n = most; good + 1 < bad; n = (good + bad) / 2) {
    const Outcome o = runTrial(f, n, seconds);
    if (!o.ran) return 1;
    if (o.realTime) {
      good = n;
      goodOutcome = o;
    } else {
      bad = n;
    }
  }
  if (good == 0) {
    std::printf("largest real-time channel count: none of %u\n", most);
    return 1;
  }
  std::printf(
      "largest real-time channel count: %u of %u; driver cpu per channel-second at %u: %.3f ms; context switches per "
      "channel-second: %.1f; register accesses per channel-second: %.1f\n",
      good, most, good, goodOutcome.cpuMs, goodOutcome.switches, goodOutcome.accesses);
  return 0;
}
