/*
 * Implements the Win32 critical section calls on a heap-allocated std::recursive_mutex whose
 * pointer sits in DebugInfo, so a section must be initialised before use and deleted to free it.
 */
#include <mutex>

#include "thread_identity.h"
#include "win32/winbase.h"

namespace {

std::recursive_mutex* lockOf(LPCRITICAL_SECTION section) {
  return static_cast<std::recursive_mutex*>(section->DebugInfo);
}

void entered(LPCRITICAL_SECTION section) {
  section->OwningThread = reinterpret_cast<HANDLE>(uintptr_t(kl::win32::currentThreadId()));
  ++section->RecursionCount;
}

}  // namespace

extern "C" void InitializeCriticalSection(LPCRITICAL_SECTION section) {
  *section = CRITICAL_SECTION{};
  section->DebugInfo = new std::recursive_mutex;
  section->LockCount = -1;
}

extern "C" void EnterCriticalSection(LPCRITICAL_SECTION section) {
  lockOf(section)->lock();
  entered(section);
}

extern "C" BOOL TryEnterCriticalSection(LPCRITICAL_SECTION section) {
  if (!lockOf(section)->try_lock()) return FALSE;
  entered(section);
  return TRUE;
}

extern "C" void LeaveCriticalSection(LPCRITICAL_SECTION section) {
  // The bookkeeping comes before the unlock, since afterwards another thread may enter and write
  // its own owner. Entered twice, the count goes 2, 1, 0, and the owner is cleared at the second
  // leave.
  if (--section->RecursionCount == 0) section->OwningThread = nullptr;
  lockOf(section)->unlock();
}

extern "C" void DeleteCriticalSection(LPCRITICAL_SECTION section) {
  delete lockOf(section);
  section->DebugInfo = nullptr;
}
