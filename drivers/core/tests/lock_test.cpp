// The engine's lock guards act only on what they hold.
#include <gtest/gtest.h>

#include <thread>

#include "board_fixture.h"
#include "klcore/kl_lock.h"

namespace {

// Whether another thread can take the context's ISR lock now.
bool IsrLockFree(PKL_CONFIG_INFO ctx) {
  bool free = false;
  std::thread other([&] {
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    free = KeTryToAcquireSpinLockAtDpcLevel(&ctx->isrLock.lock) != FALSE;
    if (free) KeReleaseSpinLockFromDpcLevel(&ctx->isrLock.lock);
    KeLowerIrql(old);
  });
  other.join();
  return free;
}

TEST(LockGuards, ADispatchingThreadsGuardNeitherGivesUpNorRetakesTheDispatchsHold) {
  TestBoard board;
  PKL_CONFIG_INFO ctx = board.get();
  {
    KlDispatchHold hold(ctx);
    auto lock = KlIsrLock::UnlessDispatching(ctx);
    lock.Unlock();
    ASSERT_FALSE(IsrLockFree(ctx)) << "the guard gave up the dispatch's hold";
    lock.Relock();  // took nothing: takes nothing (the lock is the dispatch's)
    EXPECT_FALSE(IsrLockFree(ctx));
  }
  EXPECT_TRUE(IsrLockFree(ctx));
}

TEST(LockGuards, AGuardGivesUpAndRetakesItsLockOnce) {
  TestBoard board;
  PKL_CONFIG_INFO ctx = board.get();
  {
    KlIsrLock lock(ctx);
    lock.Relock();  // held already: nothing to take
    lock.Unlock();
    lock.Unlock();  // given up already: nothing to release
    ASSERT_TRUE(IsrLockFree(ctx));
    lock.Relock();
    EXPECT_FALSE(IsrLockFree(ctx));
  }
  EXPECT_TRUE(IsrLockFree(ctx));
}

}  // namespace
