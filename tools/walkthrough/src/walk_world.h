// The simulated world as the walk needs it: the world file's lines placed on
// the boards the walk reached, and the running world that serves a driver's
// lines (their states, and the audio the walk plays into them and records).
#pragma once

#include <string>
#include <vector>

#include "sim/line/control.h"
#include "sim/line/tone_plan.h"

namespace klwalk {

// A trunk line of the world file and where the walk found its channel.
struct WalkLine {
  std::string name, number;
  size_t board = 0;  // index into walkedBoards(); walkedBoards().size() when not walked
  unsigned channel = 0;
  kl::sim::line::ClearSignal clear = kl::sim::line::ClearSignal::LoopBreak;
  std::string plan;
};

// The world file's lines, in the order the file lists them, each placed on
// the walked board its board section is: a PCI board by its bus and slot (the
// driver numbers them in bus order, whatever order the file lists them in),
// an ISA board by its place among the ISA boards. False, said under `what`,
// when the world file cannot be read.
bool worldLines(const char* what, std::vector<WalkLine>& lines);

// The line on the device-local channel of walked board `board`, or null.
const WalkLine* lineOn(const std::vector<WalkLine>& lines, size_t board, unsigned channel);

// Connects to the root's running world. False, said under `what`, when none
// answers.
bool connectWorld(const char* what, kl::sim::line::ControlClient& world);

// Waits up to `ms` until the running world reports the line in `state`.
bool waitLineState(kl::sim::line::ControlClient& world, const std::string& line, const std::string& state, unsigned ms);

// The level (dBm0) of the loudest half second that `to` carries while a
// tone of `dbm0` at `hz` plays into `from` for `ms`.
bool toneHeard(kl::sim::line::ControlClient& world, const std::string& from, const std::string& to, double hz,
               double dbm0, unsigned ms, double* heard);

}  // namespace klwalk
