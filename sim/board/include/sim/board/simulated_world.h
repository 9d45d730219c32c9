// The simulated world as a driver host sees it: the boards on the bus, with
// their channels wired to the lines of the world's exchange.
//
// A driver host's exchange, lines, phones and parties are the root's one
// world process (sim/line/world_server.h), which every driver host of the
// root shares: the host drives the lines of its own family's boards there.
// A driver host installs it from its DriverHostConfig:
//   config.installBackend = kl::sim::board::installSimulatedWorld;
//   config.removeBackend = kl::sim::board::removeSimulatedWorld;
// Tests of the boards build a world of their own in their process instead.
#pragma once

#include <memory>
#include <string>

#include "sim/board/sim_bus.h"
#include "sim/world/world_file.h"

namespace kl::sim::line {
class Exchange;
class LinePort;
class World;
class WorldLink;
}  // namespace kl::sim::line

namespace kl::sim::board {

class SimulatedWorld {
 public:
  // A world of its own, in this process, with every board's channels wired
  // to its lines (powered, not yet running); throws world::WorldError for
  // a malformed world, an unknown section type, or a line wired to a board
  // or channel that does not exist.
  explicit SimulatedWorld(const world::Document& doc);
  // The boards of the root's world process, those of the link's section
  // type wired to its lines; throws world::WorldError.
  explicit SimulatedWorld(std::unique_ptr<line::WorldLink> link);
  ~SimulatedWorld();
  SimulatedWorld(const SimulatedWorld&) = delete;
  SimulatedWorld& operator=(const SimulatedWorld&) = delete;

  // Runs a world of its own (the exchange and klsim's control socket) and
  // installs the boards as the bus backend; false with a reason when the
  // socket fails.
  bool start(std::string* error);
  // Removes the backend and stops a world of its own.
  void stop();

  SimBus& bus() { return *bus_; }
  // A world of its own's exchange (a driver host's runs in the world process).
  line::Exchange& exchange();
  // The line port a board channel is wired to; null when none.
  line::LinePort* port(const std::string& board, int channel);

 private:
  void wireBoards();

  std::unique_ptr<line::World> own_;
  std::unique_ptr<line::WorldLink> link_;
  std::unique_ptr<SimBus> bus_;
  bool installed_ = false;
};

// The driver host's hooks: attach the service's boards to the root's world
// (starting its world process when none runs) and install them; remove
// them after the unload.
bool installSimulatedWorld(const std::string& service, std::string* error);
void removeSimulatedWorld();
// The world installSimulatedWorld made (nullptr when none).
SimulatedWorld* installedWorld();

}  // namespace kl::sim::board
