#include "handle_table.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <shared_mutex>

#include "win32/winbase.h"

namespace kl::win32 {
namespace {

// Handle values fit the 32-bit handle fields of request blocks.
constexpr size_t kMaxHandles = 1u << 24;
// Slots come in blocks that stay where they are once made, so that a
// handle's generation can be read without the lock.
constexpr size_t kBlockSlots = 4096;
constexpr size_t kBlocks = kMaxHandles / kBlockSlots;

struct Slot {
  std::shared_ptr<KernelObject> object;  // guarded by the table's lock
  std::atomic<uint64_t> generation{0};   // written with the lock held
};

struct Table {
  std::shared_mutex lock;
  std::atomic<Slot*> blocks[kBlocks] = {};
  size_t used = 0;          // slots handed out so far
  std::deque<size_t> free;  // reused oldest first, so a stale handle rarely names a new object
};

Table& table() {
  static Table* t = new Table;  // never destroyed: handles may be closed during exit
  return *t;
}

bool indexOf(HANDLE handle, size_t& index) {
  auto value = reinterpret_cast<uintptr_t>(handle);
  if (value == 0 || (value & 3) != 0 || value > uintptr_t(kMaxHandles) * 4) return false;
  index = value / 4 - 1;
  return true;
}

Slot* slotAt(Table& t, size_t index) {
  Slot* block = t.blocks[index / kBlockSlots].load(std::memory_order_acquire);
  return block ? &block[index % kBlockSlots] : nullptr;
}

}  // namespace

HANDLE insertHandle(std::shared_ptr<KernelObject> object) {
  Table& t = table();
  std::unique_lock guard(t.lock);
  size_t index;
  if (t.free.size() > 64 || (t.used >= kMaxHandles && !t.free.empty())) {
    index = t.free.front();
    t.free.pop_front();
  } else if (t.used < kMaxHandles) {
    index = t.used++;
    if (index % kBlockSlots == 0 && !t.blocks[index / kBlockSlots].load(std::memory_order_relaxed))
      t.blocks[index / kBlockSlots].store(new Slot[kBlockSlots], std::memory_order_release);
  } else {
    return nullptr;
  }
  Slot* slot = slotAt(t, index);
  slot->object = std::move(object);
  slot->generation.fetch_add(1, std::memory_order_release);
  return reinterpret_cast<HANDLE>(uintptr_t(index + 1) * 4);
}

std::shared_ptr<KernelObject> lookupHandle(HANDLE handle, uint64_t* generation) {
  size_t index;
  if (!indexOf(handle, index)) return nullptr;
  Table& t = table();
  std::shared_lock guard(t.lock);
  if (index >= t.used) return nullptr;
  Slot* slot = slotAt(t, index);
  if (generation) *generation = slot->generation.load(std::memory_order_relaxed);
  return slot->object;
}

uint64_t handleGeneration(HANDLE handle) {
  size_t index;
  if (!indexOf(handle, index)) return 0;
  Slot* slot = slotAt(table(), index);
  return slot ? slot->generation.load(std::memory_order_acquire) : 0;
}

std::shared_ptr<KernelObject> removeHandle(HANDLE handle) {
  size_t index;
  if (!indexOf(handle, index)) return nullptr;
  Table& t = table();
  std::unique_lock guard(t.lock);
  if (index >= t.used || !slotAt(t, index)->object) return nullptr;
  Slot* slot = slotAt(t, index);
  std::shared_ptr<KernelObject> object = std::move(slot->object);
  slot->object.reset();
  slot->generation.fetch_add(1, std::memory_order_release);
  t.free.push_back(index);
  return object;
}

}  // namespace kl::win32

extern "C" BOOL CloseHandle(HANDLE handle) {
  auto object = kl::win32::removeHandle(handle);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  object->handleClosed();
  return TRUE;
}
