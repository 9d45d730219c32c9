// Dispatcher objects and waits: events, semaphores, thread objects and the
// time-outs of KeWaitForSingleObject / KeWaitForMultipleObjects.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "kernel_test_support.h"
#include "kl/clock.h"
#include "kl/process_use.h"
#include "kl/test_wait.h"
#include "nt/io_manager.h"

using namespace kl::nt::test;

namespace {

// Waits twice on an event that starts signalled, once with a long time-out and once with none. The
// first wait must not consume the signal, or the second would never return.
TEST(Wait, ReturnsAtOnceWhenSignalled) {
  KEVENT event;
  KeInitializeEvent(&event, NotificationEvent, TRUE);
  // Negative values are relative, in units of 100 ns, so 60 s becomes -600000000.
  LARGE_INTEGER longTimeout = relativeMs(60000);
  EXPECT_EQ(KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &longTimeout), STATUS_SUCCESS);
  EXPECT_EQ(KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr), STATUS_SUCCESS);
  // A notification event stays signalled.
  EXPECT_EQ(KeReadStateEvent(&event), 1);
}

TEST(Wait, TimesOutAfterRelativeAndAbsoluteTimeouts) {
  KEVENT event;
  KeInitializeEvent(&event, SynchronizationEvent, FALSE);
  // A zero time-out polls: the state is tested and the call returns without blocking.
  LARGE_INTEGER zero{};
  EXPECT_EQ(KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &zero), STATUS_TIMEOUT);

  const uint64_t start = kl::clock::now100ns();
  LARGE_INTEGER relative = relativeMs(30);
  EXPECT_EQ(KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &relative), STATUS_TIMEOUT);
  // 30 ms are 300000 units of 100 ns; the wait may run longer but must not end earlier.
  EXPECT_GE(kl::clock::now100ns() - start, 30u * 10000);

  const uint64_t start2 = kl::clock::now100ns();
  LARGE_INTEGER absolute;
  KeQuerySystemTime(&absolute);
  // A positive time-out is a point in system time, so 30 ms are added to the current reading.
  absolute.QuadPart += long(30) * 10000;
  EXPECT_EQ(KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &absolute), STATUS_TIMEOUT);
  EXPECT_GE(kl::clock::now100ns() - start2, 29u * 10000);  // system and interrupt time are read apart

  // An absolute time already past polls.
  KeQuerySystemTime(&absolute);
  // Moves the time one second into the past.
  absolute.QuadPart -= 10000000;
  EXPECT_EQ(KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &absolute), STATUS_TIMEOUT);
}

TEST(Wait, SetFromAnotherThreadWakesTheWaiter) {
  KEVENT event;
  KeInitializeEvent(&event, SynchronizationEvent, FALSE);
  std::thread setter([&] {
    kl::clock::sleepForMs(10);  // set while the waiter waits
    KeSetEvent(&event, 0, FALSE);
  });
  // No time-out is given, so the set by the other thread is what ends this wait.
  EXPECT_EQ(KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr), STATUS_SUCCESS);
  setter.join();
  // The satisfied wait consumed the synchronization event.
  EXPECT_EQ(KeReadStateEvent(&event), 0);
}

// Three threads wait on one event, which is set three times. After each set the woken count must
// reach exactly the number of sets so far.
TEST(Events, SynchronizationEventReleasesOneWaiterPerSet) {
  KEVENT event;
  KeInitializeEvent(&event, SynchronizationEvent, FALSE);
  std::atomic<int> woken{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 3; ++i) {
    waiters.emplace_back([&] {
      KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr);
      ++woken;
    });
  }
  for (int i = 1; i <= 3; ++i) {
    // Wait until a waiter is blocked or has gone, then release one.
    KeSetEvent(&event, 0, FALSE);
    // Either the set has already woken a waiter, or no thread had reached its wait yet and the
    // event still holds the signal.
    EXPECT_TRUE(eventually([&] { return woken.load() >= i || KeReadStateEvent(&event) == 1; }));
    // The signal must be consumed before the next set. Two sets on a signalled event would merge
    // into one, leaving a waiter blocked and the join below hanging.
    EXPECT_TRUE(eventually([&] { return woken.load() == i; }));
  }
  for (auto& t : waiters) t.join();
  EXPECT_EQ(woken.load(), 3);
  EXPECT_EQ(KeReadStateEvent(&event), 0);
}

