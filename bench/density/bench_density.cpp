// Channel density: the largest number of channels a driver keeps in real
// time, and the driver host's CPU per channel-second there: the PCI driver
// over eight-channel boards, or (--isa) the ISA driver over sixteen-channel
// boards served by its one device, up to the driver's limit of sixteen
// boards.
//
// A trial runs N channels of a world of boards (as many as N needs, up to
// sixteen PCI or ISA boards) for a window of S seconds:
// the first half of each board's lines call a far end of the exchange that
// answers and talks, then every channel plays (even channels) or records
// (odd channels) a file, in coding formats that change from channel to
// channel (mu-law, A-law, 16-bit linear, GSM, ADPCM), all at once. A trial
// is in real time when, over the window, no play half came late, no record
// half was overwritten, no running play ran out of data, every channel moved
// data and every operation ended by its time limit with a whole record file
// that holds the tone its line carried over the window. Every record
// channel's line carries a tone of its own (put into the line, under the
// silent far end of a call or without one); the trial decodes each record
// file and checks its level and frequency in every 100 ms of the window.
//
// The search runs the most channels first; when that trial is not in real
// time it halves the range between the largest count known to hold and the
// smallest known to fail. Each trial is this program run with --trial, in a
// private root of its own.
//
// A trial is the driver host itself: it asks for the driver host's
// scheduling (no timer slack, a 1 ms slice), installs the simulated world
// (the boards with their DSP firmware, wired to the lines of the root's
// world process, which runs the exchange), calls the driver's entry point
// with its service's registry path (installed by scripts/install) and
// serves the devices over the device transport, as the zrpci and kldsp
// hosts do. A second process, this program run with --client, is the
// application, with an application's scheduling.
//
// CPU: the kernel's scheduler clock of every thread of the trial. The
// threads that installing the world started (the DSPs' firmware threads)
// are the simulator, as is the world process; the main thread only waits
// and reads counters. The driver host's CPU is the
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
//   bench-density [--isa] [--seconds S (10)] [--channels N (search up to 128, or 256 with --isa)]
// A count past the driver's limit is refused, the limit named.
// The last line reads
//   largest real-time channel count: N of M; driver cpu per channel-second at N: T ms;
//   context switches per channel-second: C; register accesses per channel-second: R
#include <stdlib.h>
#include <unistd.h>

#include <nt/driver_host.h>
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
#include "sim/line/control.h"
#include "tone_analysis.h"
#include "zrpci/zrpci_driver_entry.h"

namespace {

namespace sb = kl::sim::board;
namespace sbt = kl::sim::board::testing;

constexpr unsigned kCallSetUpS = 10;  // the calls are answered within this
// The rings fill, every operation runs, and the simulated world has caught
// up with the burst of every operation starting at once (on a busy machine
// its lines fell silent for a moment within the first three seconds).
constexpr unsigned kWarmUpMs = 3000;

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
const Family kPci = {"ZRPCI", 8, 16, ZrpciDriverEntry, bench::pciBoardSection, false};
const Family kIsa = {"KLDSP", 16, 16, KlIsaDriverEntry, isaBoardSection, true};

// The tone every record channel's line carries throughout the trial: a
// frequency of the channel's own, so that audio that reached another
// channel's file shows, at the play files' level.
constexpr double kToneDbm0 = -13;
double toneHzOf(unsigned channel) { return 400.0 + 100.0 * ((channel / 2) % 20); }
// The tone as its line plays it into the channel, the whole trial long
// (read before the trial starts, where a far end would read its file while
// it answers, with the exchange waiting).
std::string toneFileOf(const density::ClientPlan& plan, unsigned channel) {
  return plan.dir + "/tone-" + std::to_string(channel) + ".raw";
}

// Boards of the family, every channel on a trunk of the exchange, and a far
// end for every calling line that answers at the first ring: a calling play
// channel's talks, a calling record channel's is silent (its line carries
// the channel's tone).
std::string worldText(const Family& f, const density::ClientPlan& plan) {
  std::string w;
  const unsigned boards = (plan.channels + f.channelsPerBoard - 1) / f.channelsPerBoard;
  for (unsigned b = 0; b < boards; ++b) {
    w += f.boardSection(b);
    for (unsigned local = 0; local < f.channelsPerBoard; ++local) {
      const unsigned c = b * f.channelsPerBoard + local;
      w += "[line trunk" + std::to_string(c) + "]\nnumber = " + std::to_string(5550000 + c) + "\nboard = board" +
           std::to_string(b) + "\nchannel = " + std::to_string(local) + "\n\n";
      if (c < plan.channels && density::callsOn(c, f.channelsPerBoard))
        w += "[party far" + std::to_string(c) + "]\nnumber = " + density::partyNumberOf(c) + "\nanswer-after = 1\n" +
             (density::playsOn(c) ? "media = voice\n" : "media = silent\n") + "\n";
    }
  }
  return w;
}

// A file of a 1 kHz tone at -13 dBm0 in a format.
bool writePlayFile(const std::string& path, uint16_t format, unsigned seconds) {
  const sb::media::FormatInfo* f = sb::media::playFormat(format);
  if (!f) return false;
  auto encoder = sb::media::makeEncoder(*f);
  const std::vector<int16_t> tone = sbt::sineSamples(1000, kToneDbm0, seconds * 1000);
  std::vector<uint8_t> data;
  for (size_t at = 0; at + kl::sim::line::kFrameSamples <= tone.size(); at += kl::sim::line::kFrameSamples) {
    kl::sim::line::Frame fr;
    std::copy_n(tone.begin() + long(at), fr.size(), fr.begin());
    encoder->encode(fr, data);
  }
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
  return bool(out);
}

// A record channel's tone as 16-bit samples.
bool writeToneFile(const std::string& path, double hz, unsigned seconds) {
  const std::vector<int16_t> tone = sbt::sineSamples(hz, kToneDbm0, seconds * 1000);
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(tone.data()), std::streamsize(tone.size() * sizeof(int16_t)));
  return bool(out);
}

