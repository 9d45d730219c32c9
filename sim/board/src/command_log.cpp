#include "sim/board/command_log.h"

namespace kl::sim::board {

void CommandLog::add(CommandRecord r) {
  std::lock_guard lk(m_);
  commands_.push_back(std::move(r));
}

void CommandLog::add(MessageRecord r) {
  std::lock_guard lk(m_);
  messages_.push_back(std::move(r));
}

std::vector<CommandRecord> CommandLog::commands() const {
  std::lock_guard lk(m_);
  return commands_;
}

std::vector<MessageRecord> CommandLog::messages() const {
  std::lock_guard lk(m_);
  return messages_;
}

std::vector<CommandRecord> CommandLog::commandsWithCode(uint16_t code) const {
  std::lock_guard lk(m_);
  std::vector<CommandRecord> out;
  for (const CommandRecord& r : commands_)
    if (r.words[0] == code) out.push_back(r);
  return out;
}

void CommandLog::clear() {
  std::lock_guard lk(m_);
  commands_.clear();
  messages_.clear();
}

}  // namespace kl::sim::board
