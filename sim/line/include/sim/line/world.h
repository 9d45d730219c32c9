// The lines of one world: its document checked whole (every section type
// known, the boards' and the lines' sections read, each line and phone on a
// board channel that exists), the exchange over its line ports, and
// klsim's control socket.
//
// The root's world process runs one for every driver host (world_server.h);
// tests of the boards run one of their own in their process.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "sim/line/line_port.h"
#include "sim/world/world_file.h"

namespace kl::sim::line {

class Exchange;
class ControlServer;

// A line or phone wired to a board channel, and its block in the
// exchange's port memory.
struct PortWiring {
  std::string name;
  PortKind kind = PortKind::Trunk;
  std::string board;
  int channel = -1;
  size_t block = 0;
};

// The section types of boards; a driver host drives the boards of one.
inline constexpr const char kPciBoardSection[] = "pci-board";
inline constexpr const char kIsaBoardSection[] = "isa-board";
bool isBoardSectionType(const std::string& type);

// Section types of the world file that some part of the simulator reads.
void requireKnownWorldTypes(const world::Document& doc);

class World {
 public:
  // Throws world::WorldError for a malformed world.
  explicit World(world::Document doc);
  ~World();
  World(const World&) = delete;
  World& operator=(const World&) = delete;

  const world::Document& document() const { return doc_; }
  Exchange& exchange() { return *exchange_; }
  // The lines and phones wired to the boards of a section type
  // ("pci-board", "isa-board"); none for another type.
  std::vector<PortWiring> portsOfBoards(const std::string& boardType) const;

  // Runs the exchange and serves the control socket; false with the
  // reason when the socket cannot be made.
  bool start(std::string& error);
  void stop();

 private:
  world::Document doc_;
  std::map<std::string, std::string> boardTypes_;  // board name -> its section type
  std::unique_ptr<Exchange> exchange_;
  std::unique_ptr<ControlServer> control_;
};

}  // namespace kl::sim::line
