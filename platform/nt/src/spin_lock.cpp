// Spin locks. The lock word holds the owning thread object (0 when free)
// and, in its low bit, that a thread may sleep on it: a waiter spins
// briefly, then marks the word and sleeps until it changes. Only a release
// of a marked word wakes the sleepers, so an uncontended release writes the
// word and nothing else.
#include <atomic>
#include <string>

#include "check.h"
#include "kernel_objects.h"
#include "lock_order.h"
#include "nt/ke_host.h"

namespace kl::nt::detail {
namespace {

constexpr ULONG_PTR kSleepers = 1;  // thread objects are aligned: the bit is free

inline void cpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

ULONG_PTR selfWord() { return reinterpret_cast<ULONG_PTR>(KeGetCurrentThread()); }

// Takes the lock word; returns false when the acquisition was refused.
bool takeLock(PKSPIN_LOCK lock) {
#ifdef KL_DEBUG_CHECKS
  if (!checkBeforeAcquire(lock)) return false;
#endif
  std::atomic_ref<ULONG_PTR> word(*lock);
  const ULONG_PTR me = selfWord();
  ULONG_PTR expected = 0;
  if (!word.compare_exchange_strong(expected, me, std::memory_order_acquire, std::memory_order_relaxed)) {
    for (int i = 0; i < 100 && word.load(std::memory_order_relaxed) != 0; ++i) cpuRelax();
    // A thread that had to wait takes the word marked: others may sleep on
    // it still, and its release wakes them.
    for (;;) {
      expected = 0;
      if (word.compare_exchange_weak(expected, me | kSleepers, std::memory_order_acquire, std::memory_order_relaxed))
        break;
      if (expected == 0) continue;
      if (!(expected & kSleepers) &&
          !word.compare_exchange_weak(expected, expected | kSleepers, std::memory_order_relaxed))
        continue;
      word.wait(expected | kSleepers, std::memory_order_relaxed);
    }
  }
#ifdef KL_DEBUG_CHECKS
  noteAcquired(lock);
#endif
  return true;
}

bool tryTakeLock(PKSPIN_LOCK lock) {
  std::atomic_ref<ULONG_PTR> word(*lock);
  ULONG_PTR expected = 0;
  if (!word.compare_exchange_strong(expected, selfWord(), std::memory_order_acquire, std::memory_order_relaxed))
    return false;
#ifdef KL_DEBUG_CHECKS
  noteAcquired(lock);
#endif
  return true;
}

void dropLock(PKSPIN_LOCK lock) {
  std::atomic_ref<ULONG_PTR> word(*lock);
#ifdef KL_DEBUG_CHECKS
  if ((word.load(std::memory_order_relaxed) & ~kSleepers) != selfWord()) {
    checkFailed("spin lock released by a thread that does not own it");
    return;
  }
  noteReleased(lock);
#endif
  if (word.exchange(0, std::memory_order_release) & kSleepers) word.notify_all();
}

[[maybe_unused]] std::string levelText(KIRQL level) { return std::to_string(static_cast<int>(level)); }

}  // namespace
}  // namespace kl::nt::detail

using namespace kl::nt::detail;

extern "C" {

VOID KeInitializeSpinLock(PKSPIN_LOCK SpinLock) {
  std::atomic_ref<ULONG_PTR>(*SpinLock).store(0, std::memory_order_relaxed);
#ifdef KL_DEBUG_CHECKS
  forgetLock(SpinLock);
#endif
}

VOID KeAcquireSpinLock(PKSPIN_LOCK SpinLock, PKIRQL OldIrql) {
  KL_NT_CHECK(KeGetCurrentIrql() <= DISPATCH_LEVEL,
              "KeAcquireSpinLock at level " + levelText(KeGetCurrentIrql()) + " above DISPATCH_LEVEL");
  KIRQL old;
  KeRaiseIrql(DISPATCH_LEVEL, &old);
  if (!takeLock(SpinLock)) {
    KeLowerIrql(old);
    return;
  }
  *OldIrql = old;
}

VOID KeReleaseSpinLock(PKSPIN_LOCK SpinLock, KIRQL NewIrql) {
  KL_NT_CHECK(KeGetCurrentIrql() == DISPATCH_LEVEL,
              "KeReleaseSpinLock at level " + levelText(KeGetCurrentIrql()) + ", not DISPATCH_LEVEL");
  dropLock(SpinLock);
  KeLowerIrql(NewIrql);
}

VOID KeAcquireSpinLockAtDpcLevel(PKSPIN_LOCK SpinLock) {
  KL_NT_CHECK(KeGetCurrentIrql() == DISPATCH_LEVEL,
              "KeAcquireSpinLockAtDpcLevel at level " + levelText(KeGetCurrentIrql()) + ", not DISPATCH_LEVEL");
  takeLock(SpinLock);
}

VOID KeReleaseSpinLockFromDpcLevel(PKSPIN_LOCK SpinLock) {
  KL_NT_CHECK(KeGetCurrentIrql() == DISPATCH_LEVEL,
              "KeReleaseSpinLockFromDpcLevel at level " + levelText(KeGetCurrentIrql()) + ", not DISPATCH_LEVEL");
  dropLock(SpinLock);
}

BOOLEAN KeTryToAcquireSpinLockAtDpcLevel(PKSPIN_LOCK SpinLock) {
  KL_NT_CHECK(KeGetCurrentIrql() == DISPATCH_LEVEL,
              "KeTryToAcquireSpinLockAtDpcLevel at level " + levelText(KeGetCurrentIrql()) + ", not DISPATCH_LEVEL");
  return tryTakeLock(SpinLock) ? TRUE : FALSE;
}

}  // extern "C"

namespace kl::nt {

void acquireSpinLockAtLevel(PKSPIN_LOCK lock, KIRQL level, PKIRQL oldIrql) {
  KIRQL old;
  KeRaiseIrql(level, &old);
  if (!takeLock(lock)) {
    KeLowerIrql(old);
    return;
  }
  *oldIrql = old;
}

void releaseSpinLockToLevel(PKSPIN_LOCK lock, KIRQL oldIrql) {
  dropLock(lock);
  KeLowerIrql(oldIrql);
}

}  // namespace kl::nt
