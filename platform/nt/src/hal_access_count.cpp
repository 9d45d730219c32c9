/*
 * Adds up the per-thread access counts. Each ThreadAccessCount registers itself when made, and on
 * destruction leaves its value in a shared total, so registerAccesses can sum live and ended
 * threads under one mutex.
 */
#include "hal_access_count.h"

#include <mutex>
#include <set>

#include "nt/hal_backend.h"

namespace kl::hal {
namespace {

struct Counts {
  std::mutex m;
  std::set<const ThreadAccessCount*> live;
  uint64_t ended = 0;  // the counts of threads that have ended
};

Counts& counts() {
  static Counts* c = new Counts;  // outlives every thread's count
  return *c;
}

}  // namespace

ThreadAccessCount::ThreadAccessCount() {
  Counts& c = counts();
  std::lock_guard lk(c.m);
  c.live.insert(this);
}

ThreadAccessCount::~ThreadAccessCount() {
  Counts& c = counts();
  std::lock_guard lk(c.m);
  c.live.erase(this);
  // Same lock as the erase, so a sum sees this count exactly once.
  c.ended += value();
}

uint64_t registerAccesses() {
  Counts& c = counts();
  std::lock_guard lk(c.m);
  uint64_t sum = c.ended;
  for (const ThreadAccessCount* t : c.live) sum += t->value();
  return sum;
}

}  // namespace kl::hal