// One set must let all four threads through, including any that reach their wait only afterwards,
// because the event stays signalled. The rest checks previous-state results and both ways of
// resetting.
TEST(Events, NotificationEventReleasesEveryWaiterUntilReset) {
  KEVENT event;
  KeInitializeEvent(&event, NotificationEvent, FALSE);
  std::atomic<int> woken{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 4; ++i) {
    waiters.emplace_back([&] {
      KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr);
      ++woken;
    });
  }
  // KeSetEvent returns the state before the call, so it gives 0 here and 1 when repeated below.
  EXPECT_EQ(KeSetEvent(&event, 0, FALSE), 0);
  for (auto& t : waiters) t.join();
  EXPECT_EQ(woken.load(), 4);
  EXPECT_EQ(KeSetEvent(&event, 0, FALSE), 1);
  // KeResetEvent reports the previous state, while KeClearEvent below returns nothing, so its
  // effect is read separately.
  EXPECT_EQ(KeResetEvent(&event), 1);
  EXPECT_EQ(KeReadStateEvent(&event), 0);
  KeSetEvent(&event, 0, FALSE);
  KeClearEvent(&event);
  EXPECT_EQ(KeReadStateEvent(&event), 0);
}

TEST(Events, PulseReleasesCurrentWaitersAndLeavesTheEventReset) {
  KEVENT event;
  KeInitializeEvent(&event, NotificationEvent, FALSE);
  LARGE_INTEGER zero{};
  // No thread is waiting here, so the pulse has nobody to release; it returns the earlier state 0
  // and must not leave a signal for the poll that follows.
  EXPECT_EQ(KePulseEvent(&event, 0, FALSE), 0);
  EXPECT_EQ(KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &zero), STATUS_TIMEOUT);
}

TEST(Semaphores, CountLimitAndPreviousCount) {
  KSEMAPHORE sem;
  // Starts empty with a limit of 2. Each release returns the count before it, 0 and then 1; two
  // polls take the units and a third finds none.
  KeInitializeSemaphore(&sem, 0, 2);
  LARGE_INTEGER zero{};
  EXPECT_EQ(KeWaitForSingleObject(&sem, Executive, KernelMode, FALSE, &zero), STATUS_TIMEOUT);
  EXPECT_EQ(KeReleaseSemaphore(&sem, 0, 1, FALSE), 0);
  EXPECT_EQ(KeReleaseSemaphore(&sem, 0, 1, FALSE), 1);
  EXPECT_EQ(KeReadStateSemaphore(&sem), 2);
  EXPECT_EQ(KeWaitForSingleObject(&sem, Executive, KernelMode, FALSE, &zero), STATUS_SUCCESS);
  EXPECT_EQ(KeWaitForSingleObject(&sem, Executive, KernelMode, FALSE, &zero), STATUS_SUCCESS);
  EXPECT_EQ(KeWaitForSingleObject(&sem, Executive, KernelMode, FALSE, &zero), STATUS_TIMEOUT);
}

TEST(Semaphores, ReleaseBeyondTheLimitLeavesTheCount) {
  KSEMAPHORE sem;
  // The count starts at its limit, so one more release would exceed it. With debug checks this
  // raises a failure, without them the call returns the old count; the count stays 1 both ways.
  KeInitializeSemaphore(&sem, 1, 1);
#ifdef KL_DEBUG_CHECKS
  // Must be constructed before the release so that the failed check arrives as an exception.
  CheckCatcher catcher;
  EXPECT_THROW(KeReleaseSemaphore(&sem, 0, 1, FALSE), CheckFailure);
#else
  EXPECT_EQ(KeReleaseSemaphore(&sem, 0, 1, FALSE), 1);
#endif
  EXPECT_EQ(KeReadStateSemaphore(&sem), 1);
}

// Unlike events, releases are counted even when the worker is not waiting yet. All 100 releases
// may happen first, and the worker still gets through its 100 waits and leaves the count at 0.
TEST(Semaphores, EachReleaseStandsForOneUnitOfWork) {
  KSEMAPHORE sem;
  KeInitializeSemaphore(&sem, 0, 0x7FFFFFFF);
  std::atomic<int> units{0};
  std::thread worker([&] {
    for (int i = 0; i < 100; ++i) {
      KeWaitForSingleObject(&sem, Executive, KernelMode, FALSE, nullptr);
      ++units;
    }
  });
  for (int i = 0; i < 100; ++i) KeReleaseSemaphore(&sem, 0, 1, FALSE);
  worker.join();
  EXPECT_EQ(units.load(), 100);
  EXPECT_EQ(KeReadStateSemaphore(&sem), 0);
}

