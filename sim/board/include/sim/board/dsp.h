// One DSP of a simulated board: 8192 words of shared memory, its command and
// message flags, and the firmware thread that runs the boot program and then
// the HAPI firmware.
//
// The host side (the board's register model) calls the flag and reset
// operations synchronously in the accessing thread; they never block on the
// firmware. Running firmware takes a command (latches it and clears the
// command flag) in the thread that set the flag, as its mailbox interrupt
// would; the boot program polls for its commands. The firmware thread runs
// the taken commands in order and is woken by a command-flag write, by a
// message acknowledgement and once per frame while the firmware runs.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "hapi/hapi.h"
#include "sim/board/board_identity.h"
#include "sim/board/command_log.h"
#include "sim/board/firmware.h"
#include "sim/world/boards.h"

namespace kl::sim::board {

enum class DspState : uint8_t {
  Held,         // in reset
  Booting,      // released, checking the boot block
  Dead,         // released with a bad boot block: runs nothing
  BootProgram,  // running the boot program
  Firmware,     // running the HAPI firmware
};

// A section the boot program stored.
struct LoadRecord {
  unsigned page = 0;
  unsigned address = 0;
  unsigned count = 0;
};

class Dsp {
 public:
  // `flagsChanged` is called (outside the DSP's lock) after the message flag
  // changed, so that the board re-evaluates its interrupt line.
  // `number` is the DSP within its port unit or board (1 or 2); `onBoard`
  // its number on the board (1-4 on a 16-channel ISA board), 0: `number`.
  Dsp(unsigned number, std::shared_ptr<const BoardIdentity> identity, std::shared_ptr<CommandLog> log,
      std::function<void()> flagsChanged, unsigned onBoard = 0);
  ~Dsp();
  Dsp(const Dsp&) = delete;
  Dsp& operator=(const Dsp&) = delete;

  unsigned number() const { return number_; }
  // Ends the firmware thread (also done by the destructor).
  void shutdown();

  // ---- shared memory (word addresses 0-8191) --------------------------------
  uint16_t readWord(unsigned addr) const;
  void writeWord(unsigned addr, uint16_t value);
  // `words` words as the bus carries them (little-endian byte pairs).
  void readBytes(unsigned addr, uint8_t* out, unsigned words) const;
  void writeBytes(unsigned addr, const uint8_t* in, unsigned words);

  // ---- host side of the flags ----------------------------------------------
  bool commandFlag() const;
  bool messageFlag() const;
  // The host writes the command flag: 1 posts a command, 0 withdraws it.
  void hostWriteCommandFlag(bool set);
  // The host acknowledges the message (writes 1 into the message flag).
  void hostAcknowledgeMessage();

  // ---- reset ----------------------------------------------------------------
  // Holding clears both flags and every queued message and stops the DSP;
  // releasing a held DSP boots it from the boot block in its memory.
  void hold();
  void release();
  DspState state() const;

  // ---- fault switches ---------------------------------------------------------
  void setFaults(world::FaultSet faults);
  world::FaultSet faults() const;

  // ---- inspection --------------------------------------------------------------
  uint16_t programWord(unsigned page, unsigned addr) const;  // memory the boot program loaded
  std::vector<LoadRecord> loads() const;
  uint16_t startEntry() const;
  uint16_t startVectorFlag() const;
  unsigned checksumErrors() const;
  unsigned unhandledCommands() const;
  size_t queuedMessages() const;
  // Messages the firmware could not queue (the host left kMessageQueueLimit
  // messages unacknowledged).
  unsigned droppedMessages() const;
  static constexpr size_t kMessageQueueLimit = 256;

  // ---- lines -------------------------------------------------------------------
  void attachLine(unsigned local, line::LinePort* port);
  line::LinePort* line(unsigned local) const;

 private:
  class Context;
  struct ChannelTables;

  void run();
  void bootLocked(std::unique_lock<std::mutex>& lk);
  // A command the DSP took from its mailbox, waiting for the firmware.
  struct TakenCommand {
    Command command;
    std::vector<uint16_t> section;  // a boot-program load's words
    bool boot = false;
    bool checksumOk = true;
    uint64_t generation = 0;
  };

  bool takesCommandLocked() const;
  void takeCommandLocked();
  void runTakenCommand(std::unique_lock<std::mutex>& lk);
  void runBootCommand(const hapi::Words& w, const std::vector<uint16_t>& data, uint64_t gen);
  void runFirmwareCommand(const Command& cmd);
  bool runCoreCommand(const Command& cmd);
  void startFirmwareLocked();
  void stopFirmware();
  void enqueue(Message m, uint64_t gen, Stage stage);
  bool wakeNeededLocked();
  bool postNextLocked();
  void frameTick();
  void readMemory(unsigned addr, std::span<uint16_t> out) const;
  void writeMemory(unsigned addr, std::span<const uint16_t> words);
  std::vector<uint16_t> tableOf(unsigned local, Table t) const;

  const unsigned number_;
  const unsigned onBoard_;
  const std::shared_ptr<const BoardIdentity> identity_;
  const std::shared_ptr<CommandLog> log_;
  const std::function<void()> flagsChanged_;
  std::vector<unsigned> voiceLocals_;

  std::array<std::atomic<uint16_t>, hapi::kDspWords> memory_{};
  std::atomic<bool> commandFlag_{false};
  std::atomic<bool> messageFlag_{false};
  std::atomic<uint32_t> faults_{0};

  mutable std::mutex m_;
  std::condition_variable cv_;
  bool stop_ = false;
  bool waiting_ = false;  // the firmware thread waits on cv_
  bool bootPending_ = false;
  uint64_t generation_ = 0;  // bumped by every hold
  DspState state_ = DspState::Held;
  std::deque<Message> queue_;
  std::deque<TakenCommand> taken_;                     // in the order taken
  std::map<unsigned, std::vector<uint16_t>> program_;  // page -> 65536 words
  std::vector<LoadRecord> loads_;
  uint16_t entry_ = 0, vectorFlag_ = 0;
  unsigned checksumErrors_ = 0, unhandled_ = 0, dropped_ = 0;
  std::array<line::LinePort*, hapi::kLocalChannels> lines_{};

  // Firmware thread only (created at start, dropped at hold).
  std::unique_ptr<Context> context_;
  std::vector<std::unique_ptr<FirmwareModule>> modules_;
  std::unique_ptr<ChannelTables[]> tables_;
  uint64_t frame_ = 0;
  uint64_t nextFrame100ns_ = 0;
  uint64_t firmwareGeneration_ = 0;

  std::thread thread_;
};

}  // namespace kl::sim::board
