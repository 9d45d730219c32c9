/*
 * Builds the exchange and the boards from one world document and joins them: wireLines() uses
 * channelLocation() to turn each named board channel into a DSP and local number and attaches the
 * port there. start() runs the exchange and then the control server that acts on it; stop() ends
 * them in the reverse order.
 */
#include "sim/board/line/sim_world.h"

#include "sim/board/line/line_functions.h"
#include "sim/line/world_lines.h"
#include "sim/world/world_file.h"

namespace kl::sim::board {

bool channelLocation(const PciBoard& board, unsigned channel, unsigned& dsp, unsigned& local) {
  const BoardIdentity& id = board.identity();
  if (channel >= id.channels || id.dsps == 0) return false;
  if (hapi::pciSplitLocals(id.type)) {
    // On these boards every channel sits on DSP 1 at an even local number: channel 3 is local 6.
    dsp = 1;
    local = channel * 2;
    return true;
  }
  // With 8 channels on 2 DSPs each DSP takes 4, so channel 5 is DSP 2, local 1.
  unsigned perDsp = std::min(4u, id.channels / id.dsps);
  if (perDsp == 0) return false;
  dsp = 1 + channel / perDsp;
  local = channel % perDsp;
  // The cap of four can leave channels over: with 10 channels on 2 DSPs, channel 8 would need DSP
  // 3 and is refused.
  return dsp <= id.dsps;
}

void wireLines(SimBus& bus, line::Exchange& ex, const std::string& worldFile) {
  auto attach = [&](const std::string& name, const std::string& boardName, int channel) {
    if (boardName.empty()) return;
    PciBoard* board = nullptr;
    for (size_t i = 0; i < bus.boardCount(); ++i)
      if (bus.board(i).config().name == boardName) board = &bus.board(i);
    if (!board) throw world::WorldError(worldFile, 0, name + ": no board \"" + boardName + "\"");
    unsigned dsp = 0, local = 0;
    if (channel < 0 || !channelLocation(*board, unsigned(channel), dsp, local))
      throw world::WorldError(worldFile, 0,
                              name + ": board " + boardName + " has no channel " + std::to_string(channel));
    board->dsp(dsp).attachLine(local, ex.port(name));
  };
  for (const auto& l : ex.config().lines) attach(l.name, l.board, l.channel);
  for (const auto& p : ex.config().phones) attach(p.name, p.board, p.channel);
}

SimWorld::SimWorld(const world::Document& doc) {
  world::requireKnownTypes(doc, {"pci-board", "exchange", "tones", "line", "phone", "party"});
  // Registered before the bus is built, because only DSPs that start afterwards get the module.
  registerLineFunctions();
  exchange_ = std::make_unique<line::Exchange>(line::readExchangeConfig(doc));
  bus_ = SimBus::fromWorld(doc);
  wireLines(*bus_, *exchange_, doc.file);
}

SimWorld::~SimWorld() {
  stop();
  // The boards' firmware threads use the ports: end them before the exchange goes.
  bus_.reset();
  exchange_.reset();
}

bool SimWorld::start(const std::string& name, std::string& error) {
  exchange_->start();
  control_ = std::make_unique<line::ControlServer>(*exchange_, line::controlSocketPath(name));
  // When the socket fails the exchange is still running; stop() or the destructor ends it.
  if (!control_->start(error)) {
    control_.reset();
    return false;
  }
  return true;
}

void SimWorld::stop() {
  if (control_) control_->stop();
  control_.reset();
  if (exchange_) exchange_->stop();
}

}  // namespace kl::sim::board
