// The library across a restart of its driver service: the handles it opened
// at start-up died with the old driver host, and the first request after the
// restart, from a caller's thread or from the library's own threads, reopens
// the devices and is served by the new host, which gets back each channel's
// event settings; the switching of the old host is gone with it.
#include <gtest/gtest.h>

#include <tool_runner.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "kl/test_wait.h"
#include "kldsp/kldsp.h"
#include "kldspdll/kldspdll.h"
#include "library_world.h"

namespace kltest {
namespace {

constexpr uint32_t kAppEvent = 0x1234;
constexpr auto kWait = std::chrono::seconds(20);

class DriverRestart : public LibraryWorld {
 protected:
  void Stop() {
    auto stopped = kl::test::runTool("klsc", {"stop", Service()});
    ASSERT_EQ(stopped.exitCode, 0) << stopped.out << stopped.err;
  }
  void Start() {
    auto started = kl::test::runTool("klsc", {"start", Service()});
    ASSERT_EQ(started.exitCode, 0) << started.out << started.err;
  }

  // A board request, a synchronous and a queued channel request, and the
  // system size, all answered by the running driver.
  void ExpectEveryCallPathWorks(int channel) {
    uint16_t driver = 0, firmware = 0, reserved = 0;
    EXPECT_EQ(KLGetVersion(&driver, &firmware, &reserved), 0u);
    EXPECT_NE(driver, 0);
    KL_SYSTEM_INFO info{};
    EXPECT_EQ(KLCheckLink(&info), 0u);
    EXPECT_EQ(int(info.words[4]), app().voiceChannels);
    KL_CHANNEL_STATUS status{};
    EXPECT_EQ(KLGetStatus(channel, &status), 0u);
    seen_.clear();
    ASSERT_EQ(KLOffHook(channel), ERROR_IO_PENDING);
    EXPECT_TRUE(WaitForEvent(channel, EVT_OFFHOOK)) << SeenCodes();
    EXPECT_EQ(KLOnHookEx(channel, nullptr, nullptr), 0u);
  }

  // Channel 1 is set to pass every hook and loop event, channel 2 only its
  // off-hook (the driver's own default passes off and on hook, not the
  // loop current); after the restart each channel still passes what it was
  // set to, not the new driver's default.
  void ExpectEventSettingsSurviveARestart() {
    ASSERT_EQ(KLSetEvents(1, 127, 1), 0u);
    ASSERT_EQ(KLSetEvents(2, KLDSP_EVMASK_OFFHOOK, 1), 0u);
    Stop();
    Start();
    seen_.clear();
    ASSERT_EQ(KLOffHook(1), ERROR_IO_PENDING);
    EXPECT_TRUE(WaitForEvent(1, EVT_LOOP_ON)) << SeenCodes();
    EXPECT_EQ(KLOnHookEx(1, nullptr, nullptr), 0u);

    ASSERT_EQ(KLOffHookEx(2, nullptr, nullptr), 0u);
    ASSERT_EQ(KLOnHookEx(2, nullptr, nullptr), 0u);
    // An event of the program's own, put after the hook changes, marks the
    // end of what they queued.
    KLDSP_EVENT mark{};
    mark.EventCode = kAppEvent;
    ASSERT_EQ(KLPutEvent(2, &mark), 0u);
    seen_.clear();
    EXPECT_TRUE(WaitForEvent(2, kAppEvent)) << SeenCodes();
    EXPECT_NE(Seen(EVT_OFFHOOK), nullptr) << SeenCodes();
    EXPECT_EQ(Seen(EVT_ONHOOK), nullptr) << SeenCodes();
  }

