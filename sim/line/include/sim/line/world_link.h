// A driver host's hold on the root's world process (world_server.h): the
// world's document, and the equipment side of the lines wired to the boards
// of one section type, over the world's shared port memory.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "sim/line/line_port.h"
#include "sim/line/port_memory.h"
#include "sim/world/world_file.h"

namespace kl::sim::line {

class WorldLink {
 public:
  // Attaches for the boards of a section type ("pci-board", "isa-board"),
  // starting the world process when none runs; null, with the reason, when
  // the world cannot be reached or refuses (a malformed world file names
  // its file and line).
  static std::unique_ptr<WorldLink> attach(const std::string& boardType, std::string& error);
  // Detaches: waits a while for the world to take the host's leave, and,
  // when this host was its last, for the world process to end.
  ~WorldLink();
  WorldLink(const WorldLink&) = delete;
  WorldLink& operator=(const WorldLink&) = delete;

  const world::Document& document() const { return doc_; }
  // The port of a board channel this host drives; null when none.
  LinePort* port(const std::string& board, int channel);

 private:
  WorldLink() = default;

  int fd_ = -1;
  world::Document doc_;
  std::unique_ptr<PortMemory> memory_;
  std::map<std::pair<std::string, int>, std::unique_ptr<LinePort>> ports_;
};

}  // namespace kl::sim::line
