// Deferred procedure calls and kernel timers.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "kernel_test_support.h"
#include "kl/clock.h"

using namespace kl::nt::test;

namespace {

struct DpcRecord {
  std::atomic<int> runs{0};
  std::atomic<KIRQL> level{0xFF};
  std::atomic<bool> onDpcThread{false};
  std::mutex orderMutex;
  std::vector<int>* order = nullptr;
  int id = 0;
};

void recordDpc(PKDPC, PVOID context, PVOID, PVOID) {
  auto* r = static_cast<DpcRecord*>(context);
  r->level = KeGetCurrentIrql();
  r->onDpcThread = kl::nt::onDpcThread();
  if (r->order) {
    std::lock_guard lock(r->orderMutex);
    r->order->push_back(r->id);
  }
  ++r->runs;
}

// A DPC that holds the DPC thread until released, so that others queue up.
struct Gate {
  KEVENT entered;
  KEVENT release;
};

void gateDpc(PKDPC, PVOID context, PVOID, PVOID) {
  auto* g = static_cast<Gate*>(context);
  KeSetEvent(&g->entered, 0, FALSE);
  // DPCs may not wait; spin on the event's state instead.
  LARGE_INTEGER zero{};
  while (KeWaitForSingleObject(&g->release, Executive, KernelMode, FALSE, &zero) == STATUS_TIMEOUT) {
    KeStallExecutionProcessor(100);
  }
}

class DpcTest : public ::testing::Test {
 protected:
  void SetUp() override {
    KeInitializeEvent(&gate_.entered, NotificationEvent, FALSE);
    KeInitializeEvent(&gate_.release, NotificationEvent, FALSE);
    KeInitializeDpc(&gateDpc_, gateDpc, &gate_);
  }
  // Occupies the DPC thread until openGate.
  void closeGate() {
    ASSERT_TRUE(KeInsertQueueDpc(&gateDpc_, nullptr, nullptr));
    KeWaitForSingleObject(&gate_.entered, Executive, KernelMode, FALSE, nullptr);
  }
  void openGate() { KeSetEvent(&gate_.release, 0, FALSE); }
  void TearDown() override {
    openGate();
    KeFlushQueuedDpcs();
  }