// What the record files hold over the trial's window (the calls
// connected; the record began when the client's operations started): each
// file decoded and measured in pieces of 100 ms, every one of which holds
// the line's tone, its frequency within 3 % and its level within 3 dB.
struct AudioCheck {
  unsigned files = 0, holding = 0;
  unsigned worstChannel = 0;
  double worstLevel = kToneDbm0, worstHz = 0;  // the piece furthest off
  double worstOff = 0;                         // how far: the worse of level and frequency, 1 at the tolerance
};

constexpr double kLevelToleranceDb = 3;
constexpr double kFrequencyTolerance = 0.03;

// `fromS` and `seconds`: the window, from the record's start.
void checkRecording(AudioCheck& check, unsigned channel, uint16_t format, const std::vector<uint8_t>& data,
                    double fromS, double seconds) {
  const sb::media::FormatInfo* f = sb::media::recordFormat(format);
  ++check.files;
  if (!f) return;
  auto decoder = sb::media::makeDecoder(*f);
  std::vector<int16_t> samples;
  for (size_t at = 0; at + f->frameBytes <= data.size(); at += f->frameBytes)
    decoder->feed(std::span<const uint8_t>(data.data() + at, f->frameBytes), samples);
  // The window's place in the file is known to within the time the client
  // took to start every operation: its first and last 200 ms are left out.
  const size_t piece = kl::sim::line::kSampleRate / 10;
  const size_t first = size_t(fromS * kl::sim::line::kSampleRate) + 2 * piece;
  const size_t end = first + (size_t(seconds * 10) - 4) * piece;
  const double hz = toneHzOf(channel);
  unsigned off = 0;
  double offS = 0, offLevel = 0, offHz = 0;
  for (size_t at = first; at < end; at += piece) {
    sbt::ToneMeasure m;  // a file that ends early is silent there
    if (at + piece <= samples.size()) m = sbt::measureWindow(std::span<const int16_t>(samples.data() + at, piece), hz);
    const double by =
        std::max(std::abs(m.dbm0 - kToneDbm0) / kLevelToleranceDb, std::abs(m.hz - hz) / (hz * kFrequencyTolerance));
    if (by > 1 && off++ == 0) {
      offS = double(at) / kl::sim::line::kSampleRate;
      offLevel = m.dbm0;
      offHz = m.hz;
    }
    if (by > check.worstOff) {
      check.worstOff = by;
      check.worstChannel = channel;
      check.worstLevel = m.dbm0;
      check.worstHz = m.hz;
    }
  }
  check.holding += off == 0;
  if (off != 0)
    std::printf(
        "channel %u (format %u): its tone of %.0f Hz is off in %u of %zu pieces, first at %.1f s of the record "
        "(%.1f dBm0, %.0f Hz)\n",
        channel, unsigned(format), hz, off, (end - first) / piece, offS, offLevel, offHz);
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

// The world's answer to a control request (klsim's).
kl::sim::line::ControlReply worldRequest(const std::string& request) {
  kl::sim::line::ControlClient world;
  kl::sim::line::ControlReply reply;
  if (!world.connect(kl::sim::line::controlSocketPath(), reply.error)) return reply;
  return world.request(request);
}

// Its result lines; none when it failed.
std::vector<std::string> worldReply(const std::string& request) { return worldRequest(request).lines; }

// Waits until every call of the world is connected; false at the deadline.
bool callsConnected(unsigned expected, unsigned seconds) {
  const uint64_t end = kl::clock::nowMs() + uint64_t(seconds) * 1000;
  for (;;) {
    // "call ID FROM TO STATE AGE" and "KIND NAME NUMBER STATE [BOARD CHANNEL]"
    const std::vector<std::string> calls = worldReply("calls");
    const unsigned connected = unsigned(std::count_if(
        calls.begin(), calls.end(), [](const std::string& c) { return c.find(" connected ") != std::string::npos; }));
    if (connected >= expected) return true;
    if (kl::clock::nowMs() >= end) {
      std::printf("only %u of %u calls connected\n", connected, expected);
      for (const std::string& call : calls)
        if (call.find(" connected ") == std::string::npos) std::printf("%s\n", call.c_str());
      for (const std::string& e : worldReply("list"))
        if (e.rfind("line ", 0) == 0 && e.find(" idle ") == std::string::npos) std::printf("%s\n", e.c_str());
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
  // The trial is the driver host: its threads are scheduled as a driver
  // host's (every thread started from here on inherits it).
  kl::nt::askForKernelThreadScheduling();
  bench::PrivateRoot root("bench-density");
  if (!root.made()) return 1;

  // Each operation runs past the window by a second; the play files and the
  // tones are longer.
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
  for (unsigned c = 0; c < channels; ++c) {
    if (density::playsOn(c)) continue;
    if (!writeToneFile(toneFileOf(plan, c), toneHzOf(c), kCallSetUpS + plan.seconds + 5)) {
      std::fprintf(stderr, "bench-density: cannot write the tone of channel %u\n", c);
      return 1;
    }
  }
  if (!root.install(worldText(f, plan))) return 1;

  sb::registerLineFunctions();
  sb::registerMediaFunctions();
  const std::set<pid_t> before = bench::threadIds();
  std::string error;
  if (!sb::installSimulatedWorld(f.service, &error)) {
    std::fprintf(stderr, "bench-density: the simulated world does not start: %s\n", error.c_str());
    return 1;
  }
  // Every record channel hears its tone from its line, in a call or not.
  for (unsigned c = 0; c < channels; ++c) {
    if (density::playsOn(c)) continue;
    const kl::sim::line::ControlReply played =
        worldRequest("play trunk" + std::to_string(c) + " " + toneFileOf(plan, c));
    if (!played.ok) {
      std::fprintf(stderr, "bench-density: the line of channel %u does not play its tone: %s\n", c,
                   played.error.c_str());
      sb::removeSimulatedWorld();
      return 1;
    }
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
  const uint64_t recordsBegan = kl::clock::now100ns();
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
  AudioCheck audio;
  for (unsigned c = 0; c < channels; ++c) {
    if (density::playsOn(c)) continue;
    std::ifstream record(density::recordFileOf(plan, c), std::ios::binary);
    const std::vector<uint8_t> data((std::istreambuf_iterator<char>(record)), std::istreambuf_iterator<char>());
    const uint64_t size = data.size();
    recorded += size;
    checkRecording(audio, c, density::formatOf(c), data, double(start - recordsBegan) / 1e7, double(end - start) / 1e7);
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
  std::printf(
      "recorded audio: %u of %u files hold their line's tone (%.0f dBm0 within %.0f dB, its frequency within %.0f "
      "%%) in every 100 ms of the window; the piece furthest off: channel %u, %.1f dBm0, %.0f Hz of %.0f Hz\n",
      audio.holding, audio.files, kToneDbm0, kLevelToleranceDb, kFrequencyTolerance * 100, audio.worstChannel,
      audio.worstLevel, audio.worstHz, toneHzOf(audio.worstChannel));
  std::printf("late: %llu play halves, %llu record halves overwritten; %llu frames without data\n",
              (unsigned long long)k.latePlayHalves, (unsigned long long)k.overwrittenRecordHalves,
              (unsigned long long)k.underrunFrames);
  std::printf("cpu: driver host %.1f ms, simulator (%zu threads, not counted) %.1f ms\n", driverMs, simulatorThreads,
              simulatorMs);
  std::printf("driver host: %.0f context switches (simulator %llu, not counted), %llu register accesses\n",
              driverSwitches, (unsigned long long)simulatorSwitches, (unsigned long long)(accesses1 - accesses0));
  const bool realTime = clientExit == 0 && connected && k.idleChannels == 0 && shortFiles == 0 &&
                        audio.holding == audio.files &&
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
    // An application, started by the trial: not the driver host's scheduling.
    kl::nt::askForApplicationScheduling();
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
  for (unsigned asked : {channels, trialChannels}) {
    if (asked <= most) continue;
    std::fprintf(stderr, "bench-density: %u channels is past the %s driver's limit of %u (%u boards of %u)\n", asked,
                 f.service, most, f.maxBoards, f.channelsPerBoard);
    return 2;
  }
  if (trialChannels) return trial(f, trialChannels, seconds);

  if (channels) {
    const Outcome o = runTrial(f, channels, seconds);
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
