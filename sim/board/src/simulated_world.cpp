#include "sim/board/simulated_world.h"

#include <algorithm>
#include <cctype>
#include <mutex>

#include "nt/hal_backend.h"
#include "sim/line/control.h"
#include "sim/line/exchange.h"
#include "sim/line/world_lines.h"

namespace kl::sim::board {
namespace {

unsigned sectionLine(const world::Document& doc, const char* type, const std::string& name) {
  for (const world::Section& s : doc.sections)
    if (s.type == type && s.name == name) return s.line;
  return 0;
}

// Every line and phone wired to a board must name an existing channel.
void checkWiring(const world::Document& doc, const line::ExchangeConfig& cfg, SimBus& bus) {
  auto check = [&](const char* type, const std::string& name, const std::string& boardName, int channel) {
    if (boardName.empty()) return;
    for (size_t i = 0; i < bus.boardCount(); ++i) {
      PciBoard& b = bus.board(i);
      if (b.config().name != boardName) continue;
      if (channel < 0 || unsigned(channel) >= b.identity().channels)
        throw world::WorldError(doc.file, sectionLine(doc, type, name),
                                "board " + boardName + " has no channel " + std::to_string(channel));
      return;
    }
    for (size_t i = 0; i < bus.isaBoardCount(); ++i) {
      IsaBoard& b = bus.isaBoard(i);
      if (b.config().name != boardName) continue;
      if (channel < 0 || unsigned(channel) >= b.identity().channels)
        throw world::WorldError(doc.file, sectionLine(doc, type, name),
                                "board " + boardName + " has no channel " + std::to_string(channel));
      return;
    }
    throw world::WorldError(doc.file, sectionLine(doc, type, name), "no board named " + boardName);
  };
  for (const auto& l : cfg.lines) check("line", l.name, l.board, l.channel);
  for (const auto& p : cfg.phones) check("phone", p.name, p.board, p.channel);
}

std::mutex g_installedMutex;
std::unique_ptr<SimulatedWorld> g_installed;

}  // namespace

void requireKnownWorldTypes(const world::Document& doc) {
  for (const world::Section& s : doc.sections) {
    bool known = s.type == "pci-board" || s.type == "isa-board" ||
                 std::any_of(std::begin(line::kLineSectionTypes), std::end(line::kLineSectionTypes),
                             [&](const char* t) { return s.type == t; });
    if (!known) throw world::WorldError(doc.file, s.line, "unknown section type '" + s.type + "'");
  }
}

SimulatedWorld::SimulatedWorld(const world::Document& doc) {
  requireKnownWorldTypes(doc);
  line::ExchangeConfig cfg = line::readExchangeConfig(doc);
  bus_ = SimBus::fromWorld(doc);
  checkWiring(doc, cfg, *bus_);
  exchange_ = std::make_unique<line::Exchange>(std::move(cfg));
  for (size_t i = 0; i < bus_->boardCount(); ++i) {
    PciBoard& b = bus_->board(i);
    for (unsigned ch = 0; ch < b.identity().channels; ++ch)
      b.attachLine(ch, exchange_->portForChannel(b.config().name, int(ch)));
  }
  for (size_t i = 0; i < bus_->isaBoardCount(); ++i) {
    IsaBoard& b = bus_->isaBoard(i);
    for (unsigned ch = 0; ch < b.identity().channels; ++ch)
      b.attachLine(ch, exchange_->portForChannel(b.config().name, int(ch)));
  }
}

SimulatedWorld::~SimulatedWorld() {
  stop();
  bus_.reset();  // the DSPs stop using the line ports first
  exchange_.reset();
}

bool SimulatedWorld::start(const std::string& name, std::string* error) {
  exchange_->start();
  std::string worldName;
  for (char c : name) worldName += char(std::tolower(static_cast<unsigned char>(c)));
  control_ = std::make_unique<line::ControlServer>(*exchange_, line::controlSocketPath(worldName));
  std::string why;
  if (!control_->start(why)) {
    control_.reset();
    exchange_->stop();
    if (error) *error = "world control socket: " + why;
    return false;
  }
  kl::hal::setBusBackend(bus_.get());
  installed_ = true;
  return true;
}

void SimulatedWorld::stop() {
  if (installed_ && kl::hal::busBackend() == bus_.get()) kl::hal::setBusBackend(nullptr);
  installed_ = false;
  if (control_) {
    control_->stop();
    control_.reset();
  }
  if (exchange_) exchange_->stop();
}

bool installSimulatedWorld(const std::string& service, std::string* error) {
  std::lock_guard lk(g_installedMutex);
  try {
    auto w = std::make_unique<SimulatedWorld>(world::load());
    if (!w->start(service, error)) return false;
    g_installed = std::move(w);
    return true;
  } catch (const std::exception& e) {
    if (error) *error = e.what();
    return false;
  }
}

void removeSimulatedWorld() {
  std::lock_guard lk(g_installedMutex);
  g_installed.reset();
}

SimulatedWorld* installedWorld() {
  std::lock_guard lk(g_installedMutex);
  return g_installed.get();
}

}  // namespace kl::sim::board
