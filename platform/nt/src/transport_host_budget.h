// What the device transport holds of the host for its clients, counted
// against what each may hold. Bytes: the large frames being read, the
// outstanding requests' system buffers (as systemBufferBytes counts them)
// and what each request and waiting cancel keeps beside them, and the
// answers waiting for a peer that does not read; descriptors: those
// passed with outstanding requests; and per connection the requests and the
// cancels outstanding. A connection holds at most its own limits, all the
// connections of one client process at most a part of the host's (so that
// one process cannot take what the others need), and all of them the host's.
// A take that would pass a limit is refused with nothing taken.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

#include "kl/device_wire.h"
#include "nt/transport_settings.h"

namespace kl::nt::transport {

// What the host keeps for each request or cancel beside its buffers (its
// packet, its task, its completion; about 830 bytes), counted with its bytes.
constexpr size_t kTaskBytes = 1024;

// One request's share: its bytes and the descriptors it passed.
struct RequestCost {
  uint32_t bytes : 25;
  uint32_t descriptors : 7;
};
static_assert(wire::kMaxPayload + (64u << 10) + kTaskBytes < (1u << 25) && wire::kMaxDescriptors < (1u << 7));
static_assert(sizeof(RequestCost) == 4, "held beside a request id in a completion");

// The part of a limit of the host's that one client process may hold.
size_t processShare(size_t hostLimit);

class RequestBudget final : public wire::FrameReader::Allowance {
 public:
  RequestBudget(const TransportLimits& limits, uint32_t pid);
  ~RequestBudget();
  RequestBudget(const RequestBudget&) = delete;
  RequestBudget& operator=(const RequestBudget&) = delete;

  // Bytes alone: a large frame's as they arrive, an answer's while it waits.
  bool take(size_t bytes) override;
  void give(size_t bytes) override;
  // A request read whole, of which `held` bytes are taken already (its
  // large frame's). False, with those given back too, when it would pass a
  // limit.
  bool takeRequest(RequestCost cost, size_t held);
  // Gives back the share of a request that has been answered.
  void giveRequest(RequestCost cost);
  // A cancel waiting its turn: as many may wait as requests, counted apart
  // so that a client at its limit can still cancel.
  bool takeCancel();
  void giveCancel();

  struct Process;  // what one client process's connections hold together

 private:
  bool takeBytesLocked(size_t bytes);
  void giveBytesLocked(size_t bytes);

  const TransportLimits limits_;
  const std::shared_ptr<Process> process_;
  std::mutex lock_;
  size_t requests_ = 0;
  size_t cancels_ = 0;
  size_t bytes_ = 0;
  size_t descriptors_ = 0;
};

}  // namespace kl::nt::transport
