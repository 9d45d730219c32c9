// What a board's DSPs were told and what they answered, for tests and for
// klsim: every command the DSPs took (boot program and HAPI firmware), with
// its table words, and every message they posted.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

#include "hapi/hapi.h"

namespace kl::sim::board {

enum class Stage : uint8_t {
  BootProgram,  // taken by the boot program
  Firmware,     // taken by the HAPI firmware
};

struct CommandRecord {
  uint64_t time100ns = 0;  // platform time the DSP took it
  unsigned dsp = 1;        // 1 or 2
  unsigned onBoard = 1;    // 1-4: DSPs 3 and 4 are a 16-channel ISA board's second unit
  Stage stage = Stage::Firmware;
  hapi::Words words{};
  std::vector<uint16_t> table;  // the words at 74 the command carried
  uint16_t checksumCopy = 0;    // word 130 when it was taken
  bool checksumOk = true;       // firmware commands: word 2 and word 130 match
};

struct MessageRecord {
  uint64_t time100ns = 0;  // platform time the message flag was set
  unsigned dsp = 1;
  hapi::Words words{};
  uint16_t dataAt = 0;  // where its data words went (0: none)
  std::vector<uint16_t> data;
};

// Keeps the most recent `limit` commands and messages, so that a long-running
// world does not grow without bound.
class CommandLog {
 public:
  static constexpr size_t kDefaultLimit = 65536;
  void setLimit(size_t limit);

  void add(CommandRecord r);
  void add(MessageRecord r);
  std::vector<CommandRecord> commands() const;
  std::vector<MessageRecord> messages() const;
  // Commands with the given code (any stage), in order.
  std::vector<CommandRecord> commandsWithCode(uint16_t code) const;
  void clear();

 private:
  mutable std::mutex m_;
  size_t limit_ = kDefaultLimit;
  std::deque<CommandRecord> commands_;
  std::deque<MessageRecord> messages_;
};

}  // namespace kl::sim::board
