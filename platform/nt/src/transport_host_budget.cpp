#include "transport_host_budget.h"

#include <atomic>

namespace kl::nt::transport {
namespace {

std::atomic<size_t> allBytes{0};
std::atomic<size_t> allDescriptors{0};

// Adds `n` to a host total unless it would pass `limit`.
bool Add(std::atomic<size_t>& total, size_t n, size_t limit) {
  size_t now = total.load(std::memory_order_relaxed);
  do {
    if (n > limit || now > limit - n) return false;
  } while (!total.compare_exchange_weak(now, now + n, std::memory_order_relaxed));
  return true;
}

}  // namespace

RequestBudget::~RequestBudget() {
  // A connection ends with its requests answered; whatever is left goes back.
  allBytes -= bytes_;
  allDescriptors -= descriptors_;
}

bool RequestBudget::take(RequestCost cost) {
  std::lock_guard guard(lock_);
  if (requests_ >= limits_.maxRequestsPerConnection || cost.descriptors > limits_.maxHandlesPerRequest ||
      bytes_ + cost.bytes > limits_.maxRequestBytesPerConnection)
    return false;
  if (!Add(allBytes, cost.bytes, limits_.maxRequestBytes)) return false;
  if (!Add(allDescriptors, cost.descriptors, limits_.maxHandlesInFlight)) {
    allBytes -= cost.bytes;
    return false;
  }
  ++requests_;
  bytes_ += cost.bytes;
  descriptors_ += cost.descriptors;
  return true;
}

void RequestBudget::give(RequestCost cost) {
  std::lock_guard guard(lock_);
  --requests_;
  bytes_ -= cost.bytes;
  descriptors_ -= cost.descriptors;
  allBytes -= cost.bytes;
  allDescriptors -= cost.descriptors;
}

}  // namespace kl::nt::transport
