// The KLDSP service's control requests end to end: the service started by
// klsc on a world of ISA boards, "\\.\KLDSP" driven through DeviceIoControl
// as the board API library drives it.
#include <gtest/gtest.h>

#include <kldsp/kldsp.h>
#include <win32/windows.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <kl/root.h>
#include <kl/test_wait.h>
#include <tool_runner.h>

namespace {

using kl::test::runTool;

// 8 channels (type 41), then 16 (type 72).
const char kWorld[] =
    "[isa-board first]\nport = 0x300\nchannels = 8\ntype = 41\nfirmware-version = 0x0403\n"
    "[isa-board second]\nport = 0x340\nchannels = 16\ntype = 72\n"
    "[line trunk1]\nnumber = 5551001\nboard = first\nchannel = 0\n"
    "[line trunk2]\nnumber = 5551002\nboard = second\nchannel = 15\n";

// Starts the service afresh for each test and talks to it through one device handle. Call sends a
// request and gives 0 or the Win32 error; requests that finish later are followed with WaitFor,
// which takes the channel's events and keeps their codes in seen_ for Saw.
class IsaControl : public ::testing::Test {
 protected:
  using Clock = std::chrono::steady_clock;

  void SetUp() override {
    // The temporary stream closes at the end of this statement, so the world is completely written
    // before the service is installed and started.
    std::ofstream(kl::root::worldFile()) << kWorld;
    ASSERT_EQ(kl::test::runInstall(), 0);
    auto started = runTool("klsc", {"start", "KLDSP"});
    ASSERT_EQ(started.exitCode, 0) << started.err;
    h_ = CreateFileA("\\\\.\\KLDSP", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                     OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h_, INVALID_HANDLE_VALUE) << GetLastError();
  }
  // Runs even when SetUp stopped early, so the handle may still be invalid. It is closed before
  // the service is stopped, so that this test holds no open handle on the device while the driver
  // goes away.
  void TearDown() override {
    if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
    runTool("klsc", {"stop", "KLDSP"});
  }

  // The same block serves as input and output, so a reply overwrites the request, and a test that
  // sends it again must set its fields anew where the reply changed them. The byte count is handed
  // back on failure too.
  DWORD Call(DWORD code, void* block, DWORD length, DWORD* returned = nullptr) {
    DWORD n = 0;
    BOOL ok = DeviceIoControl(h_, code, block, length, block, length, &n, nullptr);
    if (returned) *returned = n;
    return ok ? 0 : GetLastError();
  }
  template <typename Block>
  DWORD Call(DWORD code, Block& block, DWORD* returned = nullptr) {
    return Call(code, &block, sizeof block, returned);
  }

  // The channel's events until one with code arrives or the time is up.
  bool WaitFor(USHORT channel, USHORT code, int seconds = 20) {
    // Each poll takes events until the queue gives an error, such as the one for an empty queue.
    // Taking removes an event, so every code is recorded, wanted or not; events behind the
    // matching one stay queued for the next call.
    return kl::testing::waitUntil(
        [&] {
          KLDSP_EVENT_REQUEST r{};
          r.channel = channel;
          r.action = KLDSP_EVENT_TAKE;
          while (Call(IOCTL_KLDSP_L_EVENT, r) == 0) {
            seen_.push_back(r.event.code);
            if (r.event.code == code) return true;
          }
          return false;
        },
        std::chrono::seconds(seconds));
  }
  // Looks only at events already taken and does not poll, so it has to follow a WaitFor that ran
  // past the event in question.
  bool Saw(USHORT code) const {
    for (USHORT c : seen_)
      if (c == code) return true;
    return false;
  }

