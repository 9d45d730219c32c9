// The control interface as the board API library reaches it: a board device
// served by the device transport, called with CreateFileA and
// DeviceIoControl on a synchronous and an overlapped handle.
#include <gtest/gtest.h>

#include <kl/test_wait.h>
#include <kldsp/kldsp.h>
#include <win32/windows.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "served_board.h"

namespace {

// Fixture with two handles open on one served device: sync for calls that return when the request
// is finished, overlapped for requests that are left pending and cancelled.
class Transport : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(served_board::Start());
    sync = Open(0);
    overlapped = Open(FILE_FLAG_OVERLAPPED);
    ASSERT_NE(sync, INVALID_HANDLE_VALUE) << GetLastError();
    ASSERT_NE(overlapped, INVALID_HANDLE_VALUE) << GetLastError();
  }
  void TearDown() override {
    // TearDown also runs after a failed assertion in SetUp, so either handle may still hold its
    // initial INVALID_HANDLE_VALUE. The handles are closed before the board stops serving.
    if (sync != INVALID_HANDLE_VALUE) CloseHandle(sync);
    if (overlapped != INVALID_HANDLE_VALUE) CloseHandle(overlapped);
    served_board::Stop();
  }
  static HANDLE Open(DWORD flags) {
    // The share flags are needed because both handles are open at the same time.
    return CreateFileA("\\\\.\\ZRPCI0", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       OPEN_EXISTING, flags, nullptr);
  }
  // A zeroed request block with the channel in its first two bytes, where the requests below
  // expect it. Blocks too short for a channel stay all zero.
  static std::vector<uint8_t> Block(size_t size, uint16_t channel = 0) {
    std::vector<uint8_t> b(size, 0);
    if (size >= 2) std::memcpy(b.data(), &channel, 2);
    return b;
  }
  // The Win32 error of a synchronous call that fails, 0 when it succeeds.
  DWORD Error(DWORD code, std::vector<uint8_t> block) {
    DWORD n = 0;
    // One buffer serves as input and output, so the driver may overwrite the request. The block is
    // passed by value, which keeps the caller's table row unchanged.
    BOOL ok =
        DeviceIoControl(sync, code, block.data(), DWORD(block.size()), block.data(), DWORD(block.size()), &n, nullptr);
    return ok ? 0 : GetLastError();
  }

  HANDLE sync = INVALID_HANDLE_VALUE;
  HANDLE overlapped = INVALID_HANDLE_VALUE;
};

TEST_F(Transport, StatusesReachTheCaller) {
  // Expected outcome per request, with 0 for success. Several sizes sit one byte under the limit:
  // L_EVENT fails with 27 bytes and is accepted with 28. GEVENT reports its short block of 31
  // bytes as an invalid parameter, not as an insufficient buffer.
  struct Case {
    DWORD code;
    std::vector<uint8_t> block;
    DWORD error;
  } cases[] = {
      {IOCTL_KLDSP_L_EVENT, Block(27), ERROR_INSUFFICIENT_BUFFER},
      {IOCTL_KLDSP_L_GEVENT, Block(31), KL_RET_INVALID_PARAM},
      {IOCTL_KLDSP_L_FORCE_ONHOOK, Block(99), ERROR_INSUFFICIENT_BUFFER},
      {IOCTL_KLDSP_L_HOOK, Block(100, 8), KL_RET_INVALID_CHANNEL},
      {IOCTL_KLDSP_L_CHANSTAT, Block(34, 9), KL_RET_INVALID_CHANNEL},
      {IOCTL_KLDSP_L_SENDFAX, Block(64), ERROR_INVALID_FUNCTION},
      {0x80572FFC, Block(4), ERROR_INVALID_FUNCTION},
      {IOCTL_KLDSP_L_GEVENT,
       [] {
         auto b = Block(32);
         // Byte 2 follows the channel and holds the action. Global mode is still off at this
         // point, which gives KL_RET_NOT_AVAILABLE, so the table has to run before the mode is
         // switched on below.
         b[2] = 1;
         return b;
       }(),
       KL_RET_NOT_AVAILABLE},
      {IOCTL_ZRQL_SENDTONE,
       [] {
         auto b = Block(4, 1);
         b[2] = 9;
         return b;
       }(),
       KL_RET_INVALID_PARAM},
      {IOCTL_KLDSP_L_SET_SYS, Block(128), 0},
  };
  for (const Case& c : cases) EXPECT_EQ(Error(c.code, c.block), c.error) << std::hex << c.code;

  // Global mode on, time-out 0 on an empty queue.
  auto on = Block(32);
  on[2] = KLDSP_GEVENT_ON;
  EXPECT_EQ(Error(IOCTL_KLDSP_L_GEVENT, on), 0u);
  auto take = Block(32);
  // The time-out stays 0 from the zeroed block, so the call returns at once instead of waiting.
  take[2] = KLDSP_EVENT_TAKE;
  EXPECT_EQ(Error(IOCTL_KLDSP_L_GEVENT, take), KL_XRET_QEMPTY);
}

