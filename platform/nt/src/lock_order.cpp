// Lock-order bookkeeping: every thread's held locks and, across threads, the
// order in which pairs of locks have been taken. Taking B while holding A
// records A -> B; taking A while holding B afterwards (directly or through
// a chain of recorded edges) is an order inversion.
#include "lock_order.h"

#include <algorithm>
#include <mutex>
#include <sstream>
#include <unordered_map>
#include <unordered_set>

#include "check.h"
#include "kernel_objects.h"

namespace kl::nt::detail {
namespace {

struct OrderGraph {
  std::mutex mutex;
  std::unordered_map<PKSPIN_LOCK, std::unordered_set<PKSPIN_LOCK>> after;

  // Whether `to` is reachable from `from` along recorded edges.
  bool reaches(PKSPIN_LOCK from, PKSPIN_LOCK to) {
    std::vector<PKSPIN_LOCK> stack{from};
    std::unordered_set<PKSPIN_LOCK> seen{from};
    while (!stack.empty()) {
      PKSPIN_LOCK at = stack.back();
      stack.pop_back();
      auto it = after.find(at);
      if (it == after.end()) continue;
      for (PKSPIN_LOCK next : it->second) {
        if (next == to) return true;
        if (seen.insert(next).second) stack.push_back(next);
      }
    }
    return false;
  }
};

OrderGraph& graph() {
  static auto* g = new OrderGraph;
  return *g;
}

std::string describe(const void* p) {
  std::ostringstream s;
  s << p;
  return s.str();
}

}  // namespace

bool checkBeforeAcquire(PKSPIN_LOCK lock) {
  auto& held = threadState().held;
  for (const auto& h : held) {
    if (h.lock == lock) {
      checkFailed("spin lock " + describe(lock) + " acquired recursively");
      return false;
    }
  }
  if (held.empty()) return true;
  std::string inversion;
  {
    auto& g = graph();
    std::lock_guard guard(g.mutex);
    for (const auto& h : held) {
      if (g.reaches(lock, h.lock)) {
        inversion = "spin lock " + describe(lock) + " acquired while holding " + describe(h.lock) +
                    ", the reverse of an order used before";
        break;
      }
    }
  }
  if (!inversion.empty()) checkFailed(inversion);
  return true;
}

void noteAcquired(PKSPIN_LOCK lock) {
  auto& held = threadState().held;
  if (!held.empty()) {
    auto& g = graph();
    std::lock_guard guard(g.mutex);
    for (const auto& h : held) g.after[h.lock].insert(lock);
  }
  held.push_back({lock, KeGetCurrentIrql()});
}

void noteReleased(PKSPIN_LOCK lock) {
  auto& held = threadState().held;
  auto it = std::find_if(held.rbegin(), held.rend(), [lock](const HeldLock& h) { return h.lock == lock; });
  if (it == held.rend()) {
    checkFailed("spin lock " + describe(lock) + " released by a thread that does not hold it");
    return;
  }
  held.erase(std::next(it).base());
}

void forgetLock(PKSPIN_LOCK lock) {
  auto& g = graph();
  std::lock_guard guard(g.mutex);
  g.after.erase(lock);
  for (auto& [from, set] : g.after) set.erase(lock);
}

size_t heldLockCount() { return threadState().held.size(); }

}  // namespace kl::nt::detail
