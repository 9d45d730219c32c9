/*
 * Keeps the most recent commands and messages in two separate deques behind one mutex. Each add
 * drops the oldest entries beyond the limit, and the readers return copies, so a caller can go
 * through them while records still arrive.
 */
#include "sim/board/command_log.h"

namespace kl::sim::board {
namespace {

template <typename T>
void trim(std::deque<T>& d, size_t limit) {
  while (d.size() > limit) d.pop_front();
}

}  // namespace

void CommandLog::setLimit(size_t limit) {
  std::lock_guard lk(m_);
  // A limit of 0 becomes 1, so the newest record stays; lowering the limit drops older records at
  // once.
  limit_ = limit ? limit : 1;
  trim(commands_, limit_);
  trim(messages_, limit_);
}

void CommandLog::add(CommandRecord r) {
  std::lock_guard lk(m_);
  commands_.push_back(std::move(r));
  trim(commands_, limit_);
}

void CommandLog::add(MessageRecord r) {
  std::lock_guard lk(m_);
  messages_.push_back(std::move(r));
  trim(messages_, limit_);
}

std::vector<CommandRecord> CommandLog::commands() const {
  std::lock_guard lk(m_);
  return {commands_.begin(), commands_.end()};
}

std::vector<MessageRecord> CommandLog::messages() const {
  std::lock_guard lk(m_);
  return {messages_.begin(), messages_.end()};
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
