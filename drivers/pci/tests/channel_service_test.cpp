// The channel engine end to end: the ZRPCI service on a simulated world with
// scripted far ends, driven through its device as the board API library
// drives it. Hook, wink and dialling, the request queue, digit collection
// and call strings with their results.
#include <gtest/gtest.h>

#include <kldsp/kldsp.h>
#include <win32/windows.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <kl/root.h>
#include <tool_runner.h>

#include "install_script.h"
#include "sim/world/world_file.h"

namespace {

using kl::test::runTool;
using Clock = std::chrono::steady_clock;

const char kParties[] = R"(
[exchange]
interdigit-timeout = 20000
access-code = 9

[party answers]
number = 5552001
answer-after = 2
media = voice

[party busy]
number = 5552002
refuse = busy

[party congested]
number = 5552003
refuse = congestion

[party vacant]
number = 5552004
refuse = sit

[party fax]
number = 5552005
answer-after = 1
media = fax-ced

[party never]
number = 5552006
refuse = no-answer
)";

class ChannelService : public ::testing::Test {
 protected:
  void SetUp() override {
    std::ofstream(kl::root::worldFile()) << kl::sim::world::defaultWorldText() << kParties;
    ASSERT_EQ(zrpci_testing::RunInstall(), 0);
    auto started = runTool("klsc", {"start", "ZRPCI"});
    ASSERT_EQ(started.exitCode, 0) << started.err;
    h_ = Open(0);
    ASSERT_NE(h_, INVALID_HANDLE_VALUE) << GetLastError();
  }
  void TearDown() override {
    if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
    runTool("klsc", {"stop", "ZRPCI"});
  }

  static HANDLE Open(DWORD flags) {
    return CreateFileA("\\\\.\\ZRPCI0", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       OPEN_EXISTING, flags, nullptr);
  }

  // One request, one buffer for input and output; the status as the error.
  DWORD Call(DWORD code, void* block, DWORD length, DWORD* returned = nullptr, HANDLE h = nullptr) {
    DWORD n = 0;
    BOOL ok = DeviceIoControl(h ? h : h_, code, block, length, block, length, &n, nullptr);
    if (returned) *returned = n;
    return ok ? 0 : GetLastError();
  }
  template <typename Block>
  DWORD Call(DWORD code, Block& block) {
    return Call(code, &block, sizeof block);
  }

  std::vector<KLDSP_QUEUE_EVENT> Events(USHORT channel) {
    std::vector<KLDSP_QUEUE_EVENT> out;
    for (;;) {
      KLDSP_EVENT_REQUEST r{};
      r.channel = channel;
      r.action = KLDSP_EVENT_TAKE;
      if (Call(IOCTL_KLDSP_L_EVENT, r) != 0) return out;
      out.push_back(r.event);
    }
  }