  HANDLE h_ = INVALID_HANDLE_VALUE;
  std::vector<USHORT> seen_;
};

TEST_F(IsaControl, CheckAndVersionDescribeEveryBoardOfTheDevice) {
  KLDSP_CHECK_REQUEST check{};
  check.lineTime = 999;  // the channel word is not looked at
  DWORD n = 0;
  ASSERT_EQ(Call(IOCTL_KLDSP_L_CHECK, check, &n), 0u);
  EXPECT_EQ(n, sizeof check);
  EXPECT_EQ(check.boardChannels, 2);  // boards
  EXPECT_EQ(check.status, 1);
  // 8 channels of the first board and 16 of the second.
  EXPECT_EQ(check.channels, 24);
  EXPECT_EQ(check.extraChannels, 2);  // board-level records
  EXPECT_EQ(check.boardMode, 4);
  EXPECT_EQ(check.totalSlots, 24);
  EXPECT_EQ(check.confGroups, 12);
  EXPECT_EQ(check.busRecords, 2);

  KLDSP_VERSION_REQUEST version{};
  ASSERT_EQ(Call(IOCTL_KLDSP_L_VERSION, version), 0u);
  EXPECT_EQ(version.word[0], 0x503);
  EXPECT_EQ(version.word[2], 0x403);  // board 0's firmware
}

TEST_F(IsaControl, BoardRequestsPickTheirBoardByTheFirstWord) {
  struct Case {
    USHORT board;
    DWORD status;
    USHORT firstChannel, channels, boardLevel;
  };
  // Board 1 starts at channel 8, after the 8 channels of board 0. The board-level records follow
  // all 24 channels, so they are 24 and 25. There is no board 2, and both requests refuse it with
  // the same status.
  const Case cases[] = {{0, 0, 0, 8, 24}, {1, 0, 8, 16, 25}, {2, 0xE0002009, 0, 0, 0}};
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.board);
    KLDSP_BOARDINFO_REQUEST info{};
    info.board = tc.board;
    DWORD n = 0;
    ASSERT_EQ(Call(IOCTL_KLDSP_L_GET_BOARDINFO, info, &n), tc.status);
    KLDSP_SERIAL_REQUEST serial{};
    serial.board = tc.board;
    EXPECT_EQ(Call(IOCTL_KLDSP_L_GET_BOARD_SERIAL_NUMBER, serial), tc.status);
    if (tc.status != 0) continue;
    EXPECT_EQ(n, 34u);
    // The unary plus makes a temporary of each word, so EXPECT_EQ does not bind a reference to a
    // member of the request block.
    EXPECT_EQ(+info.info[2], 0x300 + 0x40 * tc.board);  // base port
    EXPECT_EQ(+info.info[3], tc.firstChannel);
    EXPECT_EQ(+info.info[4], tc.channels);
    EXPECT_EQ(+info.info[5], tc.boardLevel);
    EXPECT_EQ(+info.info[6], 2 * tc.board + 1);
    EXPECT_EQ(info.info[7] & 0xFF, 5);  // ready
    EXPECT_EQ(+info.one, 1u);
  }
}

TEST_F(IsaControl, SwitchCommandAndTheRequestsOnlyThePciDriverHas) {
  std::vector<UCHAR> sw(19, 0);
  auto put32 = [&](size_t at, uint32_t v) { std::memcpy(&sw[at], &v, 4); };
  auto put16 = [&](size_t at, uint16_t v) { std::memcpy(&sw[at], &v, 2); };
  put16(4, 1);
  put32(8, 2);
  put16(12, 5);
  sw[18] = 1;
  EXPECT_EQ(Call(IOCTL_KLDSP_L_SWITCH_CMD, sw.data(), 19), 0u);
  // One byte short of the 19 the command needs. The driver's STATUS_BUFFER_TOO_SMALL reaches a
  // Win32 caller as ERROR_INSUFFICIENT_BUFFER.
  EXPECT_EQ(Call(IOCTL_KLDSP_L_SWITCH_CMD, sw.data(), 18), DWORD(ERROR_INSUFFICIENT_BUFFER));
  put32(8, 4);
  EXPECT_NE(Call(IOCTL_KLDSP_L_SWITCH_CMD, sw.data(), 19), 0u);
  // The accepted operation is put back first, so the next refusal is due to the channel alone.
  put32(8, 2);
  put16(4, 0);  // no channel 0
  EXPECT_EQ(Call(IOCTL_KLDSP_L_SWITCH_CMD, sw.data(), 19), 0xE0002009u);

  std::vector<UCHAR> force(100, 0);
  EXPECT_NE(Call(IOCTL_KLDSP_L_FORCE_ONHOOK, force.data(), 100), 0u);

  // Events: boards + channels is the limit.
  KLDSP_EVENT_REQUEST ev{};
  // 2 boards and 24 channels give the records 0 to 25, so 26 is the first one refused.
  ev.channel = 26;
  ev.action = KLDSP_EVENT_TAKE;
  EXPECT_EQ(Call(IOCTL_KLDSP_L_EVENT, ev), 0xE0002012u);
}

TEST_F(IsaControl, HookRequestsOnBothBoardsCompleteThroughTheirWorkers) {
  // Board 0's first channel, and the last channel of board 1's second unit.
  for (USHORT channel : {USHORT(0), USHORT(23)}) {
    SCOPED_TRACE(channel);
    // Without this, the EVT_OFFHOOK of the first channel would satisfy Saw for the second.
    seen_.clear();
    KLDSP_HOOK_REQUEST hook{};
    hook.channel = channel;
    hook.hookState = 0;
    ASSERT_EQ(Call(IOCTL_KLDSP_L_HOOK, hook), 0u);
    // The request returns before the hook has changed; the result comes as events. Waiting for the
    // completion also collects the EVT_OFFHOOK ahead of it, which is why Saw can check it next
    // without another wait.
    ASSERT_TRUE(WaitFor(channel, EVT_IO_COMPLETED));
    EXPECT_TRUE(Saw(EVT_OFFHOOK));
    hook.hookState = 1;
    ASSERT_EQ(Call(IOCTL_KLDSP_L_HOOK, hook), 0u);
    ASSERT_TRUE(WaitFor(channel, EVT_ONHOOK));
  }
}

}  // namespace
