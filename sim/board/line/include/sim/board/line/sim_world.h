// A simulated world as a driver host runs it: the boards on the simulated
// bus, the exchange with its lines, phones and parties, each board channel
// wired to the line or phone the world names for it, and the control socket
// klsim talks to.
#pragma once

#include <memory>
#include <string>

#include "sim/board/sim_bus.h"
#include "sim/line/control.h"
#include "sim/line/exchange.h"

namespace kl::sim::board {

// The board and DSP-local channel of a board's voice channel; false when
// the board has no such channel.
bool channelLocation(const PciBoard& board, unsigned channel, unsigned& dsp, unsigned& local);

// Attaches every port of the exchange whose line or phone names a board
// (by its section name) and channel. Throws world::WorldError when a line
// names a board or channel that does not exist.
void wireLines(SimBus& bus, line::Exchange& exchange, const std::string& worldFile);

class SimWorld {
 public:
  // Builds the world of a document (throws world::WorldError). The line
  // functions are registered with the firmware; the exchange runs on its
  // own thread once started.
  explicit SimWorld(const world::Document& doc);
  ~SimWorld();
  SimWorld(const SimWorld&) = delete;
  SimWorld& operator=(const SimWorld&) = delete;

  // Starts the exchange and serves control requests on
  // line::controlSocketPath(name); false (and error) when the socket cannot be made.
  bool start(const std::string& name, std::string& error);
  void stop();

  SimBus& bus() { return *bus_; }
  line::Exchange& exchange() { return *exchange_; }

 private:
  std::unique_ptr<line::Exchange> exchange_;
  std::unique_ptr<SimBus> bus_;
  std::unique_ptr<line::ControlServer> control_;
};

}  // namespace kl::sim::board