  // Collects the channel's events until one with code arrives (or the time
  // is up); the events so far are kept in seen_.
  bool WaitFor(USHORT channel, USHORT code, int seconds = 20) {
    const auto end = Clock::now() + std::chrono::seconds(seconds);
    while (Clock::now() < end) {
      for (const auto& e : Events(channel)) {
        seen_.push_back(e);
        if (e.code == code) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  const KLDSP_QUEUE_EVENT* Seen(USHORT code) const {
    for (const auto& e : seen_)
      if (e.code == code) return &e;
    return nullptr;
  }
  std::string SeenCodes() const {
    std::string s;
    for (const auto& e : seen_) s += std::to_string(e.code) + "/" + std::to_string(e.value) + " ";
    return s;
  }

  DWORD Hook(USHORT channel, USHORT state) {
    KLDSP_HOOK_REQUEST r{};
    r.channel = channel;
    r.hookState = state;
    return Call(IOCTL_KLDSP_L_HOOK, r);
  }

  DWORD Set(USHORT channel, USHORT action, std::vector<UCHAR> b) {
    std::memcpy(b.data(), &channel, 2);
    std::memcpy(b.data() + 2, &action, 2);
    return Call(IOCTL_KLDSP_L_SET, b.data(), DWORD(b.size()));
  }
  DWORD SetWord(USHORT channel, USHORT action, size_t length, size_t at, USHORT value) {
    std::vector<UCHAR> b(length, 0);
    std::memcpy(b.data() + at, &value, 2);
    return Set(channel, action, b);
  }

  DWORD Dial(USHORT channel, const std::string& digits, DWORD code = IOCTL_KLDSP_L_DIAL_NORM) {
    KLDSP_DIAL_REQUEST r{};
    r.channel = channel;
    std::memcpy(r.dialString, digits.data(), digits.size());
    return Call(code, r);
  }

  HANDLE h_ = INVALID_HANDLE_VALUE;
  std::vector<KLDSP_QUEUE_EVENT> seen_;
};

TEST_F(ChannelService, HookWinkAndDialCompleteWithTheirEvents) {
  ASSERT_EQ(Hook(0, 0), 0u);
  ASSERT_TRUE(WaitFor(0, EVT_IO_COMPLETED)) << SeenCodes();
  ASSERT_NE(Seen(EVT_OFFHOOK), nullptr) << SeenCodes();
  EXPECT_EQ(Seen(EVT_IO_COMPLETED)->value, EVT_OFFHOOK);

  seen_.clear();
  ASSERT_EQ(Dial(0, "5551002"), 0u) << "completes at once";
  ASSERT_TRUE(WaitFor(0, EVT_DIALED)) << SeenCodes();

  seen_.clear();
  ASSERT_EQ(Hook(0, 1), 0u);
  ASSERT_TRUE(WaitFor(0, EVT_IO_COMPLETED)) << SeenCodes();
  EXPECT_NE(Seen(EVT_ONHOOK), nullptr) << SeenCodes();

  seen_.clear();
  KLDSP_TERM_REQUEST wink{};
  wink.channel = 2;
  ASSERT_EQ(Call(IOCTL_KLDSP_L_WINK, wink), 0u);
  ASSERT_TRUE(WaitFor(2, EVT_IO_COMPLETED)) << SeenCodes();
  EXPECT_NE(Seen(EVT_WINKDONE), nullptr) << SeenCodes();
}

TEST_F(ChannelService, ALongDialStringGivesOneDialedEvent) {
  ASSERT_EQ(Hook(3, 0), 0u);
  seen_.clear();
  ASSERT_EQ(Dial(3, std::string(127, '1')), 0u);
  ASSERT_TRUE(WaitFor(3, EVT_DIALED, 60)) << SeenCodes();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  for (const auto& e : Events(3)) seen_.push_back(e);
  int dialed = 0;
  for (const auto& e : seen_) dialed += e.code == EVT_DIALED;
  EXPECT_EQ(dialed, 1) << SeenCodes();
  Hook(3, 1);
}

TEST_F(ChannelService, DialingABusyChannelIsRefused) {
  KLDSP_TERM_REQUEST digits{};
  digits.channel = 4;
  digits.term.MaxTime = 2;
  std::thread collect([&] {
    UCHAR b[98];
    std::memcpy(b, &digits, sizeof digits);
    HANDLE h = Open(0);
    DWORD n = 0;
    DeviceIoControl(h, IOCTL_KLDSP_L_GET_DIGITS, b, sizeof b, b, sizeof b, &n, nullptr);
    CloseHandle(h);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(Dial(4, "5552001", IOCTL_KLDSP_L_XDIAL), DWORD(KL_RET_BUSY & 0xFFFF) ) ;
  collect.join();
}

TEST_F(ChannelService, AQueuedRequestIsCancelled) {
  HANDLE overlapped = Open(FILE_FLAG_OVERLAPPED);
  ASSERT_NE(overlapped, INVALID_HANDLE_VALUE);
  KLDSP_TERM_REQUEST first{};
  first.channel = 2;
  first.term.MaxTime = 2;
  DWORD firstStatus = 1, firstLength = 0;
  std::thread running([&] {
    UCHAR b[98];
    std::memcpy(b, &first, sizeof first);
    HANDLE h = Open(0);
    DWORD n = 0;
    firstStatus = DeviceIoControl(h, IOCTL_KLDSP_L_GET_DIGITS, b, sizeof b, b, sizeof b, &n, nullptr)
                      ? 0 : GetLastError();
    firstLength = n;
    CloseHandle(h);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  UCHAR b[98] = {};
  std::memcpy(b, &first, sizeof first);
  OVERLAPPED ov{};
  ov.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  DWORD n = 0;
  EXPECT_FALSE(DeviceIoControl(overlapped, IOCTL_KLDSP_L_GET_DIGITS, b, sizeof b, b, sizeof b, &n, &ov));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_IO_PENDING));
  ASSERT_TRUE(CancelIo(overlapped));
  EXPECT_FALSE(GetOverlappedResult(overlapped, &ov, &n, TRUE));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_OPERATION_ABORTED));
  running.join();
  EXPECT_EQ(firstStatus, 0u) << "the running request is not disturbed";
  EXPECT_EQ(firstLength, 1u);
  ASSERT_TRUE(WaitFor(2, EVT_IO_COMPLETED)) << SeenCodes();
  EXPECT_NE(Seen(EVT_MAXTIME), nullptr) << SeenCodes();
  CloseHandle(ov.hEvent);
  CloseHandle(overlapped);
}

}  // namespace
