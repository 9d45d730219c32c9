// Interrupt levels and spin locks: mutual exclusion, and the level and
// lock-order rules that debug builds check.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "kernel_test_support.h"

using namespace kl::nt::test;

namespace {

#ifndef KL_DEBUG_CHECKS
#define SKIP_WITHOUT_CHECKS() GTEST_SKIP() << "rule checks are compiled into debug builds only"
#else
#define SKIP_WITHOUT_CHECKS() (void)0
#endif

TEST(SpinLock, RaisingFormRaisesToDispatchAndRestoresThePreviousLevel) {
  KSPIN_LOCK outer, inner;
  KeInitializeSpinLock(&outer);
  KeInitializeSpinLock(&inner);
  KIRQL old = 0xFF;
  KeAcquireSpinLock(&outer, &old);
  EXPECT_EQ(old, PASSIVE_LEVEL);
  EXPECT_EQ(KeGetCurrentIrql(), DISPATCH_LEVEL);
  // At DISPATCH_LEVEL both forms are right; the raising one records DISPATCH.
  KIRQL innerOld = 0xFF;
  KeAcquireSpinLock(&inner, &innerOld);
  EXPECT_EQ(innerOld, DISPATCH_LEVEL);
  KeReleaseSpinLock(&inner, innerOld);
  EXPECT_EQ(KeGetCurrentIrql(), DISPATCH_LEVEL);
  KeReleaseSpinLock(&outer, old);
  EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
}

TEST(SpinLock, ExcludesOtherThreads) {
  KSPIN_LOCK lock;
  KeInitializeSpinLock(&lock);
  long counter = 0;  // guarded by lock only
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 5000; ++i) {
        KIRQL old;
        KeAcquireSpinLock(&lock, &old);
        ++counter;
        KeReleaseSpinLock(&lock, old);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter, 20000);
}

TEST(SpinLock, WaitersThatSleepAreAllWokenAndExcluded) {
  // Holders that keep the lock for a while make the others stop spinning and
  // sleep; each release of a lock slept on wakes them, and none is left
  // asleep behind a holder that took the lock without sleeping.
  KSPIN_LOCK lock;
  KeInitializeSpinLock(&lock);
  long counter = 0;  // guarded by lock only
  std::atomic<int> finished{0};
  constexpr int kThreads = 8, kRounds = 300;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        KIRQL old;
        KeAcquireSpinLock(&lock, &old);
        const long seen = counter;
        if ((i + t) % 8 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
        counter = seen + 1;
        KeReleaseSpinLock(&lock, old);
      }
      ++finished;
    });
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (finished.load() < kThreads && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  if (finished.load() < kThreads) {
    for (auto& t : threads) t.detach();  // asleep for good
    FAIL() << "a waiter was never woken";
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter, long(kThreads) * kRounds);
}

TEST(SpinLock, TryFormFailsWhileAnotherThreadHoldsTheLock) {
  KSPIN_LOCK lock;
  KeInitializeSpinLock(&lock);
  KIRQL old;
  KeAcquireSpinLock(&lock, &old);
  BOOLEAN taken = TRUE;
  std::thread([&] {
    KIRQL o = KeRaiseIrqlToDpcLevel();
    taken = KeTryToAcquireSpinLockAtDpcLevel(&lock);
    KeLowerIrql(o);
  }).join();
  EXPECT_FALSE(taken);
  KeReleaseSpinLock(&lock, old);
}

TEST(LevelRules, WrongLockFormAtWrongLevelIsCaught) {
  SKIP_WITHOUT_CHECKS();
  CheckCatcher catcher;
  KSPIN_LOCK lock;
  KeInitializeSpinLock(&lock);
  // The at-DPC form at PASSIVE_LEVEL.
  EXPECT_THROW(KeAcquireSpinLockAtDpcLevel(&lock), CheckFailure);
  // The raising form above DISPATCH_LEVEL (in an interrupt service routine).
  kl::nt::setCurrentIrql(DISPATCH_LEVEL + 3);
  KIRQL old;
  EXPECT_THROW(KeAcquireSpinLock(&lock, &old), CheckFailure);
  kl::nt::setCurrentIrql(PASSIVE_LEVEL);
  // The lock was never taken: it is free for the right form.
  KeAcquireSpinLock(&lock, &old);
  KeReleaseSpinLock(&lock, old);
}

TEST(LevelRules, LevelsMoveOnlyTheWayTheCallSays) {
  SKIP_WITHOUT_CHECKS();
  CheckCatcher catcher;
  KIRQL old;
  KeRaiseIrql(DISPATCH_LEVEL, &old);
  EXPECT_THROW(KeRaiseIrql(APC_LEVEL, &old), CheckFailure);
  KeLowerIrql(PASSIVE_LEVEL);
  EXPECT_THROW(KeLowerIrql(DISPATCH_LEVEL), CheckFailure);
}

