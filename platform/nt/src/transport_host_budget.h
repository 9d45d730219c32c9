// What the outstanding requests of the device transport hold of the host:
// per connection their count and their system buffers' bytes, and over all
// connections those bytes and the descriptors passed with the requests. A
// request that would pass a limit is refused before the driver sees it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>

#include "kl/device_wire.h"
#include "nt/transport_settings.h"

namespace kl::nt::transport {

// One request's share: its system buffer (the larger of its input and its
// output capacity) and the descriptors it passed.
struct RequestCost {
  uint32_t bytes : 25;
  uint32_t descriptors : 7;
};
static_assert(wire::kMaxPayload < (1u << 25) && wire::kMaxDescriptors < (1u << 7));
static_assert(sizeof(RequestCost) == 4, "held beside a request id in a completion");

class RequestBudget {
 public:
  explicit RequestBudget(const TransportLimits& limits) : limits_(limits) {}
  ~RequestBudget();
  RequestBudget(const RequestBudget&) = delete;
  RequestBudget& operator=(const RequestBudget&) = delete;

  // Takes a request's share; false, with nothing taken, when it would pass
  // a limit of the connection or of the host.
  bool take(RequestCost cost);
  // Gives back the share of a request that has been answered.
  void give(RequestCost cost);

 private:
  const TransportLimits limits_;
  std::mutex lock_;
  size_t requests_ = 0;
  size_t bytes_ = 0;
  size_t descriptors_ = 0;
};

}  // namespace kl::nt::transport
