#include "handle_table.h"

#include <cstdint>
#include <deque>
#include <shared_mutex>
#include <vector>

#include "win32/winbase.h"

namespace kl::win32 {
namespace {

// Handle values fit the 32-bit handle fields of request blocks.
constexpr size_t kMaxHandles = 1u << 24;

struct Table {
  std::shared_mutex lock;
  std::vector<std::shared_ptr<KernelObject>> slots;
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

}  // namespace

HANDLE insertHandle(std::shared_ptr<KernelObject> object) {
  Table& t = table();
  std::unique_lock guard(t.lock);
  size_t index;
  if (t.free.size() > 64 || (t.slots.size() >= kMaxHandles && !t.free.empty())) {
    index = t.free.front();
    t.free.pop_front();
  } else if (t.slots.size() < kMaxHandles) {
    index = t.slots.size();
    t.slots.emplace_back();
  } else {
    return nullptr;
  }
  t.slots[index] = std::move(object);
  return reinterpret_cast<HANDLE>(uintptr_t(index + 1) * 4);
}

std::shared_ptr<KernelObject> lookupHandle(HANDLE handle) {
  size_t index;
  if (!indexOf(handle, index)) return nullptr;
  Table& t = table();
  std::shared_lock guard(t.lock);
  if (index >= t.slots.size()) return nullptr;
  return t.slots[index];
}

std::shared_ptr<KernelObject> removeHandle(HANDLE handle) {
  size_t index;
  if (!indexOf(handle, index)) return nullptr;
  Table& t = table();
  std::unique_lock guard(t.lock);
  if (index >= t.slots.size() || !t.slots[index]) return nullptr;
  std::shared_ptr<KernelObject> object = std::move(t.slots[index]);
  t.slots[index].reset();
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
