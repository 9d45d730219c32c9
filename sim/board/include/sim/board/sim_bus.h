// The simulated bus behind the HAL: the boards of the world on PCI buses
// 0-7, their memory windows and their interrupt lines, and the ISA boards
// behind their I/O ports with their latched interrupts. The driver host
// installs one with kl::hal::setBusBackend before it calls DriverEntry.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "nt/hal_backend.h"
#include "sim/board/isa_board.h"
#include "sim/board/pci_board.h"
#include "sim/world/boards.h"
#include "sim/world/world_file.h"

namespace kl::sim::board {

class SimBus final : public kl::hal::BusBackend {
 public:
  // Boards get their windows at 0xE0000000 + 64 KiB x (32 x bus + slot).
  static constexpr uint64_t kWindowArea = 0xE0000000ull;

  explicit SimBus(const std::vector<world::PciBoardConfig>& boards,
                  const std::vector<world::IsaBoardConfig>& isaBoards = {});
  // The boards of a world document (throws world::WorldError).
  static std::unique_ptr<SimBus> fromWorld(const world::Document& doc);
  ~SimBus() override;

  size_t boardCount() const { return boards_.size(); }
  PciBoard& board(size_t index) { return *boards_.at(index); }
  PciBoard* boardAt(unsigned bus, unsigned slot);
  size_t isaBoardCount() const { return isaBoards_.size(); }
  IsaBoard& isaBoard(size_t index) { return *isaBoards_.at(index); }
  // Powers every board up again (DSPs held, registers cleared).
  void powerUp();

  // ---- BusBackend -------------------------------------------------------------
  bool busExists(unsigned bus) override;
  bool pciConfigRead(unsigned bus, unsigned slot, unsigned offset, void* buf, unsigned len) override;
  bool pciConfigWrite(unsigned bus, unsigned slot, unsigned offset, const void* buf, unsigned len) override;
  uint32_t memRead(uint64_t addr, unsigned width) override;
  void memWrite(uint64_t addr, unsigned width, uint32_t value) override;
  void memReadBlock(uint64_t addr, unsigned width, void* buf, unsigned count) override;
  void memWriteBlock(uint64_t addr, unsigned width, const void* buf, unsigned count) override;
  uint32_t portRead(uint32_t port, unsigned width) override;
  void portWrite(uint32_t port, unsigned width, uint32_t value) override;
  void portReadBlock(uint32_t port, unsigned width, void* buf, unsigned count) override;
  void portWriteBlock(uint32_t port, unsigned width, const void* buf, unsigned count) override;
  void setLineSink(LineSink sink) override;
  bool lineAsserted(unsigned line) override;

 private:
  PciBoard* boardFor(uint64_t addr);
  void lineMayHaveChanged(unsigned line);
  void lineEdge(unsigned line);
  IsaBoard* isaBoardFor(uint32_t port);

  std::vector<std::unique_ptr<PciBoard>> boards_;
  std::vector<std::unique_ptr<IsaBoard>> isaBoards_;
  unsigned lastBus_ = 0;
  std::mutex lineMutex_;  // orders level reports to the sink
  LineSink sink_;
  uint32_t lineLevels_ = 0;  // bit per line, as last reported
  std::atomic<bool> ready_{false};
};

}  // namespace kl::sim::board