TEST_F(Transport, ImmediateRepliesCarryTheirBytes) {
  uint16_t version[3] = {};
  DWORD n = 0;
  ASSERT_TRUE(DeviceIoControl(sync, IOCTL_KLDSP_L_VERSION, version, 6, version, 6, &n, nullptr));
  EXPECT_EQ(n, 6u);
  EXPECT_EQ(version[0], 0x202);

  served_board::PutDigit(2, '7');
  // Bytes 0 and 1 are channel 2 in little-endian order. Byte 2 starts as 0xFF so that a reply
  // which wrote nothing could not pass for a digit or for the 0 of an empty queue.
  uint8_t digit[3] = {2, 0, 0xFF};
  ASSERT_TRUE(DeviceIoControl(sync, IOCTL_KLDSP_L_DIGIT, digit, 3, digit, 3, &n, nullptr));
  EXPECT_EQ(n, 3u);
  EXPECT_EQ(digit[2], '7');
  digit[2] = 0xFF;
  ASSERT_TRUE(DeviceIoControl(sync, IOCTL_KLDSP_L_DIGIT, digit, 3, digit, 3, &n, nullptr));
  EXPECT_EQ(digit[2], 0);  // empty queue: success with digit 0

  served_board::PutEvent(3, EVT_DIGIT, '5');
  KLDSP_EVENT_REQUEST event = {};
  event.channel = 3;
  event.action = KLDSP_EVENT_TAKE;
  ASSERT_TRUE(DeviceIoControl(sync, IOCTL_KLDSP_L_EVENT, &event, sizeof event, &event, sizeof event, &n, nullptr));
  EXPECT_EQ(n, 28u);
  EXPECT_EQ(int(event.event.code), EVT_DIGIT);
  EXPECT_EQ(int(event.event.value), '5');
  // Events number channels from 1, requests from 0: channel 3 is reported as 4.
  EXPECT_EQ(int(event.event.channel), 4);
}

TEST_F(Transport, QueuedRequestIsAcceptedThenCancelled) {
  std::vector<uint8_t> play = Block(104, 8);  // the board-level channel plays buffers
  OVERLAPPED ov = {};
  ov.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  DWORD n = 0;
  // For an overlapped call FALSE with ERROR_IO_PENDING means accepted. play, ov and n must stay
  // alive until the request has ended.
  EXPECT_FALSE(DeviceIoControl(overlapped, IOCTL_KLDSP_L_PLAY_BUF, play.data(), 104, play.data(), 104, &n, &ov));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_IO_PENDING));
  // The last argument FALSE polls without waiting, which shows that the request is still open.
  EXPECT_FALSE(GetOverlappedResult(overlapped, &ov, &n, FALSE));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_IO_INCOMPLETE));
  EXPECT_TRUE(CancelIo(overlapped));
  // This time the call waits, so the cancelled request has completed before the queue is checked
  // and the event handle closed.
  EXPECT_FALSE(GetOverlappedResult(overlapped, &ov, &n, TRUE));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_OPERATION_ABORTED));
  EXPECT_FALSE(served_board::RequestsQueued(8));
  CloseHandle(ov.hEvent);
}

// A waiting GEVENT blocks only its caller; it ends with an event queued by
// the board, or with the caller's CancelIo.
TEST_F(Transport, GlobalEventWaitEndsOnEventOrCancel) {
  auto on = Block(32);
  // Without global mode the waits below would be refused with KL_RET_NOT_AVAILABLE.
  on[2] = KLDSP_GEVENT_ON;
  ASSERT_EQ(Error(IOCTL_KLDSP_L_GEVENT, on), 0u);

  // The synchronous call below blocks the main thread, so the event has to come from another one.
  std::thread board([] {
    // The event comes once the caller waits on the global event.
    EXPECT_TRUE(kl::testing::waitUntil([] { return served_board::GlobalEventWaiters() > 0; }));
    served_board::PutEvent(5, EVT_EOF, 0);
  });
  KLDSP_GEVENT_REQUEST wait = {};
  wait.action = KLDSP_EVENT_TAKE;
  wait.timeout = KLDSP_WAIT_FOREVER;
  DWORD n = 0;
  EXPECT_TRUE(DeviceIoControl(sync, IOCTL_KLDSP_L_GEVENT, &wait, sizeof wait, &wait, sizeof wait, &n, nullptr))
      << GetLastError();
  board.join();
  EXPECT_EQ(n, 32u);
  EXPECT_EQ(int(wait.event.code), EVT_EOF);
  EXPECT_EQ(int(wait.event.channel), 6);

  std::atomic<bool> returned{false};
  // Not atomic, so it may be read only after the join.
  DWORD error = 0;
  std::thread caller([&] {
    KLDSP_GEVENT_REQUEST w = {};
    w.action = KLDSP_EVENT_TAKE;
    w.timeout = KLDSP_WAIT_FOREVER;
    OVERLAPPED ov = {};
    ov.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    DWORD got = 0;
    BOOL ok = DeviceIoControl(overlapped, IOCTL_KLDSP_L_GEVENT, &w, sizeof w, &w, sizeof w, &got, &ov);
    // w and ov live on this thread's stack, so the thread must wait here until the driver is done
    // with them.
    if (!ok && GetLastError() == ERROR_IO_PENDING) ok = GetOverlappedResult(overlapped, &ov, &got, TRUE);
    // Read before CloseHandle, which could change the last error.
    error = ok ? 0 : GetLastError();
    CloseHandle(ov.hEvent);
    returned = true;
  });
  // Without an event the caller waits in the driver.
  EXPECT_TRUE(kl::testing::waitUntil([] { return served_board::GlobalEventWaiters() > 0; }));
  // With a waiter registered and no event queued, the call must not have returned yet.
  EXPECT_FALSE(returned.load());
  // The cancel reaches the request once it is queued in the driver.
  EXPECT_TRUE(kl::testing::waitUntil([&] {
    CancelIo(overlapped);
    return returned.load();
  }));
  caller.join();
  EXPECT_EQ(error, DWORD(ERROR_OPERATION_ABORTED));
}

}  // namespace
