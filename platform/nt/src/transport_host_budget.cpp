/*
 * Keeps each total at three levels: a connection's own fields under its lock_, a Process shared by
 * the connections of one pid, and two host-wide atomics. A take checks the connection first, then
 * the process, then the host, and undoes the earlier steps when a later one refuses. A give lowers
 * all three without a check, so it must return exactly what was taken or the unsigned totals wrap.
 */
#include "transport_host_budget.h"

#include <algorithm>
#include <atomic>
#include <map>

namespace kl::nt::transport {

struct RequestBudget::Process {
  uint32_t pid = 0;
  // Atomic because connections of one pid change these while holding only their own lock_.
  std::atomic<size_t> bytes{0};
  std::atomic<size_t> descriptors{0};
};

namespace {

std::atomic<size_t> allBytes{0};
std::atomic<size_t> allDescriptors{0};

// The client processes that have connections, by pid.
std::mutex processesLock;
// The map is never destroyed, so a Process released during exit can still look itself up.
std::map<uint32_t, std::weak_ptr<RequestBudget::Process>>& processes() {
  static auto* p = new std::map<uint32_t, std::weak_ptr<RequestBudget::Process>>;
  return *p;
}

std::shared_ptr<RequestBudget::Process> processOf(uint32_t pid) {
  std::lock_guard guard(processesLock);
  std::weak_ptr<RequestBudget::Process>& entry = processes()[pid];
  if (auto known = entry.lock()) return known;
  // The deleter takes processesLock, so the last reference must never be dropped with that lock
  // held.
  std::shared_ptr<RequestBudget::Process> made(new RequestBudget::Process, [](RequestBudget::Process* p) {
    {
      std::lock_guard g(processesLock);
      auto it = processes().find(p->pid);
      // processOf may have stored a new Process for this pid before the lock was taken here; that
      // entry has not expired and must stay.
      if (it != processes().end() && it->second.expired()) processes().erase(it);
    }
    delete p;
  });
  made->pid = pid;
  entry = made;
  return made;
}

// Adds `n` to a total unless it would pass `limit`.
bool Add(std::atomic<size_t>& total, size_t n, size_t limit) {
  size_t now = total.load(std::memory_order_relaxed);
  do {
    // Subtracting avoids overflow in now + n: with limit 100 and n 30, a total above 70 refuses. A
    // failed exchange reloads now, so the check runs again.
    if (n > limit || now > limit - n) return false;
  } while (!total.compare_exchange_weak(now, now + n, std::memory_order_relaxed));
  return true;
}

// Adds `n` to the process's total and the host's, or to neither.
bool AddShared(std::atomic<size_t>& process, std::atomic<size_t>& host, size_t n, size_t hostLimit) {
  if (!Add(process, n, processShare(hostLimit))) return false;
  if (Add(host, n, hostLimit)) return true;
  process -= n;
  return false;
}

}  // namespace

// Rounded down, so 5 gives 2, but never below 1.
size_t processShare(size_t hostLimit) { return std::max<size_t>(hostLimit / 2, 1); }

RequestBudget::RequestBudget(const TransportLimits& limits, uint32_t pid) : limits_(limits), process_(processOf(pid)) {}

RequestBudget::~RequestBudget() {
  // A connection ends with its requests answered; whatever is left goes back.
  giveBytesLocked(bytes_);
  process_->descriptors -= descriptors_;
  allDescriptors -= descriptors_;
}

bool RequestBudget::takeBytesLocked(size_t bytes) {
  // The min keeps the subtraction from wrapping should bytes_ exceed the limit.
  if (bytes > limits_.maxRequestBytesPerConnection - std::min(bytes_, limits_.maxRequestBytesPerConnection) ||
      !AddShared(process_->bytes, allBytes, bytes, limits_.maxRequestBytes))
    return false;
  bytes_ += bytes;
  return true;
}

void RequestBudget::giveBytesLocked(size_t bytes) {
  bytes_ -= bytes;
  process_->bytes -= bytes;
  allBytes -= bytes;
}

bool RequestBudget::take(size_t bytes) {
  std::lock_guard guard(lock_);
  return takeBytesLocked(bytes);
}

void RequestBudget::give(size_t bytes) {
  std::lock_guard guard(lock_);
  giveBytesLocked(bytes);
}

// Settles the difference between held and the cost: cost 5000 with 4000 held takes 1000 more, cost
// 3000 gives 1000 back.
bool RequestBudget::takeRequest(RequestCost cost, size_t held) {
  std::lock_guard guard(lock_);
  const size_t bytes = cost.bytes;
  const bool fits = requests_ < limits_.maxRequestsPerConnection && cost.descriptors <= limits_.maxHandlesPerRequest &&
                    (bytes <= held || takeBytesLocked(bytes - held));
  if (!fits) {
    // A failed take added nothing, so only the held bytes go back.
    giveBytesLocked(held);
    return false;
  }
  if (bytes < held) giveBytesLocked(held - bytes);
  if (!AddShared(process_->descriptors, allDescriptors, cost.descriptors, limits_.maxHandlesInFlight)) {
    // By now exactly cost.bytes are counted, held ones included.
    giveBytesLocked(bytes);
    return false;
  }
  descriptors_ += cost.descriptors;
  ++requests_;
  return true;
}

void RequestBudget::giveRequest(RequestCost cost) {
  std::lock_guard guard(lock_);
  --requests_;
  giveBytesLocked(cost.bytes);
  descriptors_ -= cost.descriptors;
  process_->descriptors -= cost.descriptors;
  allDescriptors -= cost.descriptors;
}

bool RequestBudget::takeCancel() {
  std::lock_guard guard(lock_);
  // Only the count is separate from requests: the bytes come from the same limits, so a cancel can
  // still be refused for them.
  if (cancels_ >= limits_.maxRequestsPerConnection || !takeBytesLocked(kTaskBytes)) return false;
  ++cancels_;
  return true;
}

void RequestBudget::giveCancel() {
  std::lock_guard guard(lock_);
  --cancels_;
  giveBytesLocked(kTaskBytes);
}

}  // namespace kl::nt::transport