// Mixes events and a semaphore in one wait. The status gives the position in the objects array,
// and only the object that satisfied the wait is consumed.
TEST(MultipleWait, WaitAnyGivesTheIndexOfTheSignalledObject) {
  KEVENT a, b;
  KSEMAPHORE c;
  KeInitializeEvent(&a, SynchronizationEvent, FALSE);
  KeInitializeEvent(&b, SynchronizationEvent, FALSE);
  KeInitializeSemaphore(&c, 0, 10);
  PVOID objects[] = {&a, &b, &c};
  LARGE_INTEGER timeout = relativeMs(20);
  // With a null wait-block array at most THREAD_WAIT_OBJECTS objects, which is three, may be
  // waited for.
  EXPECT_EQ(KeWaitForMultipleObjects(3, objects, WaitAny, Executive, KernelMode, FALSE, &timeout, nullptr),
            STATUS_TIMEOUT);
  std::thread releaser([&] {
    kl::clock::sleepForMs(5);  // released while the waiter waits
    KeReleaseSemaphore(&c, 0, 1, FALSE);
  });
  // The semaphore is at index 2. This wait takes its only unit, so the next wait can be satisfied
  // by b alone, at index 1.
  EXPECT_EQ(KeWaitForMultipleObjects(3, objects, WaitAny, Executive, KernelMode, FALSE, nullptr, nullptr),
            STATUS_WAIT_0 + 2);
  releaser.join();
  KeSetEvent(&b, 0, FALSE);
  EXPECT_EQ(KeWaitForMultipleObjects(3, objects, WaitAny, Executive, KernelMode, FALSE, nullptr, nullptr),
            STATUS_WAIT_1);
}

// With WaitAll, signals are consumed together or not at all. First only a is set and the wait
// times out; once b is set as well, both are taken.
TEST(MultipleWait, WaitAllNeedsEveryObjectAndConsumesAll) {
  KEVENT a, b;
  KeInitializeEvent(&a, SynchronizationEvent, FALSE);
  KeInitializeEvent(&b, SynchronizationEvent, FALSE);
  PVOID objects[] = {&a, &b};
  KeSetEvent(&a, 0, FALSE);
  LARGE_INTEGER timeout = relativeMs(20);
  EXPECT_EQ(KeWaitForMultipleObjects(2, objects, WaitAll, Executive, KernelMode, FALSE, &timeout, nullptr),
            STATUS_TIMEOUT);
  // The failed wait consumed nothing.
  EXPECT_EQ(KeReadStateEvent(&a), 1);
  std::thread setter([&] {
    kl::clock::sleepForMs(5);  // set while the waiter waits for both
    KeSetEvent(&b, 0, FALSE);
  });
  EXPECT_EQ(KeWaitForMultipleObjects(2, objects, WaitAll, Executive, KernelMode, FALSE, nullptr, nullptr),
            STATUS_SUCCESS);
  setter.join();
  // Both are synchronization events, so the one satisfied wait has reset each of them.
  EXPECT_EQ(KeReadStateEvent(&a), 0);
  EXPECT_EQ(KeReadStateEvent(&b), 0);
}

// Shared between a test and its system thread. The semaphore counts work and also wakes the thread
// to end, and terminate tells the two apart.
struct ThreadContext {
  KSEMAPHORE work;
  std::atomic<bool> terminate{false};
  std::atomic<int> units{0};
  // The start value differs from PASSIVE_LEVEL, so the final check fails if the thread never
  // stored its level.
  KIRQL level = 0xFF;
};

// Takes one semaphore unit per turn and counts it, until it wakes with terminate set.
void workerRoutine(PVOID context) {
  auto* c = static_cast<ThreadContext*>(context);
  c->level = KeGetCurrentIrql();
  for (;;) {
    KeWaitForSingleObject(&c->work, Executive, KernelMode, FALSE, nullptr);
    // The flag is read only after a wake, so ending the thread takes a release too.
    // PsTerminateSystemThread does not return, so that last unit is not counted.
    if (c->terminate) PsTerminateSystemThread(STATUS_SUCCESS);
    ++c->units;
  }
}

