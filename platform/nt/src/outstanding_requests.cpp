// The outstanding requests of one open file.
#include <algorithm>

#include "io_internal.h"

namespace kl::nt::detail {
namespace {

// Each submitting thread keeps to one shard.
unsigned threadShard(unsigned shards) {
  static std::atomic<unsigned> next{0};
  thread_local const unsigned mine = next.fetch_add(1, std::memory_order_relaxed);
  return mine % shards;
}

}  // namespace

void OutstandingRequests::add(IrpBlock* b) {
  state_.fetch_add(1);
  b->sequence = nextSequence_.fetch_add(1, std::memory_order_relaxed);
  b->shard = threadShard(kShards);
  Shard& s = shards_[b->shard];
  std::lock_guard lock(s.lock);
  b->prevOutstanding = s.last;
  b->nextOutstanding = nullptr;
  (s.last ? s.last->nextOutstanding : s.first) = b;
  s.last = b;
}

bool OutstandingRequests::remove(IrpBlock* b) {
  {
    Shard& s = shards_[b->shard];
    std::lock_guard lock(s.lock);
    (b->prevOutstanding ? b->prevOutstanding->nextOutstanding : s.first) = b->nextOutstanding;
    (b->nextOutstanding ? b->nextOutstanding->prevOutstanding : s.last) = b->prevOutstanding;
    b->prevOutstanding = b->nextOutstanding = nullptr;
  }
  // Once the count reaches zero the file may be freed: no more touching it.
  return state_.fetch_sub(1) == (kCloseRequested | 1);
}

bool OutstandingRequests::requestClose() { return (state_.fetch_or(kCloseRequested) & ~kCloseRequested) == 0; }

size_t OutstandingRequests::size() const { return static_cast<size_t>(state_.load() & ~kCloseRequested); }

void OutstandingRequests::collect(std::vector<IrpBlock*>& out) const {
  const size_t from = out.size();
  for (const Shard& s : shards_) {
    std::lock_guard lock(s.lock);
    for (IrpBlock* b = s.first; b; b = b->nextOutstanding) {
      b->refs.fetch_add(1);
      out.push_back(b);
    }
  }
  std::sort(out.begin() + static_cast<std::ptrdiff_t>(from), out.end(),
            [](const IrpBlock* a, const IrpBlock* b) { return a->sequence < b->sequence; });
}

}  // namespace kl::nt::detail
