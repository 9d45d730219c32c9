/*
 * Ties the world file to the boards already walked and drives the running world through its
 * control client. worldLines turns each line's board name into an index into walkedBoards(), so it
 * needs the device walk done first. connectWorld must succeed before waitLineState or toneHeard
 * send their text requests. Audio passes through temporary files: toneHeard writes the tone, has
 * the world play and record, and measures the recording itself.
 */
#include "walk_world.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <utility>

#include "device_walk.h"
#include "sim/line/audio.h"
#include "sim/line/world_lines.h"
#include "sim/world/boards.h"
#include "sim/world/world_file.h"

namespace klwalk {

namespace line = kl::sim::line;
namespace world = kl::sim::world;

namespace {

// The walked board each board section of the world is.
std::vector<std::pair<std::string, size_t>> boardSections(const world::Document& doc) {
  std::vector<std::pair<std::string, size_t>> sections;
  const std::vector<WalkedBoard>& walked = walkedBoards();
  for (const world::PciBoardConfig& c : world::pciBoards(doc)) {
    // With slots 5 and 7 walked as boards 0 and 1 on one bus, a section for slot 7 listed first
    // still gets 1. Without a match `at` ends at walked.size(), which means not walked.
    size_t at = 0;
    while (at < walked.size() && (walked[at].isa || walked[at].bus != c.bus || walked[at].slot != c.slot)) ++at;
    sections.emplace_back(c.name, at);
  }
  size_t isaSeen = 0;
  for (const world::IsaBoardConfig& c : world::isaBoards(doc)) {
    // `nth` advances only on ISA boards: with a PCI board at 0 and ISA boards at 1 and 2, the
    // second ISA section passes 1 and stops at 2.
    size_t at = 0, nth = 0;
    for (; at < walked.size(); ++at)
      if (walked[at].isa && nth++ == isaSeen) break;
    sections.emplace_back(c.name, at);
    ++isaSeen;
  }
  return sections;
}

std::string tempPath(const char* what) {
  const char* dir = std::getenv("TMPDIR");
  return std::string(dir && *dir ? dir : "/tmp") + "/klwalk-" + std::to_string(getpid()) + "-" + what;
}

}  // namespace

bool worldLines(const char* what, std::vector<WalkLine>& lines) {
  try {
    const world::Document doc = world::load();
    const auto sections = boardSections(doc);
    const line::ExchangeConfig exchange = line::readExchangeConfig(doc);
    for (const line::LineConfig& l : exchange.lines) {
      WalkLine w;
      w.name = l.name;
      w.number = l.number;
      w.board = walkedBoards().size();
      for (const auto& [name, at] : sections)
        if (name == l.board) w.board = at;
      // A negative channel leaves the line unplaced even if its board was walked; the channel 0
      // set next is then only a filler.
      if (l.channel < 0) w.board = walkedBoards().size();
      w.channel = l.channel < 0 ? 0 : unsigned(l.channel);
      w.plan = l.plan;
      const auto plan = exchange.plans.find(l.plan);
      if (plan != exchange.plans.end()) w.clear = plan->second.clear;
      lines.push_back(w);
    }
    return true;
  } catch (const world::WorldError& e) {
    std::printf("%s: the world file cannot be read: %s\n", what, e.what());
    return false;
  }
}

const WalkLine* lineOn(const std::vector<WalkLine>& lines, size_t board, unsigned channel) {
  for (const WalkLine& l : lines)
    if (l.board == board && l.channel == channel) return &l;
  return nullptr;
}

bool connectWorld(const char* what, line::ControlClient& world) {
  std::string error;
  if (world.connect(line::controlSocketPath(), error)) return true;
  std::printf("%s: the simulated world's lines cannot be reached (%s)\n", what, error.c_str());
  return false;
}

bool waitLineState(line::ControlClient& world, const std::string& name, const std::string& state, unsigned ms) {
  // Asks before it checks the time, so `ms` 0 still asks once and 100 asks three times. A failed
  // request counts as not there yet.
  for (unsigned waited = 0;; waited += 50) {
    const line::ControlReply reply = world.request("state " + name);
    if (reply.ok && !reply.lines.empty() && reply.lines[0] == state) return true;
    if (waited >= ms) return false;
    Sleep(50);
  }
}

bool toneHeard(line::ControlClient& world, const std::string& from, const std::string& to, double hz, double dbm0,
               unsigned ms, double* heard) {
  const std::string tone = tempPath("tone.raw"), recorded = tempPath("heard.wav");
  std::vector<int16_t> pcm(line::kSampleRate * ms / 1000);
  const double amplitude = line::dbm0ToAmplitude(dbm0);
  for (size_t i = 0; i < pcm.size(); ++i)
    pcm[i] = int16_t(std::lround(amplitude * std::sin(2 * M_PI * hz * double(i) / line::kSampleRate)));
  // The temporary stream closes at the end of this statement, so the file is written out before
  // the world is told to play it.
  std::ofstream(tone, std::ios::binary)
      .write(reinterpret_cast<const char*>(pcm.data()), std::streamsize(pcm.size() * 2));
  bool ok = world.request("record " + to + " " + recorded).ok && world.request("play " + from + " " + tone).ok;
  Sleep(ms + 1000);  // the tone's time on the line and the frames the lines buffer
  // The request stands before `&& ok` so that the stop is sent even when the play failed.
  ok = world.request("record " + to + " stop").ok && ok;
  std::ifstream in(recorded, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
  std::remove(tone.c_str());
  std::remove(recorded.c_str());
  if (!ok) return false;
  std::vector<int16_t> samples(bytes.size() > 44 ? (bytes.size() - 44) / 2 : 0);
  if (!samples.empty()) std::memcpy(samples.data(), bytes.data() + 44, samples.size() * 2);
  // Half-second windows, moved a frame at a time, keep the silence around the tone from lowering
  // the level. The root of 2 below turns a sine's RMS back into its peak, 707 into 1000, to match
  // the amplitude the tone was made with. No full window, or only silence, gives -99.
  const size_t window = line::kSampleRate / 2;
  double loudest = 0;
  for (size_t at = 0; at + window <= samples.size(); at += line::kFrameSamples)
    loudest = std::max(loudest, line::rms(std::span<const int16_t>(samples).subspan(at, window)));
  *heard = loudest > 0 ? line::amplitudeToDbm0(loudest * std::sqrt(2.0)) : -99;
  return true;
}

}  // namespace klwalk
