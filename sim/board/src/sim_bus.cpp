/*
 * Routes configuration, memory and port accesses to the simulated board that claims them, and
 * turns board events into interrupt line reports. Memory addresses are matched against each PCI
 * board's current windows, ports against the ISA boards, and reads that nobody claims return all
 * ones. PCI boards share level-triggered lines whose state is recomputed from all of them, while
 * ISA boards report plain edges. ready_ keeps events away while the board lists are being built or
 * torn down.
 */
#include "sim/board/sim_bus.h"

#include <cstring>

namespace kl::sim::board {

SimBus::SimBus(const std::vector<world::PciBoardConfig>& boards, const std::vector<world::IsaBoardConfig>& isaBoards) {
  for (const world::PciBoardConfig& c : boards) {
    // Each bus and slot gets its own 64 KiB block, as long as slots stay below 32: bus 1, slot 3
    // is block 35, at kWindowArea + 0x230000.
    uint64_t block = kWindowArea + 0x10000ull * (32 * c.bus + c.slot);
    unsigned line = c.irq;
    boards_.push_back(std::make_unique<PciBoard>(c, block, [this, line] { lineMayHaveChanged(line); }));
    lastBus_ = std::max(lastBus_, c.bus);
  }
  for (const world::IsaBoardConfig& c : isaBoards)
    isaBoards_.push_back(std::make_unique<IsaBoard>(c, [this](unsigned line) { lineEdge(line); }));
  ready_.store(true, std::memory_order_release);
}

std::unique_ptr<SimBus> SimBus::fromWorld(const world::Document& doc) {
  return std::make_unique<SimBus>(world::pciBoards(doc), world::isaBoards(doc));
}

// Events are switched off first and every board is stopped before any is destroyed, because
// evaluating a line walks the whole board list.
SimBus::~SimBus() {
  ready_.store(false, std::memory_order_release);
  for (auto& b : boards_) b->shutdown();
  for (auto& b : isaBoards_) b->shutdown();
  boards_.clear();
  isaBoards_.clear();
}

PciBoard* SimBus::boardAt(unsigned bus, unsigned slot) {
  for (auto& b : boards_)
    if (b->bus() == bus && b->slot() == slot) return b.get();
  return nullptr;
}

void SimBus::powerUp() {
  for (auto& b : boards_) b->powerUp();
  for (auto& b : isaBoards_) b->powerUp();
}

bool SimBus::busExists(unsigned bus) { return bus <= lastBus_; }

bool SimBus::pciConfigRead(unsigned bus, unsigned slot, unsigned offset, void* buf, unsigned len) {
  PciBoard* b = bus <= lastBus_ ? boardAt(bus, slot) : nullptr;
  if (!b) return false;
  b->configRead(offset, buf, len);
  return true;
}

bool SimBus::pciConfigWrite(unsigned bus, unsigned slot, unsigned offset, const void* buf, unsigned len) {
  PciBoard* b = bus <= lastBus_ ? boardAt(bus, slot) : nullptr;
  if (!b) return false;
  b->configWrite(offset, buf, len);
  return true;
}

PciBoard* SimBus::boardFor(uint64_t addr) {
  // A thread's accesses mostly go to the board it reached last.
  thread_local const SimBus* lastBus = nullptr;
  thread_local size_t last = 0;
  // The remembered index is just a hint. It belongs to one bus object and is bounds-checked, and
  // the board must still decode the address, since a configuration write can move its windows.
  if (lastBus == this && last < boards_.size() && boards_[last]->decodes(addr)) return boards_[last].get();
  for (size_t i = 0; i < boards_.size(); ++i) {
    if (boards_[i]->decodes(addr)) {
      lastBus = this;
      last = i;
      return boards_[i].get();
    }
  }
  return nullptr;
}

uint32_t SimBus::memRead(uint64_t addr, unsigned width) {
  PciBoard* b = boardFor(addr);
  // Width 2 gives 0xFFFF. Width 4 is handled apart because shifting a 32-bit value by 32 is
  // undefined.
  if (!b) return width >= 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1;
  return b->memRead(addr, width);
}

void SimBus::memWrite(uint64_t addr, unsigned width, uint32_t value) {
  if (PciBoard* b = boardFor(addr)) b->memWrite(addr, width, value);
}

void SimBus::memReadBlock(uint64_t addr, unsigned width, void* buf, unsigned count) {
  // A run of DSP memory is read without decoding every address.
  if (PciBoard* b = boardFor(addr); b && b->readDspWords(addr, width, buf, count)) return;
  auto* out = static_cast<uint8_t*>(buf);
  // Used when the block is not wholly DSP memory of one board. Each item is routed separately, so
  // a block may cross windows or boards.
  for (unsigned i = 0; i < count; ++i) {
    uint32_t v = memRead(addr + uint64_t(i) * width, width);
    std::memcpy(out + size_t(i) * width, &v, width);
  }
}

void SimBus::memWriteBlock(uint64_t addr, unsigned width, const void* buf, unsigned count) {
  if (PciBoard* b = boardFor(addr); b && b->writeDspWords(addr, width, buf, count)) return;
  const auto* in = static_cast<const uint8_t*>(buf);
  for (unsigned i = 0; i < count; ++i) {
    // Cleared first because a width below 4 fills just the low bytes.
    uint32_t v = 0;
    std::memcpy(&v, in + size_t(i) * width, width);
    memWrite(addr + uint64_t(i) * width, width, v);
  }
}

IsaBoard* SimBus::isaBoardFor(uint32_t port) {
  for (auto& b : isaBoards_)
    if (b->decodes(port)) return b.get();
  return nullptr;
}

uint32_t SimBus::portRead(uint32_t port, unsigned width) {
  if (IsaBoard* b = isaBoardFor(port)) return b->portRead(port, width);
  return width >= 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1;
}

void SimBus::portWrite(uint32_t port, unsigned width, uint32_t value) {
  if (IsaBoard* b = isaBoardFor(port)) b->portWrite(port, width, value);
}

void SimBus::portReadBlock(uint32_t port, unsigned width, void* buf, unsigned count) {
  if (IsaBoard* b = isaBoardFor(port)) {
    b->portReadBlock(port, width, buf, count);
    return;
  }
  BusBackend::portReadBlock(port, width, buf, count);
}

void SimBus::portWriteBlock(uint32_t port, unsigned width, const void* buf, unsigned count) {
  if (IsaBoard* b = isaBoardFor(port)) b->portWriteBlock(port, width, buf, count);
}

// The sink is also called under lineMutex_, so once this returns the previous sink is no longer
// running.
void SimBus::setLineSink(LineSink sink) {
  std::lock_guard lk(lineMutex_);
  sink_ = std::move(sink);
}

// A line is the OR of the PCI boards wired to it; ISA boards have no level here.
bool SimBus::lineAsserted(unsigned line) {
  if (!ready_.load(std::memory_order_acquire)) return false;
  for (auto& b : boards_)
    if (b->irq() == line && b->interruptAsserted()) return true;
  return false;
}

// Edges bypass lineLevels_, so each one is reported even if the line number is also used by PCI
// boards.
void SimBus::lineEdge(unsigned line) {
  if (!ready_.load(std::memory_order_acquire) || line >= 32) return;
  std::lock_guard lk(lineMutex_);
  if (sink_) sink_(line, true);
}

void SimBus::lineMayHaveChanged(unsigned line) {
  if (!ready_.load(std::memory_order_acquire) || line >= 32) return;
  std::lock_guard lk(lineMutex_);
  // Sampled under the lock, so that reports from different threads reach the sink in the order
  // their levels were read.
  bool level = lineAsserted(line);
  bool was = (lineLevels_ >> line) & 1;
  // A line that is high is reported on every call, changed or not: the
  // boards' flags and masks change outside this lock, so an interrupt
  // thread may have read a shared line low between one board's release and
  // another's rise that this call, seeing the line high throughout, would
  // otherwise keep from it.
  if (level == was && !level) return;
  lineLevels_ = level ? lineLevels_ | (1u << line) : lineLevels_ & ~(1u << line);
  if (sink_) sink_(line, level);
}

}  // namespace kl::sim::board
