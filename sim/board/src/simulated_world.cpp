/*
 * Joins the simulated boards to a telephone line world and makes their bus the backend of the
 * hardware access layer. The world is either owned here or reached through a link to another
 * process, and port() hides the difference while the boards are wired. installSimulatedWorld
 * builds and starts one for a driver service and keeps it in a global guarded by a mutex.
 */
#include "sim/board/simulated_world.h"

#include <cassert>
#include <cctype>
#include <mutex>

#include "nt/hal_backend.h"
#include "sim/line/exchange.h"
#include "sim/line/world.h"
#include "sim/line/world_link.h"

namespace kl::sim::board {
namespace {

// The boards each driver service drives.
struct ServiceBoards {
  const char* service;
  const char* boardSection;
};
constexpr ServiceBoards kServiceBoards[] = {
    {"ZRPCI", line::kPciBoardSection},
    {"KLDSP", line::kIsaBoardSection},
};

// Ignores letter case and returns null for a service that drives no simulated board.
const char* boardSectionOf(const std::string& service) {
  std::string upper;
  for (char c : service) upper += char(std::toupper(static_cast<unsigned char>(c)));
  for (const ServiceBoards& s : kServiceBoards)
    if (upper == s.service) return s.boardSection;
  return nullptr;
}

std::mutex g_installedMutex;
std::unique_ptr<SimulatedWorld> g_installed;

}  // namespace

SimulatedWorld::SimulatedWorld(const world::Document& doc)
    : own_(std::make_unique<line::World>(doc)), bus_(SimBus::fromWorld(doc)) {
  wireBoards();
}

SimulatedWorld::SimulatedWorld(std::unique_ptr<line::WorldLink> link)
    : link_(std::move(link)), bus_(SimBus::fromWorld(link_->document())) {
  wireBoards();
}

SimulatedWorld::~SimulatedWorld() {
  stop();
  bus_.reset();  // the DSPs stop using the line ports first
  own_.reset();
  link_.reset();
}

// Runs once the world or link and the bus exist, since port() needs one of the former and the
// channel counts come from the latter.
void SimulatedWorld::wireBoards() {
  for (size_t i = 0; i < bus_->boardCount(); ++i) {
    PciBoard& b = bus_->board(i);
    for (unsigned ch = 0; ch < b.identity().channels; ++ch) b.attachLine(ch, port(b.config().name, int(ch)));
  }
  for (size_t i = 0; i < bus_->isaBoardCount(); ++i) {
    IsaBoard& b = bus_->isaBoard(i);
    for (unsigned ch = 0; ch < b.identity().channels; ++ch) b.attachLine(ch, port(b.config().name, int(ch)));
  }
}

line::LinePort* SimulatedWorld::port(const std::string& board, int channel) {
  return own_ ? own_->exchange().portForChannel(board, channel) : link_->port(board, channel);
}

line::Exchange& SimulatedWorld::exchange() {
  assert(own_ && "a driver host's exchange runs in the world process");
  return own_->exchange();
}

bool SimulatedWorld::start(std::string* error) {
  std::string why;
  // The world starts before the bus is published, so a failure leaves the current backend in
  // place.
  if (own_ && !own_->start(why)) {
    if (error) *error = why;
    return false;
  }
  kl::hal::setBusBackend(bus_.get());
  installed_ = true;
  return true;
}

void SimulatedWorld::stop() {
  // The backend is cleared just if it is still this bus. When a new world replaces an installed
  // one, the new bus is already set by the time the old object is destroyed, and must stay.
  if (installed_ && kl::hal::busBackend() == bus_.get()) kl::hal::setBusBackend(nullptr);
  installed_ = false;
  if (own_) own_->stop();
}

bool installSimulatedWorld(const std::string& service, std::string* error) {
  std::lock_guard lk(g_installedMutex);
  const char* boards = boardSectionOf(service);
  if (!boards) {
    if (error) *error = "service " + service + " drives no board of the simulated world";
    return false;
  }
  std::string why;
  auto link = line::WorldLink::attach(boards, why);
  if (!link) {
    if (error) *error = why;
    return false;
  }
  try {
    auto w = std::make_unique<SimulatedWorld>(std::move(link));
    if (!w->start(error)) return false;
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

// The pointer is not owned by the caller and dies with the next removal or replacement.
SimulatedWorld* installedWorld() {
  std::lock_guard lk(g_installedMutex);
  return g_installed.get();
}

}  // namespace kl::sim::board