// Follows a thread object from creation to its end: not signalled while the thread runs, signalled
// once it ends, and still signalled on a later wait.
TEST(SystemThreads, ThreadObjectIsSignalledWhenTheThreadEnds) {
  ThreadContext ctx;
  KeInitializeSemaphore(&ctx.work, 0, 0x7FFFFFFF);
  HANDLE handle = nullptr;
  ASSERT_EQ(PsCreateSystemThread(&handle, THREAD_ALL_ACCESS, nullptr, nullptr, nullptr, workerRoutine, &ctx),
            STATUS_SUCCESS);
  PVOID thread = nullptr;
  // The reference is taken while the handle is open and keeps the object usable after the handle
  // is closed.
  ASSERT_EQ(ObReferenceObjectByHandle(handle, THREAD_ALL_ACCESS, *PsThreadType, KernelMode, &thread, nullptr),
            STATUS_SUCCESS);
  EXPECT_EQ(ZwClose(handle), STATUS_SUCCESS);
  EXPECT_EQ(ZwClose(handle), STATUS_INVALID_HANDLE);
  KeSetBasePriorityThread(static_cast<PKTHREAD>(thread), 1);
  // The call returns the earlier increment, which is the 1 set just before.
  EXPECT_EQ(KeSetBasePriorityThread(static_cast<PKTHREAD>(thread), 2), 1);

  KeReleaseSemaphore(&ctx.work, 0, 1, FALSE);
  KeReleaseSemaphore(&ctx.work, 0, 1, FALSE);
  // Both units must be counted before terminate is set; otherwise the worker could see the flag
  // early and end with fewer than 2.
  EXPECT_TRUE(eventually([&] { return ctx.units.load() == 2; }));
  LARGE_INTEGER zero{};
  EXPECT_EQ(KeWaitForSingleObject(thread, Executive, KernelMode, FALSE, &zero), STATUS_TIMEOUT);
  // The flag is set before the release, so the wake that follows is sure to see it.
  ctx.terminate = true;
  KeReleaseSemaphore(&ctx.work, 0, 1, FALSE);
  EXPECT_EQ(KeWaitForSingleObject(thread, Executive, KernelMode, FALSE, nullptr), STATUS_SUCCESS);
  // Ended threads stay signalled.
  EXPECT_EQ(KeWaitForSingleObject(thread, Executive, KernelMode, FALSE, &zero), STATUS_SUCCESS);
  // Gives back the reference taken above; the object must not be used afterwards.
  ObDereferenceObject(thread);
  // Level is a plain field written by the worker, so it is read only after the wait has shown that
  // the thread ended.
  EXPECT_EQ(ctx.level, PASSIVE_LEVEL);
}

// Ends its thread by returning instead of calling PsTerminateSystemThread.
void returningRoutine(PVOID context) { static_cast<std::atomic<bool>*>(context)->store(true); }

TEST(SystemThreads, ThreadThatEndedBeforeTheWaitIsWaitedForAtOnce) {
  std::atomic<bool> ran{false};
  HANDLE handle = nullptr;
  ASSERT_EQ(PsCreateSystemThread(&handle, THREAD_ALL_ACCESS, nullptr, nullptr, nullptr, returningRoutine, &ran),
            STATUS_SUCCESS);
  PVOID thread = nullptr;
  // A null object type leaves out the type check, which is allowed for kernel-mode callers.
  ASSERT_EQ(ObReferenceObjectByHandle(handle, THREAD_ALL_ACCESS, nullptr, KernelMode, &thread, nullptr),
            STATUS_SUCCESS);
  ZwClose(handle);
  // This must succeed whether the thread has already ended or is still running; its store to ran
  // is then visible.
  EXPECT_EQ(KeWaitForSingleObject(thread, Executive, KernelMode, FALSE, nullptr), STATUS_SUCCESS);
  EXPECT_TRUE(ran.load());
  // A handle of the wrong type is refused.
  PVOID other = nullptr;
  EXPECT_EQ(ObReferenceObjectByHandle(handle, 0, *IoFileObjectType, KernelMode, &other, nullptr),
            STATUS_INVALID_HANDLE);
  ObDereferenceObject(thread);
}

// State shared by one batch of threads. The object list has no lock: it is filled before go is set
// and only read after that.
struct ReservedRun {
  KEVENT go;
  std::atomic<int> ran{0};
  std::atomic<int> ownObject{0};  // threads that saw their own thread object
  std::vector<PVOID> objects;
};

// Holds each thread until the object list is complete, then looks for its own object there. One
// match per thread makes ownObject equal the number of threads, provided that the objects are
// distinct.
void reservedRoutine(PVOID context) {
  auto* r = static_cast<ReservedRun*>(context);
  KeWaitForSingleObject(&r->go, Executive, KernelMode, FALSE, nullptr);
  const PVOID self = KeGetCurrentThread();
  for (PVOID object : r->objects) {
    if (object == self) ++r->ownObject;
  }
  ++r->ran;
}

