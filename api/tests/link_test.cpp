// Link control, the system information and the event manager's requests,
// against scripted devices.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "kl/clock.h"
#include "kl/test_wait.h"
#include "kldsp/kldsp.h"
#include "kldspdll/kldspdll.h"
#include "startup_fixture.h"

namespace kltest {
namespace {

constexpr uint16_t kBusyChannelWord = 1;  // channel 2

size_t countOf(const FakeDevice& device, uint32_t code) {
  const auto all = device.requests();
  return size_t(std::count_if(all.begin(), all.end(), [&](const DeviceRequest& r) { return r.code == code; }));
}

// Waits until the device has seen `count` requests of `code`.
bool waitForRequests(const FakeDevice& device, uint32_t code, size_t count) {
  return kl::testing::waitUntil([&] { return countOf(device, code) >= count; });
}

// The library's threads run every 100 ms: three periods without a request
// show that a thread has stopped (or was never asked).
constexpr DWORD kThreePeriodsMs = 300;

void ignoreEvent(int32_t, int32_t, KLDSP_EVENT*) {}

// One PCI board of four trunk channels; channel 2 reports a state other
// than idle for as long as the test says.
class LinkControl : public StartupTest {
 protected:
  void SetUp() override {
    StartupTest::SetUp();
    runService("ZRPCI");
    devices_.push_back(std::make_unique<FakeDevice>("Zrpci0", [this](const DeviceRequest& r) -> DeviceReply {
      std::vector<uint8_t> out = r.input;
      switch (r.code) {
        case IOCTL_KLDSP_L_GET_BOARDINFO:
          out.resize(34);
          putU16(out, 10, 4);
          return {0, out, false};
        case IOCTL_KLDSP_L_CHANSTAT:
          if (u16At(r.input, 0) == kBusyChannelWord && busyChannelStaysBusy_) out[6] = 3;
          return {0, out, false};
        case IOCTL_KLDSP_L_EVENT:
          return {KL_XRET_QEMPTY, {}, false};
        default:
          return {0, out, false};
      }
    }));
    device_ = devices_.back().get();
    ASSERT_TRUE(start());
    ASSERT_EQ(app().voiceChannels, 4);
  }

  // The channel words of the requests of `code`, in order.
  std::vector<uint16_t> channelsOf(uint32_t code) const {
    std::vector<uint16_t> words;
    for (const DeviceRequest& r : device_->requests())
      if (r.code == code) words.push_back(u16At(r.input, 0));
    return words;
  }

