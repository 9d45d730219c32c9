// The line port blocks of a world in one shared memory object: the
// exchange makes them, and a driver host maps them from the descriptor the
// world process passes it, so that both work on the same blocks.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "sim/line/port_block.h"

namespace kl::sim::line {

class PortMemory {
 public:
  // `ports` fresh blocks in a new memory object; throws std::system_error.
  explicit PortMemory(size_t ports);
  // Maps the memory object of `fd` (which it takes over); null, with the
  // reason, when it is not a port memory.
  static std::unique_ptr<PortMemory> map(int fd, std::string& error);
  ~PortMemory();
  PortMemory(const PortMemory&) = delete;
  PortMemory& operator=(const PortMemory&) = delete;

  size_t size() const { return ports_; }
  PortBlock& block(size_t index) { return blocks_[index]; }
  // The index of a block of this memory.
  size_t indexOf(const PortBlock& block) const { return size_t(&block - blocks_); }
  // The memory object, to pass to another process.
  int fd() const { return fd_; }

 private:
  PortMemory() = default;

  int fd_ = -1;
  void* base_ = nullptr;
  size_t bytes_ = 0;
  size_t ports_ = 0;
  PortBlock* blocks_ = nullptr;
};

}  // namespace kl::sim::line
