// Connections the device transport has accepted whose first frame (the open
// or attach) has not come in whole yet. The acceptor reads them without
// blocking and without a thread of their own; only a connection whose first
// frame has arrived gets a thread. A connection that sends nothing within the
// time-out is dropped, and when too many wait, or when the host runs out of
// descriptors, the oldest are dropped first.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "kl/device_wire.h"
#include "nt/io_manager.h"

namespace kl::nt::transport {

struct PendingOpen {
  int fd = -1;
  std::string device;  // the Win32 name it was served under
  ClientIdentity peer;
  std::chrono::steady_clock::time_point deadline;
  uint8_t bytes[wire::kHeaderSize + sizeof(wire::AttachPayload)];
  size_t have = 0;
};

// The first frame of a connection, whole.
struct FirstFrame {
  wire::FrameHeader header;
  std::vector<uint8_t> payload;
};

class PendingOpens {
 public:
  ~PendingOpens();

  // Takes a connection just accepted. A client sends its first frame as it
  // connects: when that is in already, the connection goes to `complete` at
  // once; otherwise it waits, and the oldest is dropped when `limit` wait.
  using Complete = std::vector<std::pair<PendingOpen, FirstFrame>>;
  void add(int fd, std::string device, ClientIdentity peer, std::chrono::milliseconds timeout, size_t limit,
           Complete& complete);
  // Drops the oldest waiting connection (to free a descriptor); false when
  // none waits.
  bool dropOldest();
  // Drops those whose time is up; returns how long until the next one's is.
  std::chrono::milliseconds expire(std::chrono::steady_clock::time_point now);

  // Appends the descriptors to poll for reading, in order.
  void pollSet(std::vector<int>& fds) const;
  // After the poll: reads what the ready ones sent (`ready[i]` for the i-th
  // of pollSet). Connections whose first frame is whole move to `complete`
  // (their descriptors with them); malformed ones and closed ones go.
  void read(const std::vector<bool>& ready, Complete& complete);

  size_t size() const { return waiting_.size(); }
  void clear();

 private:
  std::deque<PendingOpen> waiting_;  // oldest first
};

}  // namespace kl::nt::transport
