/*
 * Builds a simulated telephone world from a parsed document and runs it. The constructor refuses
 * unknown section types, reads the exchange configuration, and checks the wiring against the
 * boards before it creates the exchange, so a World that exists has consistent wiring. start
 * brings up the exchange and then the control server that works on it, and stop takes them down in
 * the reverse order. portsOfBoards gives the wiring that a driver host for one board type needs.
 */
#include "sim/line/world.h"

#include <algorithm>

#include "sim/line/control.h"
#include "sim/line/exchange.h"
#include "sim/line/world_lines.h"
#include "sim/world/boards.h"

namespace kl::sim::line {
namespace {

// Finds the line to name in an error message. 0 means that no section has this type and name.
unsigned sectionLine(const world::Document& doc, const char* type, const std::string& name) {
  for (const world::Section& s : doc.sections)
    if (s.type == type && s.name == name) return s.line;
  return 0;
}

}  // namespace

bool isBoardSectionType(const std::string& type) { return type == kPciBoardSection || type == kIsaBoardSection; }

void requireKnownWorldTypes(const world::Document& doc) {
  auto known = [](const std::string& type) {
    return isBoardSectionType(type) || std::any_of(std::begin(kLineSectionTypes), std::end(kLineSectionTypes),
                                                   [&](const char* t) { return type == t; });
  };
  for (const world::Section& s : doc.sections)
    if (!known(s.type)) throw world::WorldError(doc.file, s.line, "unknown section type '" + s.type + "'");
}

World::World(world::Document doc) : doc_(std::move(doc)) {
  requireKnownWorldTypes(doc_);
  ExchangeConfig cfg = readExchangeConfig(doc_);
  std::map<std::string, unsigned> channels;
  for (const auto& b : world::pciBoards(doc_)) {
    boardTypes_[b.name] = kPciBoardSection;
    channels[b.name] = b.channels();
  }
  for (const auto& b : world::isaBoards(doc_)) {
    boardTypes_[b.name] = kIsaBoardSection;
    channels[b.name] = b.channels;
  }
  // Every line and phone wired to a board names an existing channel.
  auto check = [&](const char* type, const std::string& name, const std::string& board, int channel) {
    // A line without a board has no wiring to check, so its channel number is not looked at.
    if (board.empty()) return;
    auto it = channels.find(board);
    if (it == channels.end())
      throw world::WorldError(doc_.file, sectionLine(doc_, type, name), "no board named " + board);
    // Channels count from 0: a board with 8 channels takes 0 to 7, and channel 8 is refused.
    if (channel < 0 || unsigned(channel) >= it->second)
      throw world::WorldError(doc_.file, sectionLine(doc_, type, name),
                              "board " + board + " has no channel " + std::to_string(channel));
  };
  for (const auto& l : cfg.lines) check("line", l.name, l.board, l.channel);
  for (const auto& p : cfg.phones) check("phone", p.name, p.board, p.channel);
  exchange_ = std::make_unique<Exchange>(std::move(cfg));
}

World::~World() { stop(); }

std::vector<PortWiring> World::portsOfBoards(const std::string& boardType) const {
  std::vector<PortWiring> out;
  auto add = [&](const std::string& name, PortKind kind, const std::string& board, int channel) {
    auto it = boardTypes_.find(board);
    if (it == boardTypes_.end() || it->second != boardType) return;
    LinePort* port = exchange_->port(name);
    // The block is given as an index into the port memory, not as a pointer, because a host in
    // another process maps that memory at an address of its own.
    out.push_back({name, kind, board, channel, exchange_->portMemory().indexOf(port->block())});
  };
  for (const auto& l : exchange_->config().lines) add(l.name, PortKind::Trunk, l.board, l.channel);
  for (const auto& p : exchange_->config().phones) add(p.name, PortKind::Station, p.board, p.channel);
  return out;
}

bool World::start(std::string& error) {
  exchange_->start();
  control_ = std::make_unique<ControlServer>(*exchange_, controlSocketPath());
  std::string why;
  // A failed start undoes itself: the control server is dropped and the exchange stopped.
  if (!control_->start(why)) {
    control_.reset();
    exchange_->stop();
    error = "world control socket: " + why;
    return false;
  }
  return true;
}

// Can be called more than once, as the destructor does after an explicit stop. The control server
// goes first because it was built on a reference to the exchange.
void World::stop() {
  if (control_) {
    control_->stop();
    control_.reset();
  }
  if (exchange_) exchange_->stop();
}

}  // namespace kl::sim::line
