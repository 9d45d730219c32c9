// Channel density of the simulated firmware: N channels play and record at
// once, each in one of the voice coding formats, its line looped back at the
// far end. A host thread drives them through the board model as the driver
// does (play data for each play-data message, the status word for each
// record half). Prints the process's CPU time per channel-second and whether
// every half came on time: a record half or a play-data request later than
// three frames after its real-time schedule is late, as is every frame a
// play ran dry and every record half the host could not free in time.
//
//   bench-firmware [channels (64)] [seconds (10)]
#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "board_driver.h"
#include "far_end.h"
#include "hapi/hapi.h"
#include "kl/clock.h"
#include "media_host.h"
#include "nt/hal_backend.h"
#include "sim/board/coff_image.h"
#include "sim/board/line/line_functions.h"
#include "sim/board/media/media_functions.h"
#include "sim/board/media/voice_codec.h"
#include "sim/board/sim_bus.h"
#include "sim/world/world_file.h"

namespace {

using namespace kl::sim::board;
using testing::MediaChannelRef;

constexpr unsigned kChannelsPerBoard = 8;

// A firmware image: the boot program needs one loaded section holding the entry.
const char* kImage = R"(
[image bench]
entry = 0x0100
[section .text]
page = 0
address = 0x0100
flags = 0x0020
size = 64
pattern = ramp 0x1000
)";

double cpuMs() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return (double(u.ru_utime.tv_sec) + double(u.ru_stime.tv_sec)) * 1000.0 +
         (double(u.ru_utime.tv_usec) + double(u.ru_stime.tv_usec)) / 1000.0;
}

std::vector<uint8_t> toneData(const media::FormatInfo& f, double hz, unsigned ms) {
  auto enc = media::makeEncoder(f);
  std::vector<uint8_t> out;
  double a = kl::sim::line::dbm0ToAmplitude(-12);
  uint64_t n = 0;
  for (unsigned t = 0; t < ms; t += 20) {
    kl::sim::line::Frame fr;
    for (auto& s : fr) s = int16_t(std::lround(a * std::sin(2 * M_PI * hz * double(n++) / 8000.0)));
    enc->encode(fr, out);
  }
  return out;
}

// Times later than three frames after the schedule that starts at the first
// time of the window and advances by `intervalMs`.
unsigned lateOf(const std::vector<uint64_t>& times100ns, uint64_t from, uint64_t to, double intervalMs) {
  std::vector<uint64_t> t;
  for (uint64_t v : times100ns)
    if (v >= from && v < to) t.push_back(v);
  unsigned late = 0;
  for (size_t k = 1; k < t.size(); ++k) {
    double due = double(t[0]) / 10000.0 + double(k) * intervalMs;
    if (double(t[k]) / 10000.0 > due + 60.0) ++late;
  }
  return late;
}

}  // namespace

