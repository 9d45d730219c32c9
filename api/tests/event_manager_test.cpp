// The event manager against the ZRPCI driver on the simulated world: events
// handed to the channels' handlers or sent to a window, handlers disabled
// while in use, and the library's unload with its threads running.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <vector>

#include "kl/clock.h"
#include "kl/test_wait.h"
#include "kldsp/kldsp.h"
#include "kldspdll/kldspdll.h"
#include "library_world.h"
#include "two_board_world.h"
#include "win32/winmsg.h"

namespace kltest {
namespace {

constexpr uint32_t kAppEvent = 0x1234;
// An upper limit only: the waits end as soon as their condition holds, so just a failing test
// takes this long.
constexpr unsigned kWaitMs = 10000;

uint32_t Put(int channel, uint32_t value) {
  KLDSP_EVENT e{};
  e.EventCode = kAppEvent;
  e.SubReason = value;
  return KLPutEvent(channel, &e);
}

// What handlers and the window hook were given, across threads.
struct Delivery {
  int32_t channel = 0;
  // Starts at -1, so a test can tell the 0 that a handler was passed from a field nobody set.
  int32_t zero = -1;
  KLDSP_EVENT event{};
  HWND window = nullptr;
  UINT message = 0;
  bool channelFieldIsWParam = false;
};

// A list shared between the thread that delivers events and the test that waits for them; each
// access takes the lock.
class Deliveries {
 public:
  void Add(const Delivery& d) {
    std::lock_guard guard(lock_);
    all_.push_back(d);
    changed_.notify_all();
  }
  // Waits for a delivery of this event code to `channel`.
  bool WaitFor(int channel, uint32_t code, Delivery* out = nullptr) {
    std::unique_lock guard(lock_);
    // The whole list is searched each time, so a delivery made before the wait began is found too.
    // Nothing is removed: a second wait for the same channel and code returns the first match
    // again, which is why repeats are checked with CountFor.
    const bool found = changed_.wait_for(guard, std::chrono::milliseconds(kWaitMs), [&] {
      for (const Delivery& d : all_)
        if (d.channel == channel && d.event.EventCode == code) {
          if (out) *out = d;
          return true;
        }
      return false;
    });
    return found;
  }
  // Counts deliveries of all event codes for the channel, not just the tests' own.
  size_t CountFor(int channel) {
    std::lock_guard guard(lock_);
    size_t n = 0;
    for (const Delivery& d : all_) n += d.channel == channel;
    return n;
  }
  void Clear() {
    std::lock_guard guard(lock_);
    all_.clear();
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<Delivery> all_;
};

Deliveries gHandled;
Deliveries gSent;

// The event is copied into the list, so the record behind the pointer need not outlive the call.
void Collect(int32_t channel, int32_t zero, KLDSP_EVENT* event) { gHandled.Add({channel, zero, *event}); }

// Receives what would be sent to a window. lParam points to the event, and the channel is taken
// from that record.
LRESULT CollectMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  const auto* event = reinterpret_cast<const KLDSP_EVENT*>(lParam);
  Delivery d;
  d.channel = int32_t(event->Channel);
  d.event = *event;
  d.window = window;
  d.message = message;
  // wParam is expected to be the address of the record's Channel field, not the channel number
  // itself, so addresses are compared.
  d.channelFieldIsWParam = wParam == reinterpret_cast<WPARAM>(&event->Channel);
  gSent.Add(d);
  return 0;
}

// A handler that takes its time: the test sees it enter, and whether it
// had finished when a call returned.
std::atomic<bool> gSlowEntered{false};
std::atomic<bool> gSlowFinished{false};
void Slow(int32_t, int32_t, KLDSP_EVENT*) {
  // Entered is set before the sleep and finished after it, so a call made in between that returns
  // too early finds finished still false.
  gSlowEntered = true;
  Sleep(300);  // the handler's own time, which the calls that wait for it must take
  gSlowFinished = true;
}

bool WaitUntil(const std::atomic<bool>& flag) {
  return kl::testing::waitUntil([&] { return flag.load(); }, std::chrono::milliseconds(kWaitMs));
}

// A handler that disables its own channel, then stops the event manager.
std::atomic<int32_t> gOwnDisable{-1};
std::atomic<BOOL> gOwnStop{FALSE};
void DisableSelfAndStop(int32_t channel, int32_t, KLDSP_EVENT* event) {
  // This runs inside the handler call that a disable from another thread would wait for. Waiting
  // here would never end, so the library has to let a handler's own calls through.
  gOwnDisable = KLDisHdlr(channel);
  gOwnStop = KLEvtMgrStop();
  // Added last: once a test sees this delivery, both results above are already stored.
  gHandled.Add({channel, 0, *event});
}

class EventManager : public LibraryWorld {
 protected:
  void SetUp() override {
    // The lists and flags are globals that outlive a test, so they are reset before the library is
    // brought up.
    gHandled.Clear();
    gSent.Clear();
    gSlowEntered = gSlowFinished = false;
    LibraryWorld::SetUp();
  }
  void TearDown() override {
    LibraryWorld::TearDown();  // the library's unload ends the event manager
    // The hook is taken away only after the unload, because a running event manager could still
    // send through it.
    klSetSendMessageHook(nullptr);
  }
};

TEST_F(EventManager, TheSharedHandlerGetsEachChannelsEventsWithItsChannel) {
  ASSERT_EQ(KLEnbHdlr(0, 0, Collect), 1);
  const HANDLE thread = KLEvtMgrStart();
  ASSERT_NE(thread, nullptr);
  EXPECT_EQ(KLEvtMgrStart(), thread) << "a running event manager is not started twice";

  ASSERT_EQ(Put(3, 77), 0u);
  Delivery d;
  ASSERT_TRUE(gHandled.WaitFor(3, kAppEvent, &d));
  EXPECT_EQ(d.zero, 0);
  EXPECT_EQ(d.event.Channel, 3u);
  EXPECT_EQ(d.event.SubReason, 77u);
  EXPECT_EQ(d.event.UserEvent, unsigned(KLDSP_EVCLASS_USER));

  // A driver event: the hook change's completion.
  ASSERT_EQ(KLOffHook(1), ERROR_IO_PENDING);
  // KLOffHook only queues the request; its completion arrives as EVT_IO_COMPLETED, with the event
  // that completed in SubReason.
  ASSERT_TRUE(gHandled.WaitFor(1, EVT_IO_COMPLETED, &d));
  EXPECT_EQ(d.event.SubReason, unsigned(EVT_OFFHOOK));
  EXPECT_EQ(d.event.Channel, 1u);
  EXPECT_EQ(gHandled.CountFor(3), 1u);
}

TEST_F(EventManager, ADisabledChannelIsNoLongerPolledAndKeepsItsEvents) {
  ASSERT_EQ(KLEnbHdlr(3, 0, Collect), 1);
  ASSERT_EQ(KLEnbHdlr(4, 0, Collect), 1);
  // Disabled before the start, so no handler call for channel 3 can already be under way.
  ASSERT_EQ(KLDisHdlr(3), 1);
  ASSERT_NE(KLEvtMgrStart(), nullptr);
  ASSERT_EQ(Put(3, 1), 0u);
  ASSERT_EQ(Put(4, 2), 0u);
  // Channel 3's event was put first and is still there when channel 4's is delivered, so the
  // manager had its chance to take it.
  ASSERT_TRUE(gHandled.WaitFor(4, kAppEvent)) << "channel 4's handler stays";

  // Channel 0 stands for all channels, so the next event put on channel 4 stays in its queue.
  ASSERT_EQ(KLDisHdlr(0), 1);
  ASSERT_EQ(Put(4, 3), 0u);
  EXPECT_EQ(gHandled.CountFor(3), 0u);
  // Channel 4's value 2 went to the handler earlier, so the event left there is the one with 3.
  for (auto [channel, value] : {std::pair{3, 1u}, std::pair{4, 3u}}) {
    KLDSP_EVENT e{};
    ASSERT_EQ(KLWaitForVoiceEvent(channel, 2000, &e), 0u) << channel;
    EXPECT_EQ(e.SubReason, value) << "left in the queue of channel " << channel;
  }
  EXPECT_EQ(gHandled.CountFor(4), 1u);
}

TEST_F(EventManager, ChannelsOutsideTheVoiceChannelsAreRefused) {
  struct Case {
    const char* what;
    int32_t result;
  } cases[] = {
      {"enable 9 of 8", KLEnbHdlr(9, 0, Collect)},
      {"enable -1", KLEnbHdlr(-1, 0, Collect)},
      {"enable a board alias", KLEnbHdlr(129, 0, Collect)},
      {"disable -1", KLDisHdlr(-1)},
      {"disable 9", KLDisHdlr(9)},
  };
  for (const Case& c : cases) EXPECT_EQ(c.result, 0) << c.what;
  // This is the code left by the refusals made while the table was filled.
  EXPECT_EQ(GetLastError(), KL_RET_INVALID_CHANNEL);
}

TEST_F(EventManager, DisablingWaitsForTheHandlerCallInProgress) {
  ASSERT_EQ(KLEnbHdlr(5, 0, Slow), 1);
  ASSERT_NE(KLEvtMgrStart(), nullptr);
  ASSERT_EQ(Put(5, 1), 0u);
  // The disable has to come while the handler is running; before that there would be no call to
  // wait for.
  ASSERT_TRUE(WaitUntil(gSlowEntered));
  ASSERT_EQ(KLDisHdlr(5), 1);
  EXPECT_TRUE(gSlowFinished) << "the handler was still running when its channel's disable returned";
}

TEST_F(EventManager, AHandlerMayDisableItsOwnChannelAndStopTheEventManager) {
  gOwnDisable = -1;
  gOwnStop = FALSE;
  ASSERT_EQ(KLEnbHdlr(6, 0, DisableSelfAndStop), 1);
  ASSERT_EQ(KLEnbHdlr(7, 0, Collect), 1);
  // Both events are queued before the start, so the second is already waiting when the handler
  // disables its channel during the first.
  ASSERT_EQ(Put(6, 1), 0u);
  ASSERT_EQ(Put(6, 2), 0u);
  ASSERT_NE(KLEvtMgrStart(), nullptr);
  ASSERT_TRUE(gHandled.WaitFor(6, kAppEvent));
  EXPECT_EQ(gOwnDisable, 1);
  EXPECT_TRUE(gOwnStop);
  KLDSP_EVENT e{};
  ASSERT_EQ(KLWaitForVoiceEvent(6, 2000, &e), 0u);
  EXPECT_EQ(e.SubReason, 2u) << "the second event was not taken";

  // A new start after the stop from within the handler: channel 7 is served.
  ASSERT_NE(KLEvtMgrStart(), nullptr);
  ASSERT_EQ(Put(7, 3), 0u);
  EXPECT_TRUE(gHandled.WaitFor(7, kAppEvent));
  // The new start does not bring back channel 6's handler, which stays disabled.
  EXPECT_EQ(gHandled.CountFor(6), 1u);
}

TEST_F(EventManager, WindowModeSendsEachEventToTheWindowUntilReset) {
  klSetSendMessageHook(CollectMessage);
  // Not a real window: the value is only handed through to the hook and compared there.
  const HWND window = reinterpret_cast<HWND>(uintptr_t(0x5150));
  EXPECT_EQ(KLSetEventWnd(window, WM_USER + 7), window);
  ASSERT_EQ(KLEnbHdlr(2, 0, Collect), 1);
  // A null handler still enables the channel, so its events are taken from the queue.
  ASSERT_EQ(KLEnbHdlr(8, 0, nullptr), 1) << "polled for the window only";
  ASSERT_NE(KLEvtMgrStart(), nullptr);
  ASSERT_EQ(Put(2, 11), 0u);
  ASSERT_EQ(Put(8, 12), 0u);
  for (int channel : {2, 8}) {
    Delivery d;
    ASSERT_TRUE(gSent.WaitFor(channel, kAppEvent, &d)) << channel;
    EXPECT_EQ(d.window, window);
    EXPECT_EQ(d.message, WM_USER + 7);
    EXPECT_TRUE(d.channelFieldIsWParam);
    EXPECT_EQ(d.event.SubReason, channel == 2 ? 11u : 12u);
  }
  // While a window is set it gets the events in place of the handler, not in addition to it.
  EXPECT_EQ(gHandled.CountFor(2), 0u);

  EXPECT_EQ(KLResetEventWnd(window), window);
  ASSERT_EQ(Put(2, 13), 0u);
  ASSERT_EQ(Put(8, 14), 0u);
  ASSERT_TRUE(gHandled.WaitFor(2, kAppEvent));
  // With all channels disabled no further event is taken, so the counts below are final.
  KLDisHdlr(0);
  EXPECT_EQ(gSent.CountFor(2), 1u);
  EXPECT_EQ(gSent.CountFor(8), 1u) << "without a handler the event is taken and dropped";
}

TEST_F(EventManager, UnloadWithBothThreadsRunningWaitsForTheHandlerAndEndsThem) {
  ASSERT_EQ(KLEnbHdlr(0, 0, Slow), 1);
  ASSERT_NE(KLEvtMgrStart(), nullptr);
  ASSERT_EQ(KLStartLink(), 0u);
  ASSERT_EQ(Put(4, 1), 0u);
  ASSERT_TRUE(WaitUntil(gSlowEntered));
  app().ExitInstance();
  EXPECT_TRUE(gSlowFinished) << "the unload returned while a handler still ran";
  // The unload leaves no thread to stop, so the answer is FALSE; after KLStopLink, in the next
  // test, it is still TRUE.
  EXPECT_FALSE(KLEvtMgrStop()) << "the unload closed the thread";
}

TEST_F(EventManager, StopLinkEndsTheEventManagerAndHangsUpTheBusyChannels) {
  ASSERT_EQ(KLEnbHdlr(2, 0, Collect), 1);
  ASSERT_NE(KLEvtMgrStart(), nullptr);
  ASSERT_EQ(KLStartLink(), 0u);
  ASSERT_EQ(KLOffHook(1), ERROR_IO_PENDING);
  ASSERT_EQ(KLOffHook(2), ERROR_IO_PENDING);
  // Stopping starts only after channel 2's hook change has completed, so there is a channel off
  // hook to hang up.
  ASSERT_TRUE(gHandled.WaitFor(2, EVT_IO_COMPLETED));

  ASSERT_EQ(KLStopLink(), 0u);
  for (int c = 1; c <= 8; ++c) {
    // A hang-up the worker had not started yet when the link saw the channel
    // idle between the stop and it ends soon after.
    KL_CHANNEL_STATUS status{};
    // The result of the wait is not used; the check after it reports a channel that never became
    // idle.
    kl::testing::waitUntil([&] { return KLGetStatus(c, &status) == 0 && status.words[3] == 0; },
                           std::chrono::milliseconds(kWaitMs));
    EXPECT_EQ(status.words[3], 0u) << "channel " << c << " idle";
    EXPECT_EQ(app().channelSlot(c)->busy.load(), 0) << c;
  }
  // The hang-ups completed on the channels, and nobody takes their events.
  ASSERT_TRUE(WaitForEvent(1, EVT_IO_COMPLETED)) << SeenCodes();
  ASSERT_EQ(Put(2, 5), 0u);
  KLDSP_EVENT e{};
  // The hang-up's events may lie ahead of the one just put. The loop drops them until the put
  // event turns up, and a timeout ends it with the flag still false.
  bool sawPut = false;
  while (!sawPut && KLWaitForVoiceEvent(2, 2000, &e) == 0) sawPut = e.EventCode == kAppEvent;
  EXPECT_TRUE(sawPut) << "the event manager had stopped";
  EXPECT_TRUE(KLEvtMgrStop()) << "its handle is closed by the stop";
}

class TwoBoardSystem : public EventManager {
 protected:
  std::string WorldText() const override { return kl::testing::TwoBoardWorld(); }
};

TEST_F(TwoBoardSystem, SystemInformationAndEventsOfTheSecondBoardsChannels) {
  KL_SYSTEM_INFO info;
  // The filler makes sure the words expected to be 0 are really written and not just left alone.
  std::memset(&info, 0xEE, sizeof info);
  ASSERT_EQ(KLCheckLink(&info), 0u);
  // Word 4 is the number of voice channels, 16 over both boards.
  const uint32_t expected[12] = {0, 0, 2, 2, 16, 0, 1, 0, 0, 0, 0, 0};
  for (int w = 0; w < 12; ++w) EXPECT_EQ(info.words[w], expected[w]) << "word " << w;

  ASSERT_EQ(KLEnbHdlr(0, 0, Collect), 1);
  ASSERT_NE(KLEvtMgrStart(), nullptr);
  // Channel 12 lies on the second board, and both the handler and the event carry its system-wide
  // number.
  ASSERT_EQ(Put(12, 4), 0u);
  Delivery d;
  ASSERT_TRUE(gHandled.WaitFor(12, kAppEvent, &d));
  EXPECT_EQ(d.event.Channel, 12u);
  EXPECT_EQ(KLStopLink(), 0u);
}

}  // namespace
}  // namespace kltest
