/*
 * Checks waits on events, semaphores, mutexes and threads: which object ends a wait, what the wait
 * takes from it, and which error a misuse gives. A table covers the plain results of waiting for
 * any or all of several events; the other tests use real threads where ownership or wake-up order
 * matters. Waits expected to succeed across threads have limits of seconds, so a fault shows as a
 * failed check and not as a hang. Waits with a timeout of 0 only probe a state, though a
 * successful probe still takes a semaphore count or an auto-reset signal.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "kl/test_wait.h"
#include "win32/windows.h"

namespace {

// Closes its handles when the test ends, also after a failed check. It is declared before the
// threads that use the handles, and they are joined before it goes. A copy would close the same
// handles twice.
struct Handles {
  std::vector<HANDLE> list;
  ~Handles() {
    for (HANDLE h : list) CloseHandle(h);
  }
  HANDLE add(HANDLE h) {
    EXPECT_NE(h, nullptr);
    list.push_back(h);
    return h;
  }
};

// Objects in a wait, set up in a given state, and the result expected.
struct WaitCase {
  const char* name;
  std::vector<int> signaled;  // per object: 1 signalled, 0 not
  BOOL waitAll;
  DWORD timeout;
  DWORD expected;
};

class WaitTable : public testing::TestWithParam<WaitCase> {};

TEST_P(WaitTable, ResultMatches) {
  const WaitCase& c = GetParam();
  Handles h;
  std::vector<HANDLE> events;
  // Manual-reset events, so a wait does not change the states that the case sets up.
  for (int s : c.signaled) events.push_back(h.add(CreateEventA(nullptr, TRUE, s, nullptr)));
  EXPECT_EQ(WaitForMultipleObjects(DWORD(events.size()), events.data(), c.waitAll, c.timeout), c.expected);
}

// For "any", the result is WAIT_OBJECT_0 plus the lowest signalled index: {0, 1, 1} gives 1. For
// "all" it is plain WAIT_OBJECT_0. INFINITE is used only with an object that is already signalled,
// as the test would otherwise never end.
INSTANTIATE_TEST_SUITE_P(Waits, WaitTable,
                         testing::Values(WaitCase{"AnyFirstSignalled", {1, 1}, FALSE, 0, WAIT_OBJECT_0},
                                         WaitCase{"AnyLowestIndexWins", {0, 1, 1}, FALSE, 0, WAIT_OBJECT_0 + 1},
                                         WaitCase{"AnyNoneTimesOut", {0, 0}, FALSE, 0, WAIT_TIMEOUT},
                                         WaitCase{"AnyNoneTimesOutAfterWait", {0, 0}, FALSE, 20, WAIT_TIMEOUT},
                                         WaitCase{"AllSignalled", {1, 1, 1}, TRUE, 0, WAIT_OBJECT_0},
                                         WaitCase{"AllButOneTimesOut", {1, 0, 1}, TRUE, 20, WAIT_TIMEOUT},
                                         WaitCase{"SingleSignalled", {1}, FALSE, INFINITE, WAIT_OBJECT_0}),
                         [](const auto& test) { return std::string(test.param.name); });

TEST(Waits, WaitAllTakesNothingUntilAllAreSignalled) {
  Handles h;
  HANDLE sem = h.add(CreateSemaphoreA(nullptr, 1, 1, nullptr));
  HANDLE ev = h.add(CreateEventA(nullptr, FALSE, FALSE, nullptr));
  HANDLE both[] = {sem, ev};
  EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 10), WAIT_TIMEOUT);
  // The semaphore's count was not taken by the failed wait.
  EXPECT_EQ(WaitForSingleObject(sem, 0), WAIT_OBJECT_0);
  // Gives back the count that the probe above took, so the second half again starts with a free
  // semaphore and an unset event.
  ReleaseSemaphore(sem, 1, nullptr);

  std::thread setter([&] {
    Sleep(20);  // the wait for all goes on while only the semaphore is free
    SetEvent(ev);
  });
  EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 5000), WAIT_OBJECT_0);
  setter.join();
  // Both were taken at once: the auto-reset event is reset and the count is 0.
  EXPECT_EQ(WaitForSingleObject(sem, 0), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingleObject(ev, 0), WAIT_TIMEOUT);
}

TEST(Waits, BadArgumentsFail) {
  Handles h;
  HANDLE ev = h.add(CreateEventA(nullptr, TRUE, TRUE, nullptr));
  HANDLE twice[] = {ev, ev};
  SetLastError(0);
  // The same handle twice is refused when waiting for all, even though the event is signalled.
  EXPECT_EQ(WaitForMultipleObjects(2, twice, TRUE, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(WaitForMultipleObjects(2, twice, FALSE, 0), WAIT_OBJECT_0);  // allowed for "any"
  HANDLE bogus = reinterpret_cast<HANDLE>(uintptr_t(0x7FFFFFFC));
  EXPECT_EQ(WaitForSingleObject(bogus, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
  EXPECT_EQ(WaitForMultipleObjects(0, twice, FALSE, 0), WAIT_FAILED);
  // The array has only two entries, so the count must be refused before the handles are read.
  EXPECT_EQ(WaitForMultipleObjects(MAXIMUM_WAIT_OBJECTS + 1, twice, FALSE, 0), WAIT_FAILED);
}

TEST(Events, AutoResetReleasesOneWaiterPerSet) {
  Handles h;
  HANDLE ev = h.add(CreateEventA(nullptr, FALSE, FALSE, nullptr));
  std::atomic<int> woken{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 3; ++i)
    waiters.emplace_back([&] {
      if (WaitForSingleObject(ev, 5000) == WAIT_OBJECT_0) ++woken;
    });
  // Each set releases one waiter (or, set before it waits, the next to wait).
  for (int i = 0; i < 3; ++i) {
    SetEvent(ev);
    // Each release must be seen before the next set. Setting an auto-reset event that is still
    // signalled adds nothing, so two quick sets could release a single waiter.
    EXPECT_TRUE(kl::testing::waitUntil([&] { return woken == i + 1; })) << i;
  }
  for (auto& t : waiters) t.join();
  EXPECT_EQ(woken.load(), 3);
  EXPECT_EQ(WaitForSingleObject(ev, 0), WAIT_TIMEOUT);
}

TEST(Events, ManualResetStaysSignalledUntilReset) {
  Handles h;
  HANDLE ev = h.add(CreateEventA(nullptr, TRUE, FALSE, nullptr));
  EXPECT_TRUE(SetEvent(ev));
  EXPECT_EQ(WaitForSingleObject(ev, 0), WAIT_OBJECT_0);
  // The first wait did not reset the event, so a second one succeeds too.
  EXPECT_EQ(WaitForSingleObject(ev, 0), WAIT_OBJECT_0);
  EXPECT_TRUE(ResetEvent(ev));
  EXPECT_EQ(WaitForSingleObject(ev, 0), WAIT_TIMEOUT);
}

TEST(Events, PulseReleasesCurrentWaitersAndLeavesItReset) {
  Handles h;
  HANDLE manual = h.add(CreateEventA(nullptr, TRUE, FALSE, nullptr));
  std::atomic<int> woken{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 2; ++i)
    waiters.emplace_back([&] {
      if (WaitForSingleObject(manual, 5000) == WAIT_OBJECT_0) ++woken;
    });
  // Pulse until both were released (each pulse frees whoever waits at that moment).
  EXPECT_TRUE(kl::testing::waitUntil([&] {
    // The pulse is part of the polled condition and is sent again on each poll. A single pulse
    // could come before a thread waits and would then be lost to it.
    EXPECT_TRUE(PulseEvent(manual));
    return woken == 2;
  }));
  for (auto& t : waiters) t.join();
  EXPECT_EQ(woken.load(), 2);
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_TIMEOUT);
  EXPECT_TRUE(PulseEvent(manual));  // nobody waits: nothing stays signalled
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_TIMEOUT);
}

TEST(Semaphores, CountLimitAndPreviousCount) {
  Handles h;
  // The initial count of 2 exceeds the maximum of 1, so no semaphore is made.
  EXPECT_EQ(CreateSemaphoreA(nullptr, 2, 1, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
  HANDLE sem = h.add(CreateSemaphoreA(nullptr, 1, 1, nullptr));
  LONG previous = -1;
  EXPECT_FALSE(ReleaseSemaphore(sem, 1, &previous));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_TOO_MANY_POSTS));
  // A refused release leaves the caller's variable untouched; the successful one below stores 0,
  // the count before it.
  EXPECT_EQ(previous, -1);
  EXPECT_EQ(WaitForSingleObject(sem, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(sem, 0), WAIT_TIMEOUT);
  EXPECT_TRUE(ReleaseSemaphore(sem, 1, &previous));
  EXPECT_EQ(previous, 0);
}

TEST(Mutexes, RecursiveOwnershipAndForeignRelease) {
  Handles h;
  // Created as owned by this thread. The wait below adds a second level, so two releases are
  // needed and the third fails.
  HANDLE mutex = h.add(CreateMutexA(nullptr, TRUE, nullptr));
  EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);  // owner again
  std::thread other([&] {
    EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_TIMEOUT);
    EXPECT_FALSE(ReleaseMutex(mutex));
    // Read inside this thread, because the last error is kept per thread.
    EXPECT_EQ(GetLastError(), DWORD(ERROR_NOT_OWNER));
  });
  other.join();
  EXPECT_TRUE(ReleaseMutex(mutex));
  EXPECT_TRUE(ReleaseMutex(mutex));
  EXPECT_FALSE(ReleaseMutex(mutex));
}

TEST(Mutexes, OwnerThatEndsAbandonsIt) {
  Handles h;
  HANDLE mutex = h.add(CreateMutexA(nullptr, FALSE, nullptr));
  std::thread owner([&] { EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0); });
  owner.join();
  // The owner ended without a release. The result reports this but still grants ownership, so the
  // release below succeeds.
  EXPECT_EQ(WaitForSingleObject(mutex, 1000), WAIT_ABANDONED_0);
  EXPECT_TRUE(ReleaseMutex(mutex));
}

// The parameter is a number carried in the pointer itself and is never dereferenced.
DWORD returnParameter(LPVOID p) { return DWORD(reinterpret_cast<uintptr_t>(p)); }
// ExitThread does not return, so no return statement is needed; 77 becomes the exit code.
DWORD exitEarly(LPVOID) { ExitThread(77); }

TEST(Threads, SignalOnExitWithExitCode) {
  DWORD id = 0;
  HANDLE t = CreateThread(nullptr, 0, returnParameter, reinterpret_cast<LPVOID>(uintptr_t(42)), 0, &id);
  ASSERT_NE(t, nullptr);
  EXPECT_NE(id, 0u);
  EXPECT_NE(id, GetCurrentThreadId());
  EXPECT_EQ(WaitForSingleObject(t, 5000), WAIT_OBJECT_0);
  DWORD code = 0;
  // The handle stays valid after the thread has ended, so the exit code can be read until the
  // handle is closed.
  EXPECT_TRUE(GetExitCodeThread(t, &code));
  EXPECT_EQ(code, 42u);
  CloseHandle(t);

  HANDLE early = CreateThread(nullptr, 0, exitEarly, nullptr, 0, nullptr);
  EXPECT_EQ(WaitForSingleObject(early, 5000), WAIT_OBJECT_0);
  EXPECT_TRUE(GetExitCodeThread(early, &code));
  EXPECT_EQ(code, 77u);
  CloseHandle(early);
}

TEST(Threads, SuspendedUntilResumed) {
  HANDLE t = CreateThread(nullptr, 0, returnParameter, nullptr, CREATE_SUSPENDED, nullptr);
  DWORD code = 0;
  EXPECT_EQ(WaitForSingleObject(t, 20), WAIT_TIMEOUT);
  EXPECT_TRUE(GetExitCodeThread(t, &code));
  EXPECT_EQ(code, STILL_ACTIVE);
  // Returns the suspend count before the call: 1 means that this call lets the thread run.
  EXPECT_EQ(ResumeThread(t), 1u);
  EXPECT_EQ(WaitForSingleObject(t, 5000), WAIT_OBJECT_0);
  CloseHandle(t);
}

TEST(LastError, IsPerThread) {
  SetLastError(1234);
  std::thread other([] {
    // A new thread starts with 0 and does not inherit the 1234 of its creator.
    EXPECT_EQ(GetLastError(), 0u);
    SetLastError(5);
    EXPECT_EQ(GetLastError(), 5u);
  });
  other.join();
  EXPECT_EQ(GetLastError(), 1234u);
}

TEST(Handles, ClosedHandleIsInvalid) {
  HANDLE ev = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  EXPECT_TRUE(CloseHandle(ev));
  // The second close must fail, so the closed value may not stay valid or be handed out again in
  // between.
  EXPECT_FALSE(CloseHandle(ev));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
  EXPECT_FALSE(SetEvent(ev));
  // The two low bits of a handle are zero, so its value is a multiple of 4.
  EXPECT_EQ(uintptr_t(ev) & 3, 0u);
  EXPECT_LE(uintptr_t(ev), 0xFFFFFFFFu);  // fits a request block's 32-bit handle field
}

}  // namespace
