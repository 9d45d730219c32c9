// The outstanding requests of one open file.
#include <algorithm>
#include <chrono>

#include "io_manager_parts.h"

namespace kl::nt::detail {

void OutstandingRequests::add(IrpBlock* b) {
  // The clock orders arrivals across shards without a shared counter.
  b->arrival = std::chrono::steady_clock::now().time_since_epoch().count();
  b->shard = threadSlot() % kShards;
  Shard& s = shards_[b->shard];
  std::lock_guard lock(s.lock);
  b->prevOutstanding = s.last;
  b->nextOutstanding = nullptr;
  (s.last ? s.last->nextOutstanding : s.first) = b;
  s.last = b;
  ++s.count;
}

bool OutstandingRequests::remove(IrpBlock* b) {
  bool closing;
  {
    Shard& s = shards_[b->shard];
    std::lock_guard lock(s.lock);
    (b->prevOutstanding ? b->prevOutstanding->nextOutstanding : s.first) = b->nextOutstanding;
    (b->nextOutstanding ? b->nextOutstanding->prevOutstanding : s.last) = b->prevOutstanding;
    b->prevOutstanding = b->nextOutstanding = nullptr;
    --s.count;
    closing = s.closeRequested;
  }
  // Once the count reaches zero the file may be freed: no more touching it.
  return closing && leftAtClose_.fetch_sub(1) == 1;
}

bool OutstandingRequests::requestClose() {
  for (Shard& s : shards_) s.lock.lock();
  size_t total = 0;
  for (Shard& s : shards_) {
    total += s.count;
    s.closeRequested = true;
  }
  leftAtClose_.store(total);
  for (Shard& s : shards_) s.lock.unlock();
  return total == 0;
}

size_t OutstandingRequests::size() const {
  size_t total = 0;
  for (const Shard& s : shards_) {
    std::lock_guard lock(s.lock);
    total += s.count;
  }
  return total;
}

void OutstandingRequests::collect(std::vector<IrpBlock*>& out, const RequestIssuer* issuer) const {
  const size_t from = out.size();
  for (const Shard& s : shards_) {
    std::lock_guard lock(s.lock);
    for (IrpBlock* b = s.first; b; b = b->nextOutstanding) {
      if (issuer && b->issuer != issuer) continue;
      b->refs.fetch_add(1);
      out.push_back(b);
    }
  }
  // Each shard's list is in arrival order already; the sort keeps it for
  // requests that arrived within one clock reading.
  std::stable_sort(out.begin() + static_cast<std::ptrdiff_t>(from), out.end(),
                   [](const IrpBlock* a, const IrpBlock* b) { return a->arrival < b->arrival; });
}

}  // namespace kl::nt::detail
