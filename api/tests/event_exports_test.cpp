// The event exports against the ZRPCI driver on the simulated world, and
// their request counts against a scripted device.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <thread>

#include "kldsp/kldsp.h"
#include "kldspdll/kldspdll.h"
#include "library_world.h"
#include "startup_fixture.h"

namespace kltest {
namespace {

constexpr uint32_t kAppEvent = 0x1234;

// The channel is left out of the record and given only as an argument, so a Channel value in an
// event taken later was filled in on the way.
uint32_t Put(int channel, uint32_t code, uint32_t value) {
  KLDSP_EVENT e{};
  e.EventCode = code;
  e.SubReason = value;
  return KLPutEvent(channel, &e);
}

using EventExports = LibraryWorld;

TEST_F(EventExports, AnApplicationEventComesBackAsPutWithItsChannelAndClass) {
  ASSERT_EQ(Put(2, kAppEvent, 77), 0u);
  KLDSP_EVENT e{};
  // Both fields start with a value that was not put, so the zeros expected below prove that the
  // take writes them.
  e.Status = e.UserData = 0xDEAD;
  ASSERT_EQ(KLWaitForVoiceEvent(2, 2000, &e), 0u);
  EXPECT_EQ(e.EventCode, kAppEvent);
  EXPECT_EQ(e.SubReason, 77u);
  EXPECT_EQ(e.Channel, 2u);
  EXPECT_EQ(e.UserEvent, unsigned(KLDSP_EVCLASS_USER));
  EXPECT_EQ(e.Status, 0u);
  EXPECT_EQ(e.UserData, 0u);
  EXPECT_GT(e.TimeStamp, 0u);

  // Fetch gives the three values; the queue then is empty.
  ASSERT_EQ(Put(2, kAppEvent + 1, 5), 0u);
  // Fetch returns 16-bit values; kAppEvent + 1 is 0x1235 and fits.
  uint16_t code = 0, value = 0, term = 0;
  ASSERT_EQ(KLFetchEvent(2, &code, &value, &term), 0u);
  EXPECT_EQ(code, kAppEvent + 1);
  EXPECT_EQ(value, 5);
  // On an empty queue all three outputs are overwritten with 0xFFFF, so a caller must go by the
  // status and not by old values.
  EXPECT_EQ(KLFetchEvent(2, &code, &value, &term), KL_XRET_QEMPTY);
  EXPECT_EQ(code, 0xFFFF);
  EXPECT_EQ(value, 0xFFFF);
  EXPECT_EQ(term, 0xFFFF);
}

TEST_F(EventExports, FlushAndATakeWithoutARecordLeaveNothingQueued) {
  ASSERT_EQ(Put(3, kAppEvent, 1), 0u);
  ASSERT_EQ(Put(3, kAppEvent, 2), 0u);
  ASSERT_EQ(KLFlushEvents(3), 0u);
  // A zero timeout with no record serves as a test for emptiness, but it is a real take: an event
  // found this way would be lost.
  EXPECT_EQ(KLWaitForVoiceEvent(3, 0, nullptr), KL_RET_WAIT_TIMEOUT);

  ASSERT_EQ(Put(3, kAppEvent, 3), 0u);
  EXPECT_EQ(KLWaitForVoiceEvent(3, 1000, nullptr), 0u) << "taken and dropped";
  EXPECT_EQ(KLWaitForVoiceEvent(3, 0, nullptr), KL_RET_WAIT_TIMEOUT);
}

TEST_F(EventExports, AnEmptyQueueTimesOutWithTheWaitStatusAsTheLastError) {
  // Zero makes a single try, while 150 makes the call poll until the time is up.
  for (uint32_t timeout : {0u, 150u}) {
    SetLastError(0);
    KLDSP_EVENT e{};
    const uint64_t start = kl::clock::nowMs();
    EXPECT_EQ(KLWaitForVoiceEvent(4, timeout, &e), KL_RET_WAIT_TIMEOUT) << timeout;
    // Only the lower bound is checked, so a slow machine cannot fail the test.
    EXPECT_GE(kl::clock::nowMs() - start, timeout);
    EXPECT_EQ(GetLastError(), KL_RET_WAIT_TIMEOUT);
    // A wait that polled ends with the caller's channel in the record; one
    // try leaves the record as it was.
    EXPECT_EQ(e.Channel, timeout ? 4u : 0u) << timeout;
    EXPECT_EQ(e.EventCode, 0u) << "nothing else changed";
  }
  EXPECT_EQ(KLGetEvent(100, nullptr), KL_RET_WAIT_TIMEOUT) << "nothing in the global queue";
}

TEST_F(EventExports, TheGlobalQueueGetsEventsWhileSwitchedOn) {
  ASSERT_EQ(KLEventControl(KL_GLOBAL_EVENTS_ON), 0u);
  ASSERT_EQ(Put(5, kAppEvent, 9), 0u);
  KLDSP_EVENT e{};
  ASSERT_EQ(KLGetEvent(2000, &e), 0u);
  EXPECT_EQ(e.EventCode, kAppEvent);
  EXPECT_EQ(e.SubReason, 9u);
  EXPECT_EQ(e.Channel, 5u);
  EXPECT_EQ(KLWaitForVoiceEvent(5, 0, nullptr), KL_RET_WAIT_TIMEOUT) << "queued globally instead";

  // Flushed while global queueing is still on, so the timeout that follows comes from the flush
  // and not from the switch.
  ASSERT_EQ(Put(5, kAppEvent, 1), 0u);
  ASSERT_EQ(KLEventControl(KL_GLOBAL_EVENTS_FLUSH), 0u);
  EXPECT_EQ(KLGetEvent(0, &e), KL_RET_WAIT_TIMEOUT);
  ASSERT_EQ(KLEventControl(KL_GLOBAL_EVENTS_OFF), 0u);
  // With the switch off, the event goes to channel 5's own queue, where the last check finds it.
  ASSERT_EQ(Put(5, kAppEvent, 2), 0u);
  EXPECT_EQ(KLGetEvent(0, &e), KL_RET_WAIT_TIMEOUT) << "global queueing is off";
  EXPECT_EQ(KLWaitForVoiceEvent(5, 1000, nullptr), 0u) << "the channel's queue has it";
}

TEST_F(EventExports, BadArgumentsAreRefusedWithoutARequest) {
  KLDSP_EVENT e{};
  // The calls are made while the table is being filled, in the order listed; the loop afterwards
  // only compares the results.
  struct Case {
    const char* what;
    uint32_t status;
    uint32_t expected;
  } cases[] = {
      {"control 4", KLEventControl(4), KL_RET_INVALID_PARAM},
      {"control 0", KLEventControl(0), KL_RET_INVALID_PARAM},
      {"no event record", KLPutEvent(1, nullptr), KL_RET_INVALID_PARAM},
      {"channel 0", KLWaitForVoiceEvent(0, 0, &e), KL_RET_INVALID_CHANNEL},
      {"channel 10", KLPutEvent(10, &e), KL_RET_INVALID_CHANNEL},
      {"channel -1", KLFlushEvents(-1), KL_RET_INVALID_CHANNEL},
  };
  for (const auto& c : cases) EXPECT_EQ(c.status, c.expected) << c.what;
}

TEST_F(EventExports, TwoThreadsTakingOneChannelsEventsEachGetDifferentOnes) {
  constexpr int kEvents = 24;  // within a channel queue's room
  // All events are queued before either thread starts, so the first empty answer means the queue
  // is used up and a taker may end.
  for (int i = 0; i < kEvents; ++i) ASSERT_EQ(Put(6, kAppEvent, uint32_t(i)), 0u);
  // Each thread appends to its own vector, so no lock is needed; both are read after the joins.
  std::vector<uint32_t> got[2];
  std::thread takers[2];
  for (int t = 0; t < 2; ++t) {
    takers[t] = std::thread([&, t] {
      KLDSP_EVENT e{};
      while (KLWaitForVoiceEvent(6, 0, &e) == 0) got[t].push_back(e.SubReason);
    });
  }
  for (auto& t : takers) t.join();
  // The total alone could hide an error: one event lost and another taken twice still add up to
  // 24, but the set would then hold 23.
  std::set<uint32_t> all(got[0].begin(), got[0].end());
  all.insert(got[1].begin(), got[1].end());
  EXPECT_EQ(got[0].size() + got[1].size(), size_t(kEvents));
  EXPECT_EQ(all.size(), size_t(kEvents));
}

// Request counts: a scripted board whose event queue stays empty.
class EventRequests : public StartupTest {
 protected:
  void SetUp() override {
    StartupTest::SetUp();
    runService("ZRPCI");
    // The answers are fixed: a channel's queue is always empty, and the global queue has an event
    // for every request.
    devices_.push_back(std::make_unique<FakeDevice>("ZRPCI0", [](const DeviceRequest& r) -> DeviceReply {
      if (r.code == IOCTL_KLDSP_L_GET_BOARDINFO) {
        std::vector<uint8_t> out(34);
        putU16(out, 10, 4);
        return {0, out, false};
      }
      if (r.code == IOCTL_KLDSP_L_EVENT) return {KL_XRET_QEMPTY, {}, false};
      if (r.code == IOCTL_KLDSP_L_GEVENT) {
        // An event of the board-level channel: driver channel 5 of 4 voice channels.
        std::vector<uint8_t> out = r.input;
        // The event record starts 8 bytes into the buffer, after a part that is returned as it
        // came.
        putU16(out, 8 + offsetof(KLDSP_QUEUE_EVENT, code), 11);
        putU16(out, 8 + offsetof(KLDSP_QUEUE_EVENT, channel), 5);
        return {0, out, false};
      }
      return {0, r.input, false};
    }));
    device_ = devices_.back().get();
    ASSERT_TRUE(start());
  }
  // Counts the channel event requests since the device was made, so a test compares the count
  // before and after its call.
  size_t EventRequestCount() const {
    size_t n = 0;
    for (const auto& r : device_->requests()) n += r.code == IOCTL_KLDSP_L_EVENT;
    return n;
  }
  FakeDevice* device_ = nullptr;
};

TEST_F(EventRequests, ATimeOutOfZeroCostsExactlyOneRequestAndBadControlsNone) {
  const size_t before = EventRequestCount();
  EXPECT_EQ(KLWaitForVoiceEvent(1, 0, nullptr), KL_RET_WAIT_TIMEOUT);
  EXPECT_EQ(EventRequestCount(), before + 1);
  // Requests of every kind are counted here, so a refused control that sent anything at all would
  // show.
  const size_t all = device_->requests().size();
  EXPECT_EQ(KLEventControl(7), KL_RET_INVALID_PARAM);
  EXPECT_EQ(device_->requests().size(), all);
}

TEST_F(EventRequests, ABoardLevelChannelsEventIsReportedAsItsAlias) {
  KLDSP_EVENT e{};
  ASSERT_EQ(KLGetEvent(0, &e), 0u);
  EXPECT_EQ(e.EventCode, 11u);
  // Driver channel 5, one past the four voice channels, reaches the caller as 129 and not as 5.
  EXPECT_EQ(e.Channel, 129u);
}

}  // namespace
}  // namespace kltest