TEST(LevelRules, WaitAtDispatchLevelIsCaughtUnlessItPolls) {
  SKIP_WITHOUT_CHECKS();
  CheckCatcher catcher;
  KEVENT event;
  KeInitializeEvent(&event, NotificationEvent, FALSE);
  KIRQL old = KeRaiseIrqlToDpcLevel();
  LARGE_INTEGER zero{};
  EXPECT_EQ(KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &zero), STATUS_TIMEOUT);
  LARGE_INTEGER tenMs = relativeMs(10);
  EXPECT_THROW(KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &tenMs), CheckFailure);
  EXPECT_THROW(KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr), CheckFailure);
  EXPECT_THROW(KeDelayExecutionThread(KernelMode, FALSE, &tenMs), CheckFailure);
  KeLowerIrql(old);
}

TEST(LockOrder, RecursiveAcquisitionIsCaught) {
  SKIP_WITHOUT_CHECKS();
  CheckCatcher catcher;
  KSPIN_LOCK lock;
  KeInitializeSpinLock(&lock);
  KIRQL old;
  KeAcquireSpinLock(&lock, &old);
  EXPECT_THROW(KeAcquireSpinLockAtDpcLevel(&lock), CheckFailure);
  KeReleaseSpinLock(&lock, old);
}

TEST(LockOrder, InconsistentOrderBetweenLocksIsCaught) {
  SKIP_WITHOUT_CHECKS();
  CheckCatcher catcher;
  KSPIN_LOCK a, b, c;
  KeInitializeSpinLock(&a);
  KeInitializeSpinLock(&b);
  KeInitializeSpinLock(&c);
  KIRQL old;
  // a -> b and b -> c establish the order, in another thread.
  std::thread([&] {
    KIRQL o;
    KeAcquireSpinLock(&a, &o);
    KeAcquireSpinLockAtDpcLevel(&b);
    KeReleaseSpinLockFromDpcLevel(&b);
    KeReleaseSpinLock(&a, o);
    KeAcquireSpinLock(&b, &o);
    KeAcquireSpinLockAtDpcLevel(&c);
    KeReleaseSpinLockFromDpcLevel(&c);
    KeReleaseSpinLock(&b, o);
  }).join();
  // The same order again is fine.
  KeAcquireSpinLock(&a, &old);
  KeAcquireSpinLockAtDpcLevel(&b);
  KeReleaseSpinLockFromDpcLevel(&b);
  KeReleaseSpinLock(&a, old);
  // b then a, and c then a (through b), are inversions.
  KeAcquireSpinLock(&b, &old);
  EXPECT_THROW(KeAcquireSpinLockAtDpcLevel(&a), CheckFailure);
  KeReleaseSpinLock(&b, old);
  KeAcquireSpinLock(&c, &old);
  EXPECT_THROW(KeAcquireSpinLockAtDpcLevel(&a), CheckFailure);
  KeReleaseSpinLock(&c, old);
  // Re-initialising a lock forgets its history.
  KeInitializeSpinLock(&a);
  KeAcquireSpinLock(&b, &old);
  KeAcquireSpinLockAtDpcLevel(&a);
  KeReleaseSpinLockFromDpcLevel(&a);
  KeReleaseSpinLock(&b, old);
}

TEST(LockOrder, InterruptLockAtDeviceLevelTakesPartInTheOrder) {
  SKIP_WITHOUT_CHECKS();
  CheckCatcher catcher;
  KSPIN_LOCK isr, extension;
  KeInitializeSpinLock(&isr);
  KeInitializeSpinLock(&extension);
  KIRQL old;
  KeAcquireSpinLock(&extension, &old);
  KIRQL beforeIsr;
  kl::nt::acquireSpinLockAtLevel(&isr, DISPATCH_LEVEL + 5, &beforeIsr);
  EXPECT_EQ(KeGetCurrentIrql(), DISPATCH_LEVEL + 5);
  kl::nt::releaseSpinLockToLevel(&isr, beforeIsr);
  EXPECT_EQ(KeGetCurrentIrql(), DISPATCH_LEVEL);
  KeReleaseSpinLock(&extension, old);
  KIRQL o2;
  kl::nt::acquireSpinLockAtLevel(&isr, DISPATCH_LEVEL + 5, &o2);
  KIRQL o3;
  EXPECT_THROW(kl::nt::acquireSpinLockAtLevel(&extension, DISPATCH_LEVEL + 5, &o3), CheckFailure);
  kl::nt::releaseSpinLockToLevel(&isr, o2);
}

}  // namespace
