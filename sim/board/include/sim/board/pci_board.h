// A PCI board behind a PLX 9050 bridge, as the bus sees it:
//   configuration space  IDs, BAR0-BAR2 memory windows, interrupt line/pin;
//   window 0 (BAR0)      PLX local registers (INTCSR 0x4C, CNTRL 0x50);
//   window 1 (BAR1)      DSP shared memory, DSP 1 at byte 0, DSP 2 at 0x4000;
//   window 2 (BAR2)      board control: reset/run, command and message flags;
// and the level-triggered interrupt, asserted while INTCSR has 0x41 set and
// a message flag is up. Register semantics run in the accessing thread.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "hapi/hapi.h"
#include "sim/board/command_log.h"
#include "sim/board/dsp.h"
#include "sim/world/boards.h"

namespace kl::sim::board {

// One register write of window 0, as the host made it (the board keeps the
// most recent CommandLog::kDefaultLimit).
struct PlxWrite {
  uint64_t time100ns = 0;
  unsigned offset = 0;
  unsigned width = 0;
  uint32_t value = 0;
};

class PciBoard {
 public:
  static constexpr unsigned kWindows = 3;
  static constexpr uint32_t kWindowSize[kWindows] = {0x80, hapi::kPciDspWindowBytes, hapi::kPciControlWindowBytes};

  // `windowBlock` is a 64 KiB-aligned physical block that holds the three
  // windows at power-up; `levelChanged` is called after every change that
  // may move the interrupt line.
  PciBoard(const world::PciBoardConfig& config, uint64_t windowBlock, std::function<void()> levelChanged);
  ~PciBoard();
  PciBoard(const PciBoard&) = delete;
  PciBoard& operator=(const PciBoard&) = delete;

  const world::PciBoardConfig& config() const { return config_; }
  unsigned bus() const { return config_.bus; }
  unsigned slot() const { return config_.slot; }
  unsigned irq() const { return config_.irq; }
  bool dualDsp() const { return identity_->dsps == 2; }
  const BoardIdentity& identity() const { return *identity_; }

  // ---- configuration space ---------------------------------------------------
  void configRead(unsigned offset, void* buf, unsigned len) const;
  void configWrite(unsigned offset, const void* buf, unsigned len);

  // ---- memory space ----------------------------------------------------------
  bool decodes(uint64_t addr) const;
  uint32_t memRead(uint64_t addr, unsigned width);
  void memWrite(uint64_t addr, unsigned width, uint32_t value);
  // `count` items of `width` (2 or 4) bytes at consecutive addresses, as
  // that many memRead/memWrite calls would move them, when they are whole
  // words inside the DSP window; false (nothing moved) for any other block.
  bool readDspWords(uint64_t addr, unsigned width, void* buf, unsigned count);
  bool writeDspWords(uint64_t addr, unsigned width, const void* buf, unsigned count);
  uint64_t windowBase(unsigned window) const;  // current BAR address

  // ---- interrupt -------------------------------------------------------------
  bool interruptAsserted() const;

  // ---- DSPs, lines, faults, logs --------------------------------------------------
  Dsp& dsp(unsigned number);  // 1 or 2
  // No DSP holds a command it has not taken: every command written so far
  // is in the log.
  bool commandsTaken();
  // Where a voice channel of the board lives: channels 0-3 on DSP 1 and
  // 4-7 on DSP 2 at locals 0-3; types '2'/'3' use DSP 1 locals 0 and 2.
  // False for a channel the board does not have.
  bool channelLocation(unsigned channel, unsigned& dsp, unsigned& local) const;
  // Wires a voice channel to its line (nullptr unwires); false for a
  // channel the board does not have.
  bool attachLine(unsigned channel, line::LinePort* port);
  CommandLog& log() { return *log_; }
  // Fault switches: dsp 0 sets both DSPs.
  void setFaults(world::FaultSet faults, unsigned dsp = 0);
  std::vector<PlxWrite> plxWrites() const;
  std::vector<uint16_t> resetRunHistory() const;
  uint32_t plxRegister(unsigned offset) const;
  uint16_t resetRun() const;
  // Ends the DSPs' firmware threads (before the bus goes away).
  void shutdown();
  // Power cycle: DSPs held, registers and configuration space as at power-up.
  void powerUp();

 private:
  int windowOf(uint64_t addr, unsigned& offset) const;
  // Calls move(dsp, at, words, done) for each part, within one DSP's
  // memory, of a block of whole words inside the DSP window (`done` words
  // of the block come before it); false when the block is not one.
  template <typename Move>
  bool eachDspRun(uint64_t addr, unsigned width, unsigned count, Move move);
  uint8_t readByte(unsigned window, unsigned offset);
  uint32_t readPlx(unsigned offset, unsigned width) const;
  void writePlx(unsigned offset, unsigned width, uint32_t value);
  uint32_t readDspWindow(unsigned offset, unsigned width) const;
  void writeDspWindow(unsigned offset, unsigned width, uint32_t value);
  uint16_t readControl(unsigned offset) const;
  void writeControl(unsigned offset, uint16_t value);
  void writeResetRun(uint16_t value);
  bool messagePending() const;
  void resetConfigSpace();

  const world::PciBoardConfig config_;
  const uint64_t windowBlock_;
  const std::function<void()> levelChanged_;
  const std::shared_ptr<const BoardIdentity> identity_;
  const std::shared_ptr<CommandLog> log_;

  mutable std::mutex m_;
  std::array<uint8_t, 256> cfg_{};
  std::array<std::atomic<uint64_t>, kWindows> base_{};
  std::atomic<bool> memoryEnabled_{true};
  std::array<std::atomic<uint32_t>, 0x80 / 4> plx_{};
  std::atomic<uint16_t> resetRun_{0};
  std::deque<PlxWrite> plxWrites_;
  std::vector<uint16_t> resetRunHistory_;

  std::atomic<bool> ready_{false};
  std::unique_ptr<Dsp> dsps_[2];
};

}  // namespace kl::sim::board
