/*
 * Hands out ids in steps of 4 from 0x100 (0x100, 0x104, 0x108) and keeps the calling thread's own
 * in a thread-local, where zero means none yet.
 */
#include "thread_identity.h"

#include <atomic>

#include "win32/winbase.h"

namespace kl::win32 {
namespace {
std::atomic<DWORD> nextId{0x100};
thread_local DWORD currentId = 0;
}  // namespace

DWORD newThreadId() { return nextId.fetch_add(4, std::memory_order_relaxed); }

void adoptThreadId(DWORD id) { currentId = id; }

DWORD currentThreadId() {
  if (currentId == 0) currentId = newThreadId();
  return currentId;
}

}  // namespace kl::win32

extern "C" DWORD GetCurrentThreadId(void) { return kl::win32::currentThreadId(); }