int main(int argc, char** argv) {
  unsigned channels = argc > 1 ? unsigned(std::max(1, std::atoi(argv[1]))) : 64;
  unsigned seconds = argc > 2 ? unsigned(std::max(1, std::atoi(argv[2]))) : 10;
  const unsigned boards = (channels + kChannelsPerBoard - 1) / kChannelsPerBoard;

  registerLineFunctions();
  registerMediaFunctions();
  std::string world;
  for (unsigned b = 0; b < boards; ++b)
    world += "[pci-board board" + std::to_string(b) + "]\nslot = " + std::to_string(b + 1) +
             "\ntype = A\nserial = " + std::to_string(1000 + b) + "\n";
  auto bus = SimBus::fromWorld(kl::sim::world::parse(world, "bench-world"));
  kl::hal::setBusBackend(bus.get());
  testing::FarEnds lines(size_t(boards) * kChannelsPerBoard);
  for (unsigned i = 0; i < boards * kChannelsPerBoard; ++i) {
    bus->board(i / kChannelsPerBoard).attachLine(i % kChannelsPerBoard, &lines.port(i));
    lines.wire(i, i);  // the far end sends back what it hears
  }
  lines.start();

  auto image = buildCoff(coffImageFrom(kl::sim::world::parse(kImage, "bench-image")));
  std::vector<std::unique_ptr<testing::BoardDriver>> drivers;
  std::vector<testing::BoardDriver*> raw;
  auto found = testing::scanPciBoards();
  if (found.size() != boards) {
    std::fprintf(stderr, "bench-firmware: %zu boards found, %u expected\n", found.size(), boards);
    return 1;
  }
  for (auto& f : found) {
    drivers.push_back(std::make_unique<testing::BoardDriver>(f));
    std::string failure;
    if (!drivers.back()->bringUp(image, true, &failure)) {
      std::fprintf(stderr, "bench-firmware: board bring-up failed: %s\n", failure.c_str());
      return 1;
    }
    raw.push_back(drivers.back().get());
  }
  auto hostPtr = std::make_unique<testing::MediaHost>(raw, 2);
  testing::MediaHost& host = *hostPtr;

  const auto formats = media::allFormats();
  std::vector<MediaChannelRef> refs;
  std::vector<const media::FormatInfo*> fmt;
  for (unsigned i = 0; i < channels; ++i) {
    unsigned board = i / kChannelsPerBoard, ch = i % kChannelsPerBoard;
    MediaChannelRef r{board, ch < 4 ? 1u : 2u, ch % 4};
    const media::FormatInfo& f = formats[i % formats.size()];
    refs.push_back(r);
    fmt.push_back(&f);
    if (!host.record(r, f.code) || !host.play(r, f.code, toneData(f, 400 + 50 * (i % 12), 2000), true)) {
      std::fprintf(stderr, "bench-firmware: channel %u did not take its start\n", i);
      return 1;
    }
  }

  // One second to settle, then the measured window.
  kl::clock::sleepForMs(1000);
  std::vector<MediaCounters> before;
  for (auto& r : refs) before.push_back(mediaCounters(bus->board(r.board).identity(), r.dsp, r.local));
  uint64_t from = kl::clock::now100ns();
  double cpu0 = cpuMs();
  kl::clock::sleepForMs(uint64_t(seconds) * 1000);
  double cpu1 = cpuMs();
  uint64_t to = kl::clock::now100ns();

  unsigned lateRecord = 0, latePlay = 0, halves = 0, requests = 0;
  uint64_t underruns = 0, overwrites = 0;
  for (size_t i = 0; i < refs.size(); ++i) {
    const auto& f = *fmt[i];
    double intervalMs = double(f.halfBytes) / f.frameBytes * 20.0;
    std::vector<uint64_t> rec;
    for (const auto& h : host.recordHalves(refs[i]))
      if (h.words == f.halfWords()) rec.push_back(h.time100ns);
    auto req = host.playRequestTimes(refs[i]);
    for (uint64_t v : rec) halves += v >= from && v < to;
    for (uint64_t v : req) requests += v >= from && v < to;
    lateRecord += lateOf(rec, from, to, intervalMs);
    // Both halves are asked for at the start; then one request a half.
    latePlay += lateOf(req, from, to, intervalMs);
    MediaCounters c = mediaCounters(bus->board(refs[i].board).identity(), refs[i].dsp, refs[i].local);
    underruns += c.playUnderrunFrames - before[i].playUnderrunFrames;
    overwrites += c.recordOverwrites - before[i].recordOverwrites;
  }
  for (auto& r : refs) {
    host.stopPlay(r, true);
    host.stopRecord(r);
  }
  double perChannelSecond = (cpu1 - cpu0) / (double(channels) * double(to - from) / 1e7);
  unsigned late = lateRecord + latePlay + unsigned(underruns) + unsigned(overwrites);
  std::printf(
      "formats: A-law, mu-law, 16-bit linear, ADPCM 8 kHz, ADPCM 6 kHz, GSM in turn; %u boards; %.1f s measured\n",
      boards, double(to - from) / 1e7);
  std::printf(
      "record halves: %u (%u late); play requests: %u (%u late); play frames without data: %llu; "
      "record halves filled before freed: %llu\n",
      halves, lateRecord, requests, latePlay, (unsigned long long)underruns, (unsigned long long)overwrites);
  std::printf("channels: %u; cpu per channel-second: %.2f ms; late halves: %u\n", channels, perChannelSecond, late);
  std::fflush(stdout);
  hostPtr.reset();
  drivers.clear();
  kl::hal::setBusBackend(nullptr);
  bus.reset();
  lines.stop();
  return 0;
}
