// The whole simulated world of one driver host: the boards on the bus, the
// exchange with its lines, phones and parties, every board channel wired to
// its line, and the world's control socket (klsim).
//
// A driver host installs it from its DriverHostConfig:
//   config.installBackend = kl::sim::board::installSimulatedWorld;
//   config.removeBackend = kl::sim::board::removeSimulatedWorld;
#pragma once

#include <memory>
#include <string>

#include "sim/board/sim_bus.h"
#include "sim/world/world_file.h"

namespace kl::sim::line {
class Exchange;
class ControlServer;
}  // namespace kl::sim::line

namespace kl::sim::board {

// Section types of the world file that some part of the simulator reads.
void requireKnownWorldTypes(const world::Document& doc);

class SimulatedWorld {
 public:
  // Builds the world of a document (powered, not yet running); throws
  // world::WorldError for a malformed world, an unknown section type, or a
  // line wired to a board or channel that does not exist.
  explicit SimulatedWorld(const world::Document& doc);
  ~SimulatedWorld();
  SimulatedWorld(const SimulatedWorld&) = delete;
  SimulatedWorld& operator=(const SimulatedWorld&) = delete;

  // Runs the exchange, serves the control socket of `name` and installs the
  // boards as the bus backend; false with a reason when the socket fails.
  bool start(const std::string& name, std::string* error);
  // Removes the backend and stops the control socket and the exchange.
  void stop();

  SimBus& bus() { return *bus_; }
  line::Exchange& exchange() { return *exchange_; }

 private:
  std::unique_ptr<line::Exchange> exchange_;
  std::unique_ptr<SimBus> bus_;
  std::unique_ptr<line::ControlServer> control_;
  bool installed_ = false;
};

// The driver host's hooks: load the world under the root (or the default)
// and start it under the service's name; remove it after the unload.
bool installSimulatedWorld(const std::string& service, std::string* error);
void removeSimulatedWorld();
// The world installSimulatedWorld made (nullptr when none).
SimulatedWorld* installedWorld();

}  // namespace kl::sim::board