  FakeDevice* device_ = nullptr;
  std::atomic<bool> busyChannelStaysBusy_{false};
};

TEST_F(LinkControl, TheMediaSchedulerRunsFromStartToStopAndUnload) {
  ASSERT_EQ(KLStartLink(), 0u);
  ASSERT_TRUE(waitForRequests(*device_, IOCTL_KLDSP_L_MEDIASCHEDULER, 2));
  for (const DeviceRequest& r : device_->requests()) {
    if (r.code == IOCTL_KLDSP_L_MEDIASCHEDULER) {
      EXPECT_EQ(r.input.size(), 2u);
    }
  }
  const size_t globalOffs = countOf(*device_, IOCTL_KLDSP_L_GEVENT);
  ASSERT_EQ(KLStopLink(), 0u);
  EXPECT_EQ(countOf(*device_, IOCTL_KLDSP_L_GEVENT), globalOffs + 1) << "global queueing switched off";
  EXPECT_EQ(u16At(device_->requests().back().input, 2), KLDSP_GEVENT_OFF);
  const size_t afterStop = countOf(*device_, IOCTL_KLDSP_L_MEDIASCHEDULER);
  Sleep(kThreePeriodsMs);
  EXPECT_EQ(countOf(*device_, IOCTL_KLDSP_L_MEDIASCHEDULER), afterStop) << "the thread ended with the stop";

  // Started twice, one thread runs; the library's unload ends it.
  ASSERT_EQ(KLStartLink(), 0u);
  ASSERT_EQ(KLStartLink(), 0u);
  ASSERT_TRUE(waitForRequests(*device_, IOCTL_KLDSP_L_MEDIASCHEDULER, afterStop + 1));
  app().ExitInstance();
  const size_t afterUnload = countOf(*device_, IOCTL_KLDSP_L_MEDIASCHEDULER);
  Sleep(kThreePeriodsMs);
  EXPECT_EQ(countOf(*device_, IOCTL_KLDSP_L_MEDIASCHEDULER), afterUnload);
}

TEST_F(LinkControl, StopLinkStopsAndHangsUpTheBusyChannelsThenWaitsForEachToGoIdle) {
  busyChannelStaysBusy_ = true;
  ASSERT_EQ(KLOffHook(2), 0u);
  ASSERT_EQ(KLOffHook(3), 0u);
  const size_t hooksBefore = countOf(*device_, IOCTL_KLDSP_L_HOOK);
  SetLastError(0x55);
  EXPECT_EQ(KLStopLink(), KL_RET_WAIT_TIMEOUT);
  EXPECT_EQ(GetLastError(), 0x55u) << "the time-out is not stored";

  // Each busy channel stopped (cancel and on hook) and hung up, the others left.
  EXPECT_EQ(channelsOf(IOCTL_KLDSP_L_STOPCH), (std::vector<uint16_t>{1, 2}));
  for (const DeviceRequest& r : device_->requests()) {
    if (r.code == IOCTL_KLDSP_L_STOPCH) {
      EXPECT_EQ(u16At(r.input, 2), 10);
    }
  }
  std::vector<uint16_t> hangUps;
  const auto all = device_->requests();
  size_t hooks = 0;
  for (const DeviceRequest& r : all) {
    if (r.code != IOCTL_KLDSP_L_HOOK || ++hooks <= hooksBefore) continue;
    EXPECT_EQ(u16At(r.input, 2), 1) << "on hook";
    hangUps.push_back(u16At(r.input, 0));
  }
  EXPECT_EQ(hangUps, (std::vector<uint16_t>{1, 2}));
  for (int c = 1; c <= 4; ++c) EXPECT_EQ(app().channelSlot(c)->busy.load(), 0) << c;

  // Channel 1 was idle at once; channel 2 was asked until the wait gave up,
  // and the channels after it were never asked.
  const std::vector<uint16_t> asked = channelsOf(IOCTL_KLDSP_L_CHANSTAT);
  ASSERT_GE(asked.size(), 3u);
  EXPECT_EQ(asked.front(), 0);
  EXPECT_TRUE(std::all_of(asked.begin() + 1, asked.end(), [](uint16_t w) { return w == kBusyChannelWord; }));

  busyChannelStaysBusy_ = false;
  EXPECT_EQ(KLStopLink(), 0u);
  EXPECT_EQ(channelsOf(IOCTL_KLDSP_L_STOPCH).size(), 2u) << "no channel is busy any more";
}

TEST_F(LinkControl, TheEventManagerPollsOnlyTheEnabledChannels) {
  ASSERT_NE(KLEvtMgrStart(), nullptr);
  Sleep(kThreePeriodsMs);
  EXPECT_EQ(countOf(*device_, IOCTL_KLDSP_L_EVENT), 0u) << "no channel enabled, no request";

  ASSERT_EQ(KLEnbHdlr(3, 0, ignoreEvent), 1);
  ASSERT_TRUE(waitForRequests(*device_, IOCTL_KLDSP_L_EVENT, 2));
  ASSERT_EQ(KLDisHdlr(3), 1);
  const std::vector<uint16_t> polled = channelsOf(IOCTL_KLDSP_L_EVENT);
  EXPECT_TRUE(std::all_of(polled.begin(), polled.end(), [](uint16_t w) { return w == 2; }));
  Sleep(kThreePeriodsMs);
  EXPECT_EQ(channelsOf(IOCTL_KLDSP_L_EVENT).size(), polled.size()) << "polling ended with the disable";
  EXPECT_TRUE(KLEvtMgrStop());
  EXPECT_FALSE(KLEvtMgrStop()) << "no thread left";
}

TEST_F(StartupTest, WithoutADriverHandlersAreRefusedAndTheLinkHasNothingToDo) {
  ASSERT_TRUE(start());
  SetLastError(0);
  EXPECT_EQ(KLEnbHdlr(0, 0, ignoreEvent), 0);
  EXPECT_EQ(GetLastError(), KL_RET_NOT_STARTED);
  EXPECT_EQ(KLDisHdlr(0), 0);
  EXPECT_EQ(KLStartLink(), 0u);
  EXPECT_EQ(KLStopLink(), 0u);
  KL_SYSTEM_INFO info{};
  EXPECT_EQ(KLCheckLink(&info), KL_RET_NOT_STARTED);
}

// An ISA system whose check reply has a distinct value in every byte.
TEST_F(StartupTest, CheckLinkFillsTheWordsFromTheIsaCheckReply) {
  const std::vector<uint8_t> reply = {0x34, 0x12, 0x06, 0x05, 1, 0x77, 4, 9, 4, 10, 11, 12, 13, 14, 0x99};
  runService("KLDSP");
  devices_.push_back(std::make_unique<FakeDevice>("KLDSP", [&reply](const DeviceRequest& r) -> DeviceReply {
    std::vector<uint8_t> out = r.input;
    switch (r.code) {
      case IOCTL_KLDSP_L_CHECK:
        return {0, reply, false};
      case IOCTL_KLDSP_L_GET_BOARD_SERIAL_NUMBER:
        out.resize(10);
        out[4] = 0x04;  // four channels
        out[5] = 'A';
        return {0, out, false};
      case IOCTL_KLDSP_L_GET_BOARDINFO:
        out.resize(34);
        putU16(out, 10, 4);
        return {0, out, false};
      default:
        return {0, out, false};
    }
  }));
  ASSERT_TRUE(start());
  ASSERT_EQ(app().busType, kldsp::kBusIsa);

  KL_SYSTEM_INFO info;
  std::memset(&info, 0xEE, sizeof info);
  ASSERT_EQ(KLCheckLink(&info), 0u);
  const uint32_t expected[12] = {0, 0x1234, 0x0506, 1, 4, 9, 12, 14, 13, 4, 10, 11};
  for (int w = 0; w < 12; ++w) EXPECT_EQ(info.words[w], expected[w]) << "word " << w;

  SetLastError(0x55);
  EXPECT_EQ(KLCheckLink(nullptr), KL_RET_INVALID_PARAM);
  EXPECT_EQ(GetLastError(), 0x55u) << "not stored";
}

}  // namespace
}  // namespace kltest
