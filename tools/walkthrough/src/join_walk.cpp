#include "join_walk.h"

#include <cstdio>
#include <string>
#include <vector>

#include "device_walk.h"
#include "kldspdll/kldspdll.h"
#include "walk_world.h"

namespace klwalk {

namespace line = kl::sim::line;

namespace {

constexpr double kToneDbm0 = -20;
constexpr double kToneHz = 1000;
constexpr unsigned kToneMs = 1500;
constexpr double kSilentDbm0 = -50;

// An ISA board switches on the bus when bit 1 of its report options is set:
// word 9 of the board information the library gives for it.
constexpr uint32_t kIsaSwitchingBit = 0x0002;

std::string levelText(double dbm0) {
  if (dbm0 < kSilentDbm0) return "silence";
  char text[32];
  std::snprintf(text, sizeof text, "%.1f dBm0", dbm0);
  return text;
}

// The library's exports the join calls, bound at run time: the walk loads
// the library only when one driver runs.
struct Exports {
  decltype(&KLJoin) join = nullptr;
  decltype(&KLSplit) split = nullptr;
  decltype(&KLStartMUX) startMux = nullptr;
  decltype(&KLGetBoardInfo) boardInfo = nullptr;
  decltype(&KLGetLastErrorA) lastError = nullptr;

  explicit Exports(HMODULE library) {
    bind(library, "KLJoin", join);
    bind(library, "KLSplit", split);
    bind(library, "KLStartMUX", startMux);
    bind(library, "KLGetBoardInfo", boardInfo);
    bind(library, "KLGetLastErrorA", lastError);
  }
  bool complete() const { return join && split && startMux && boardInfo && lastError; }

  // The library's text of the error it stored last.
  std::string errorText() const {
    char text[256] = {};
    uint16_t length = sizeof text;
    uint32_t code = 0;
    if (lastError(&code, &length, text) != 0) return "";
    return text;
  }
  // Whether an ISA board's information says it switches on the bus.
  bool switches(size_t board) const {
    KL_BOARD_INFO info{};
    return boardInfo(int32_t(board), &info) == 0 && (info.words[9] & kIsaSwitchingBit) != 0;
  }

 private:
  template <typename F>
  static void bind(HMODULE library, const char* name, F& to) {
    to = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(library, name)));
  }
};

}  // namespace

JoinResult walkJoin(HMODULE library, bool isa) {
  const Exports exports(library);
  std::vector<WalkLine> lines;
  line::ControlClient world;
  if (!exports.complete() || !worldLines("join", lines) || !connectWorld("join", world)) return JoinResult::kFailed;
  const std::vector<WalkedBoard>& boards = walkedBoards();
  // The library numbers channels from 1, board after board.
  auto channelOf = [&](const WalkLine& l) {
    int32_t channel = int32_t(l.channel) + 1;
    for (size_t b = 0; b < l.board && b < boards.size(); ++b) channel += int32_t(boards[b].channels);
    return channel;
  };
  // Lines on boards the walk reached, the first two of different boards if
  // there are such.
  std::vector<const WalkLine*> reached;
  for (const WalkLine& l : lines)
    if (l.board < boards.size() && l.channel < boards[l.board].channels) reached.push_back(&l);
  const WalkLine* one = reached.empty() ? nullptr : reached[0];
  const WalkLine* two = nullptr;
  for (const WalkLine* l : reached)
    if (l->board != one->board) {
      two = l;
      break;
    }
  if (!two && reached.size() > 1) two = reached[1];
  if (!one || !two) {
    std::printf("join: the world has no two lines to join\n");
    return JoinResult::kFailed;
  }
  const int32_t a = channelOf(*one), b = channelOf(*two);
  std::printf("join channel %d (board %zu, line %s) and channel %d (board %zu, line %s)\n", a, one->board,
              one->name.c_str(), b, two->board, two->name.c_str());
  uint16_t reply = 0;
  if (isa) exports.startMux(&reply);  // a switch already started stays as it is
  if (const uint32_t status = exports.join(a, b)) {
    const std::string text = exports.errorText();
    std::printf("  KLJoin failed, error 0x%08X: %s\n", status, text.c_str());
    if (isa) {
      for (const WalkLine* l : {one, two})
        if (!exports.switches(l->board)) {
          std::printf("  join refused: board %zu cannot switch (its board information has no switching)\n", l->board);
          return JoinResult::kRefused;
        }
    }
    return JoinResult::kFailed;
  }
  double joined = 0, apart = 0;
  if (!toneHeard(world, one->name, two->name, kToneHz, kToneDbm0, kToneMs, &joined)) return JoinResult::kFailed;
  std::printf("  tone of %.1f dBm0 at %.0f Hz into %s: %s hears %s\n", kToneDbm0, kToneHz, one->name.c_str(),
              two->name.c_str(), levelText(joined).c_str());
  if (const uint32_t status = exports.split(a, b)) {
    std::printf("  KLSplit failed, error 0x%08X\n", status);
    return JoinResult::kFailed;
  }
  if (!toneHeard(world, one->name, two->name, kToneHz, kToneDbm0, kToneMs, &apart)) return JoinResult::kFailed;
  std::printf("  split: %s hears %s\n", two->name.c_str(), levelText(apart).c_str());
  return joined >= kSilentDbm0 && apart < kSilentDbm0 ? JoinResult::kMade : JoinResult::kFailed;
}

}  // namespace klwalk
