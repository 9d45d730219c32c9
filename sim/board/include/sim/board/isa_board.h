// An ISA board behind its port units, as the bus sees it. Unit u sits at
// the board's base port + 16 x u (a 16-channel board has two units, the
// others one); each unit holds two DSPs of 8192 words, DSP 2 fitted only on
// boards of 8 and 16 channels (its memory answers on every unit). Ports of
// a unit, by offset:
//   0  data window (16 bits): moves one word at the address, then advances it
//   2  DSP 1 message flag, bit 0; writing bit 0 acknowledges
//   3  DSP 1 command flag, bit 0; writing bit 0 hands a command over, a write
//      without it withdraws the command
//   4  address register (16 bits): DSP word address & 0x3FFF, 0x2000 = DSP 2
//   6  write: interrupt control; (v & 0x30) == 0x30 holds both DSPs, the
//      next write without both bits releases (boots) them; bits 0-1 enable
//      the interrupts of DSP 1 and DSP 2. Read: the board signature on unit 0
//   7  interrupt-line select code (3->0, 4->1, 7->3, 10->4, 11->5, 12->6,
//      15->7, others 2)
//   8  DSP 2 message flag, bit 1; 9  DSP 2 command flag, bit 1
// The interrupt is latched: an edge on the selected line whenever an
// enabled DSP's message flag rises, and when interrupts are enabled while
// such a flag is up. Register semantics run in the accessing thread.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "sim/board/command_log.h"
#include "sim/board/dsp.h"
#include "sim/world/boards.h"

namespace kl::sim::board {

class IsaBoard {
 public:
  static constexpr unsigned kUnitPorts = 16;
  static constexpr unsigned kMaxUnits = 2;

  // The interrupt line an interrupt-select code routes to (code 2: line 5).
  static unsigned lineOfSelectCode(unsigned code);

  // `edge` is called (outside the board's locks) once per interrupt edge,
  // with the line selected.
  IsaBoard(const world::IsaBoardConfig& config, std::function<void(unsigned line)> edge);
  ~IsaBoard();
  IsaBoard(const IsaBoard&) = delete;
  IsaBoard& operator=(const IsaBoard&) = delete;

  const world::IsaBoardConfig& config() const { return config_; }
  const BoardIdentity& identity() const { return *identity_; }
  unsigned units() const { return config_.units(); }

  // ---- ports -----------------------------------------------------------------
  bool decodes(uint32_t port) const;
  uint32_t portRead(uint32_t port, unsigned width);
  void portWrite(uint32_t port, unsigned width, uint32_t value);
  // String transfers at one port: at the data port a run of words from the
  // address register on (the address advancing by one each), elsewhere the
  // single accesses in turn.
  void portReadBlock(uint32_t port, unsigned width, void* buf, unsigned count);
  void portWriteBlock(uint32_t port, unsigned width, const void* buf, unsigned count);

  // ---- DSPs, lines, faults, logs --------------------------------------------------
  // DSP n of the board (1-4): unit (n - 1) / 2, DSP (n - 1) % 2 + 1 of it.
  Dsp& dsp(unsigned number);
  // No fitted DSP holds a command it has not taken: every command written
  // so far is in the log.
  bool commandsTaken();
  bool fitted(unsigned number) const;
  // Channels 0-3 on DSP 1, 4-7 on DSP 2, 8-15 on unit 1, locals 0-3.
  bool channelLocation(unsigned channel, unsigned& dsp, unsigned& local) const;
  bool attachLine(unsigned channel, line::LinePort* port);
  CommandLog& log() { return *log_; }
  // dsp 0 sets every DSP.
  void setFaults(world::FaultSet faults, unsigned dsp = 0);
  // The line the board's interrupt goes to (0 until a select code was written).
  unsigned line() const;
  // Every value written to a unit's interrupt-control port, in order.
  std::vector<uint8_t> controlHistory(unsigned unit) const;
  void shutdown();
  // Power cycle: DSPs held, ports as at power-up.
  void powerUp();

 private:
  struct Unit {
    uint16_t address = 0;
    uint8_t control = 0x30;
    bool held = true;
    bool pending = false;         // an enabled DSP's message flag was up at the last look
    std::deque<uint8_t> history;  // the most recent CommandLog::kDefaultLimit control writes
  };

  unsigned unitOf(uint32_t port, unsigned& offset) const;
  Dsp& unitDsp(unsigned unit, unsigned which) { return *dsps_[2 * unit + which - 1]; }
  bool unitFitted(unsigned unit, unsigned which) const { return fitted(2 * unit + which); }
  uint16_t readData(unsigned unit);
  void writeData(unsigned unit, uint16_t value);
  // The data port's address for a run of `count` accesses: its value before
  // the run, the register advanced past it.
  uint16_t takeAddresses(unsigned unit, unsigned count);
  // The DSP of the unit a data-port address selects.
  Dsp& dspAt(unsigned unit, uint16_t address);
  void writeControl(unsigned unit, uint8_t value);
  // Re-reads the unit's interrupt condition; true when it rose (or `force`
  // and it is up).
  bool interruptRose(unsigned unit, bool force);
  void flagsChanged(unsigned unit);
  void raise();

  const world::IsaBoardConfig config_;
  const std::function<void(unsigned)> edge_;
  const std::shared_ptr<const BoardIdentity> identity_;
  const std::shared_ptr<CommandLog> log_;

  mutable std::mutex m_;
  Unit units_[kMaxUnits];
  unsigned selectCode_ = 0xFF;  // none written yet
  bool ready_ = false;
  std::unique_ptr<Dsp> dsps_[2 * kMaxUnits];
};

}  // namespace kl::sim::board