  // Each restart, twice over: while the driver is stopped every request
  // fails at once; once it runs again the very next request succeeds.
  void RestartTwice(int channel) {
    ExpectEveryCallPathWorks(channel);
    for (int round = 0; round < 2; ++round) {
      SCOPED_TRACE(round);
      Stop();
      uint16_t driver = 0;
      EXPECT_NE(KLGetVersion(&driver, nullptr, nullptr), 0u) << "no driver runs";
      Start();
      ExpectEveryCallPathWorks(channel);
    }
  }
};

TEST_F(DriverRestart, TheNextRequestAfterARestartReopensTheDevices) { RestartTwice(1); }

TEST_F(DriverRestart, EachChannelKeepsItsEventSettings) { ExpectEventSettingsSurviveARestart(); }

// The old driver's joins, groups and codec steps went with it: the library
// forgets its copies of them, so the codec volume reads as the new driver
// has it, and a join or a group is made afresh, the join with its step.
TEST_F(DriverRestart, SwitchingStartsAfreshOnTheNewDriver) {
  KL_PXD_REGS before{};
  ASSERT_EQ(KLGetPxdRegs(1, &before), 0u);
  ASSERT_EQ(KLJoin(1, 2), 0u);
  int32_t group = -1;
  ASSERT_EQ(KLOpenGroup(&group), 0u);
  ASSERT_EQ(KLEnterGroup(group, 3, DIR_LISTEN), 0u);
  Stop();
  Start();

  KL_PXD_REGS regs{};
  ASSERT_EQ(KLGetPxdRegs(1, &regs), 0u);
  EXPECT_EQ(regs.volume, before.volume);
  ASSERT_EQ(KLJoin(1, 2), 0u);
  ASSERT_EQ(KLGetPxdRegs(1, &regs), 0u);
  EXPECT_EQ(regs.volume, before.volume) << "the join's step is on the new codec";
  EXPECT_EQ(app().routedGain[1], 1);
  EXPECT_EQ(KLSplit(1, 2), 0u);

  KL_GROUP_STATUS status{};
  EXPECT_NE(KLStatusGroup(group, &status), 0u) << "the group is gone";
  int32_t fresh = -1;
  ASSERT_EQ(KLOpenGroup(&fresh), 0u);
  EXPECT_EQ(KLEnterGroup(fresh, 3, DIR_LISTEN), 0u);
}

// The event manager and the media scheduler keep sending while the driver
// goes and comes back, and a caller's thread keeps asking for the version:
// whichever thread meets the dead handles first reopens them, and none
// closes a handle another is using.
TEST_F(DriverRestart, TheLibrarysThreadsAndCallersReopenTogether) {
  static std::atomic<int> delivered{0};
  delivered = 0;
  ASSERT_EQ(KLEnbHdlr(0, 0,
                      [](int32_t, int32_t, KLDSP_EVENT* e) {
                        if (e->EventCode == kAppEvent) ++delivered;
                      }),
            1);
  ASSERT_NE(KLEvtMgrStart(), nullptr);
  ASSERT_EQ(KLStartLink(), 0u);

  std::atomic<bool> restarted{false};
  std::atomic<bool> answeredAfter{false};
  std::atomic<bool> done{false};
  std::thread caller([&] {
    while (!done) {
      const bool after = restarted;
      uint16_t driver = 0;
      if (KLGetVersion(&driver, nullptr, nullptr) == 0 && after) answeredAfter = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });

  Stop();
  Start();
  restarted = true;
  EXPECT_TRUE(kl::testing::waitUntil([&] { return answeredAfter.load(); }, kWait));

  // The event manager takes events from the new driver's queue.
  KLDSP_EVENT event{};
  event.EventCode = kAppEvent;
  ASSERT_EQ(KLPutEvent(3, &event), 0u);
  EXPECT_TRUE(kl::testing::waitUntil([&] { return delivered.load() > 0; }, kWait));
  done = true;
  caller.join();
  EXPECT_EQ(KLStopLink(), 0u);
  ExpectEveryCallPathWorks(2);
}

class IsaDriverRestart : public DriverRestart {
 protected:
  bool Isa() const override { return true; }
  std::string BaseWorld() const override {
    return "[isa-board trunks]\nport = 0x340\nchannels = 4\ntype = 40\n[line trunk1]\nnumber = 5551001\n"
           "board = trunks\nchannel = 0\n";
  }
};

TEST_F(IsaDriverRestart, TheNextRequestAfterARestartReopensTheDevice) { RestartTwice(1); }

TEST_F(IsaDriverRestart, EachChannelKeepsItsEventSettings) { ExpectEventSettingsSurviveARestart(); }

}  // namespace
}  // namespace kltest