// Creates `count` system threads that wait for one event, lets them go, and
// waits for each thread object to be signalled at its thread's end.
void runThreads(ReservedRun& run, int count) {
  // A notification event is needed so that a single set releases the whole batch, late arrivals
  // included.
  KeInitializeEvent(&run.go, NotificationEvent, FALSE);
  for (int i = 0; i < count; ++i) {
    HANDLE handle = nullptr;
    ASSERT_EQ(PsCreateSystemThread(&handle, THREAD_ALL_ACCESS, nullptr, nullptr, nullptr, reservedRoutine, &run),
              STATUS_SUCCESS);
    PVOID thread = nullptr;
    ASSERT_EQ(ObReferenceObjectByHandle(handle, THREAD_ALL_ACCESS, *PsThreadType, KernelMode, &thread, nullptr),
              STATUS_SUCCESS);
    ZwClose(handle);
    // Keeps the reference; the caller dereferences the objects after checking the counts.
    run.objects.push_back(thread);
  }
  KeSetEvent(&run.go, IO_NO_INCREMENT, FALSE);
  LARGE_INTEGER limit;
  limit.QuadPart = -10 * 10000000LL;  // 10 s, relative
  // The limit is relative, so each wait gets the full 10 s anew.
  for (PVOID thread : run.objects) {
    EXPECT_EQ(KeWaitForSingleObject(thread, Executive, KernelMode, FALSE, &limit), STATUS_SUCCESS);
  }
}

// Threads made ahead of use: more creations than the reserve holds all run,
// each on its own thread with its own object, and each object is signalled
// when its thread ends, as for threads made on demand; once the reserve is
// given up its waiting threads end and threads are made on demand again.
TEST(SystemThreads, ThreadsFromTheReserveRunAndEndLikeOthers) {
  // Taken before any reserve is made, as the level the process must fall back to once the reserve
  // is given up.
  const int threadsBefore = kl::testing::processUse(getpid()).threads;
  // The first round makes 24 threads with a reserve of 4, so the reserve alone cannot serve them;
  // the second sets the reserve to 0 and repeats the run.
  for (unsigned reserve : {4u, 0u}) {
    SCOPED_TRACE("reserve " + std::to_string(reserve));
    kl::nt::reserveSystemThreads(reserve);
    if (reserve == 0) {
      // Reserve threads end in their own time, so the count is polled until it has dropped instead
      // of being read once.
      EXPECT_TRUE(kl::testing::waitUntil([&] { return kl::testing::processUse(getpid()).threads <= threadsBefore; }))
          << kl::testing::processUse(getpid()).threads << " threads, " << threadsBefore << " before the reserve";
    }
    constexpr int kThreads = 24;
    ReservedRun run;
    runThreads(run, kThreads);
    EXPECT_EQ(run.ran.load(), kThreads);
    EXPECT_EQ(run.ownObject.load(), kThreads);
    // The threads have been waited for, so the references taken in runThreads can be released.
    for (PVOID thread : run.objects) ObDereferenceObject(thread);
  }
}

TEST(Time, TickCountAdvancesInTimeIncrements) {
  // One tick is 10000 units of 100 ns, or 1 ms.
  EXPECT_EQ(KeQueryTimeIncrement(), 10000u);
  LARGE_INTEGER t0, t1;
  KeQueryTickCount(&t0);
  LARGE_INTEGER delay = relativeMs(20);  // the tick count follows the time slept
  EXPECT_EQ(KeDelayExecutionThread(KernelMode, FALSE, &delay), STATUS_SUCCESS);
  KeQueryTickCount(&t1);
  // The tick difference is turned into milliseconds. A sleep of 20 ms can show as 19 whole ticks,
  // depending on where in a tick it starts, so 19 is accepted.
  EXPECT_GE((t1.QuadPart - t0.QuadPart) * KeQueryTimeIncrement() / 10000, 19);
  const ULONGLONG i0 = KeQueryInterruptTime();
  KeStallExecutionProcessor(50);
  // The stall is given in microseconds: 50 of them are 500 units of 100 ns.
  EXPECT_GE(KeQueryInterruptTime() - i0, 500u);
  LARGE_INTEGER now;
  KeQuerySystemTime(&now);
  EXPECT_GT(now.QuadPart, 130000000000000000LL);  // after 2012
}

}  // namespace