  Gate gate_;
  KDPC gateDpc_;
};

TEST_F(DpcTest, QueuedTwiceBeforeItRunsRunsOnce) {
  DpcRecord r;
  KDPC dpc;
  KeInitializeDpc(&dpc, recordDpc, &r);
  closeGate();
  EXPECT_TRUE(KeInsertQueueDpc(&dpc, nullptr, nullptr));
  EXPECT_FALSE(KeInsertQueueDpc(&dpc, nullptr, nullptr));
  openGate();
  KeFlushQueuedDpcs();
  EXPECT_EQ(r.runs.load(), 1);
  EXPECT_EQ(r.level.load(), DISPATCH_LEVEL);
  EXPECT_TRUE(r.onDpcThread.load());
  // Once it has run it can be queued again.
  EXPECT_TRUE(KeInsertQueueDpc(&dpc, nullptr, nullptr));
  KeFlushQueuedDpcs();
  EXPECT_EQ(r.runs.load(), 2);
}

TEST_F(DpcTest, RunInQueueOrderAndRemovedOnesDoNotRun) {
  std::vector<int> order;
  DpcRecord records[4];
  KDPC dpcs[4];
  for (int i = 0; i < 4; ++i) {
    records[i].order = &order;
    records[i].id = i;
    KeInitializeDpc(&dpcs[i], recordDpc, &records[i]);
  }
  closeGate();
  for (auto& d : dpcs) KeInsertQueueDpc(&d, nullptr, nullptr);
  EXPECT_TRUE(KeRemoveQueueDpc(&dpcs[2]));
  EXPECT_FALSE(KeRemoveQueueDpc(&dpcs[2]));
  openGate();
  KeFlushQueuedDpcs();
  // Each record's mutex guards only its own pushes; all ran on one thread.
  EXPECT_EQ(order, (std::vector<int>{0, 1, 3}));
  EXPECT_EQ(records[2].runs.load(), 0);
}

TEST(Timers, OneShotTimerFiresItsDpcOnceAndIsSignalled) {
  DpcRecord r;
  KDPC dpc;
  KeInitializeDpc(&dpc, recordDpc, &r);
  KTIMER timer;
  KeInitializeTimer(&timer);
  EXPECT_FALSE(KeSetTimer(&timer, relativeMs(10), &dpc));
  EXPECT_EQ(KeWaitForSingleObject(&timer, Executive, KernelMode, FALSE, nullptr), STATUS_SUCCESS);
  EXPECT_TRUE(KeReadStateTimer(&timer));
  EXPECT_TRUE(eventually([&] { return r.runs.load() == 1; }));
  kl::clock::sleepForMs(30);  // and it does not fire again
  EXPECT_EQ(r.runs.load(), 1);
  EXPECT_EQ(r.level.load(), DISPATCH_LEVEL);
  // Not armed any more.
  EXPECT_FALSE(KeCancelTimer(&timer));
}

TEST(Timers, PeriodicTimerFiresRepeatedlyUntilCancelled) {
  DpcRecord r;
  KDPC dpc;
  KeInitializeDpc(&dpc, recordDpc, &r);
  KTIMER timer;
  KeInitializeTimerEx(&timer, SynchronizationTimer);
  KeSetTimerEx(&timer, relativeMs(5), 5, &dpc);
  EXPECT_TRUE(eventually([&] { return r.runs.load() >= 3; }));
  // A synchronization timer is reset by each satisfied wait and signalled again by the next period.
  EXPECT_EQ(KeWaitForSingleObject(&timer, Executive, KernelMode, FALSE, nullptr), STATUS_SUCCESS);
  EXPECT_EQ(KeWaitForSingleObject(&timer, Executive, KernelMode, FALSE, nullptr), STATUS_SUCCESS);
  EXPECT_TRUE(KeCancelTimer(&timer));
  KeFlushQueuedDpcs();
  const int after = r.runs.load();
  kl::clock::sleepForMs(30);  // six periods without a run
  EXPECT_EQ(r.runs.load(), after);
}

TEST(Timers, CancelledTimerDoesNotRunItsDpc) {
  DpcRecord r;
  KDPC dpc;
  KeInitializeDpc(&dpc, recordDpc, &r);
  KTIMER timer;
  KeInitializeTimer(&timer);
  KeSetTimer(&timer, relativeMs(300), &dpc);
  EXPECT_TRUE(KeCancelTimer(&timer));
  kl::clock::sleepForMs(400);  // past the time it was set for
  KeFlushQueuedDpcs();
  EXPECT_EQ(r.runs.load(), 0);
  EXPECT_FALSE(KeReadStateTimer(&timer));
}

TEST_F(DpcTest, CancelTakesBackTheDpcAnExpiryQueued) {
  DpcRecord r;
  KDPC dpc;
  KeInitializeDpc(&dpc, recordDpc, &r);
  KTIMER timer;
  KeInitializeTimer(&timer);
  closeGate();
  KeSetTimer(&timer, relativeMs(1), &dpc);
  EXPECT_EQ(KeWaitForSingleObject(&timer, Executive, KernelMode, FALSE, nullptr), STATUS_SUCCESS);
  // Expired and its DPC queued behind the gate: the cancel stops it.
  EXPECT_FALSE(KeCancelTimer(&timer));
  openGate();
  KeFlushQueuedDpcs();
  EXPECT_EQ(r.runs.load(), 0);
}

TEST(Timers, ResettingAnArmedTimerMovesItsDueTime) {
  KTIMER timer;
  KeInitializeTimer(&timer);
  KeSetTimer(&timer, relativeMs(10000), nullptr);
  EXPECT_TRUE(KeSetTimer(&timer, relativeMs(60000), nullptr));
  LARGE_INTEGER wait = relativeMs(30);
  EXPECT_EQ(KeWaitForSingleObject(&timer, Executive, KernelMode, FALSE, &wait), STATUS_TIMEOUT);
  EXPECT_TRUE(KeCancelTimer(&timer));
  // An absolute due time in the past expires at once.
  LARGE_INTEGER past;
  KeQuerySystemTime(&past);
  past.QuadPart -= 10000000;
  KeSetTimer(&timer, past, nullptr);
  EXPECT_EQ(KeWaitForSingleObject(&timer, Executive, KernelMode, FALSE, nullptr), STATUS_SUCCESS);
}

}  // namespace
