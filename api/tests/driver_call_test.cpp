// The driver-call layer: pending requests, synchronous calls, failures and
// their log lines, and requests sent to every board.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

#include "driver_call.h"
#include "internal_exports.h"
#include "kldsp/kldsp.h"
#include "kldspdll/klstatus.h"
#include "kldspdll/klswitch.h"
#include "startup_fixture.h"
#include "text_log.h"

namespace kltest {
namespace {

// Stored as the last error before a call, so that a call which leaves the last error alone can be
// told from one that stores a code.
constexpr uint32_t kLastErrorMark = 0x0BADC0DE;

// Each test names the request code to hold or to fail, makes its call, ends held requests itself
// with complete(), and reads what was logged since the mark. The service values and the device are
// set up before start().
class DriverCallTest : public StartupTest {
 protected:
  // One PCI board of four channels whose device holds every request with
  // `heldCode` pending and fails every request with `failingCode`.
  void startOneBoard(uint32_t heldCode, uint32_t failingCode = 0) {
    runService("ZRPCI");
    setServiceDword("ZRPCI", "EventLogError", 1);
    logPath_ = (dir_ / "ZRDLL.log").string();
    setServiceString("ZRPCI", "ErrorLogFileName", logPath_);
    auto handler = [heldCode, failingCode](const DeviceRequest& r) -> DeviceReply {
      if (r.code == IOCTL_KLDSP_L_GET_BOARDINFO) {
        // The 16-bit word at byte 10 of the 34-byte answer gives the board's channel count.
        std::vector<uint8_t> out(34);
        putU16(out, 10, 4);
        return {0, out, false};
      }
      // The third member of the reply keeps the request pending until the test completes it. This
      // check comes first, so a code given as both held and failing would be held.
      if (r.code == heldCode) return {0, {}, true};
      if (r.code == failingCode) return {KL_RET_INVALID_CHANNEL, {}, false};
      // All other requests succeed and get their own input back as output.
      return {0, r.input, false};
    };
    devices_.push_back(std::make_unique<FakeDevice>("ZRPCI0", handler));
    // devices_ owns the device; this plain pointer is good only until that list is cleared.
    device_ = devices_.back().get();
    ASSERT_TRUE(start());
    // Start-up may log lines of its own, and the mark keeps them out of what the tests read.
    mark();
  }
  // The log written since the last mark().
  std::string log() const {
    std::ifstream in(logPath_);
    std::stringstream text;
    text << in.rdbuf();
    // The start is clamped to the text's length, because substr throws when it lies past the end.
    // A log that is missing or shorter than the mark reads as empty.
    return text.str().substr(std::min(mark_, text.str().size()));
  }
  void mark() {
    // log() cuts at mark_, so it has to be zero while the whole file is measured. With an old mark
    // of 300 in a file of 500 bytes, the new mark would otherwise become 200.
    mark_ = 0;
    mark_ = log().size();
  }
  size_t mark_ = 0;

  FakeDevice* device_ = nullptr;
  std::string logPath_;
};

TEST_F(DriverCallTest, PendingCountsAsSuccessAndIsNeitherStoredNorLogged) {
  startOneBoard(IOCTL_KLDSP_L_GET_DIGITS);
  KLDSP_TERM_REQUEST request{};
  request.channel = app().channelWord(3);
  KL_IO_CONTROL io{};
  // 1500 is no multiple of 1000, so the 2 expected in request.term below shows that the conversion
  // does not round down.
  io.MaxTime = 1500;
  // The filler makes an untouched byte visible, both before the completion and past the returned
  // count.
  uint8_t output[8] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
  uint32_t outputSize = sizeof output;
  SetLastError(kLastErrorMark);
  const uint32_t result =
      kldsp::callDriverEx(3, IOCTL_KLDSP_L_GET_DIGITS, &request, sizeof request, output, &outputSize, &io,
                          &request.term, kldsp::kChannelOverlapped, "KLGetDigits");
  EXPECT_EQ(result, ERROR_IO_PENDING);
  EXPECT_EQ(GetLastError(), kLastErrorMark) << "997 is not stored";
  EXPECT_EQ(log().find("ERROR"), std::string::npos) << "997 is not logged";
  EXPECT_EQ(request.term.MaxTime, 2) << "the termination block is converted before sending";
  // The channel's slot counts as busy from the moment its request is pending.
  EXPECT_EQ(app().channelSlot(3)->busy.load(), 1);
  ASSERT_TRUE(device_->waitHeld(1));
  EXPECT_EQ(output[0], 0xEE) << "the output waits for the completion";

  // Four bytes answer a buffer of eight, so output[4] is the first byte that must keep its filler.
  device_->complete(0, {'1', '2', '#', 0});
  DWORD bytes = 0;
  OVERLAPPED* own = app().channelOverlapped(3);
  // The TRUE makes this wait for the completion. The record is the channel's own, the one that
  // kChannelOverlapped selected in the call above.
  ASSERT_TRUE(GetOverlappedResult(app().channelDevice(3, true), own, &bytes, TRUE));
  EXPECT_EQ(bytes, 4u);
  EXPECT_EQ(output[0], '1');
  EXPECT_EQ(output[2], '#');
  EXPECT_EQ(output[4], 0xEE) << "only the returned count is copied";
}

TEST_F(DriverCallTest, CallersOwnOverlappedRecordIsSignalled) {
  startOneBoard(IOCTL_KLDSP_L_PLAY_BUF);
  std::vector<uint8_t> block(104 + 16);
  OVERLAPPED mine{};
  // A manual-reset event that starts unsignalled, so the first wait below can only succeed if
  // something signalled it too early.
  mine.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(mine.hEvent, nullptr);
  EXPECT_EQ(kldsp::callDriverEx(2, IOCTL_KLDSP_L_PLAY_BUF, block.data(), static_cast<uint32_t>(block.size()), nullptr,
                                nullptr, nullptr, nullptr, &mine, "KLPlayBufferEx"),
            ERROR_IO_PENDING);
  ASSERT_TRUE(device_->waitHeld(1));
  // A wait of zero only looks at the event: the request has reached the device but has no answer
  // yet.
  EXPECT_EQ(WaitForSingleObject(mine.hEvent, 0), WAIT_TIMEOUT);
  device_->complete(0, {});
  EXPECT_EQ(WaitForSingleObject(mine.hEvent, 5000), WAIT_OBJECT_0);
  CloseHandle(mine.hEvent);
}

TEST_F(DriverCallTest, SynchronousCallBlocksUntilTheRequestCompletes) {
  startOneBoard(IOCTL_KLDSP_L_GET_DIGITS);
  KLDSP_TERM_REQUEST request{};
  request.channel = app().channelWord(1);
  uint8_t output[8] = {};
  uint32_t outputSize = sizeof output;
  // The test reads this flag while the caller's thread still runs, so it is atomic; result is read
  // only after the join and needs no such care.
  std::atomic<bool> returned{false};
  uint32_t result = 0xFFFFFFFF;
  std::thread caller([&] {
    result = kldsp::callDriverEx(1, IOCTL_KLDSP_L_GET_DIGITS, &request, sizeof request, output, &outputSize, nullptr,
                                 nullptr, nullptr, "KLGetDigitsEx");
    returned = true;
  });
  // Without this wait the check that follows could pass merely because the thread had not made its
  // call yet.
  ASSERT_TRUE(device_->waitHeld(1));
  EXPECT_FALSE(returned.load()) << "no answer yet, so the call cannot have returned";
  device_->complete(0, {'7', 0});
  caller.join();
  EXPECT_EQ(result, 0u);
  EXPECT_EQ(outputSize, 2u);
  EXPECT_EQ(output[0], '7');
  bool syncHandle = false;
  for (const DeviceRequest& r : device_->requests())
    if (r.code == IOCTL_KLDSP_L_GET_DIGITS) syncHandle = !r.overlappedHandle;
  EXPECT_TRUE(syncHandle) << "a null overlapped argument uses the synchronous handle";
}

TEST_F(DriverCallTest, FailureIsStoredAndLoggedWithItsNames) {
  startOneBoard(0, IOCTL_KLDSP_L_WINK);
  KLDSP_TERM_REQUEST request{};
  SetLastError(0);
  EXPECT_EQ(kldsp::callDriverEx(1, IOCTL_KLDSP_L_WINK, &request, sizeof request, nullptr, nullptr, nullptr, nullptr,
                                kldsp::kChannelOverlapped, "KLWink"),
            KL_RET_INVALID_CHANNEL);
  EXPECT_EQ(GetLastError(), KL_RET_INVALID_CHANNEL);
  EXPECT_NE(log().find("ERROR  -Ioctl Code :IOCTL_KLDSP_L_WINK  Reason :KL_RET_INVALID_CHANNEL"), std::string::npos)
      << log();

  // Cleared again, so the code found afterwards was stored by callDriver and is not left over from
  // callDriverEx.
  SetLastError(0);
  uint8_t block[2] = {};
  EXPECT_EQ(kldsp::callDriver(1, IOCTL_KLDSP_L_WINK, block, sizeof block, "KLWink"), KL_RET_INVALID_CHANNEL);
  EXPECT_EQ(GetLastError(), KL_RET_INVALID_CHANNEL);
}

TEST_F(DriverCallTest, RequestInputDump) {
  startOneBoard(IOCTL_KLDSP_L_HOOK);
  // Only the third switch is on, and the input dumps checked below are written under it.
  kldsp::setLogSwitches({false, false, true});
  KLDSP_HOOK_REQUEST request{};
  request.channel = app().channelWord(3);
  request.hookState = 0;
  KL_IO_CONTROL io{};
  EXPECT_EQ(kldsp::callDriverEx(3, IOCTL_KLDSP_L_HOOK, &request, sizeof request, nullptr, nullptr, nullptr, nullptr,
                                kldsp::kChannelOverlapped, "KLOffHook"),
            ERROR_IO_PENDING);
  const std::string text = log();
  // The dump shows the request's own word, which counts channels from 0: the title line says
  // channel 3 and the chan line says 2.
  for (const char* line : {"INFO   -KLOffHook      \tInputParameters   :", "INFO   -KLOffHook      Channel 3",
                           "INFO   -\t              chan\t2", "INFO   -\t              hookState\t0"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
  }
  // The first call passed no KL_IO_CONTROL, so the dump has no section for it; the second call
  // passes one and the section appears.
  EXPECT_EQ(text.find("KL_IO_CONTROL:"), std::string::npos);
  // The title has 20 characters, one more than the log keeps, so its final h is missing from the
  // line checked below.
  EXPECT_EQ(kldsp::callDriverEx(3, IOCTL_KLDSP_L_HOOK, &request, sizeof request, nullptr, nullptr, &io, &request.term,
                                kldsp::kChannelOverlapped, "a title of twenty ch"),
            ERROR_IO_PENDING);
  EXPECT_NE(log().find("INFO   -a title of twenty c\tInputParameters"), std::string::npos) << "cut to 19";
  EXPECT_NE(log().find("KL_IO_CONTROL:"), std::string::npos);
  device_->waitHeld(2);
  device_->complete(0, {});
  device_->complete(0, {});

  // The synchronous path dumps PCI requests under its own header.
  mark();
  // Only the hook code is held, so this request is answered at once. Its channel 2 is logged as
  // chan 1, again counted from 0.
  ASSERT_EQ(KLMVIPSwitch(2, 7, 1), 0u);
  for (const char* line : {"INFO   -KLMVIPSwitch   \tInput Parameters   :", "INFO   -\t              chan\t1",
                           "INFO   -\t              action\t61"}) {
    EXPECT_NE(log().find(line), std::string::npos) << line << "\n" << log();
  }
}

// Unloading stops what a busy channel still has queued, and a completion
// that arrives after the unload finds its record still there.
TEST_F(DriverCallTest, UnloadStopsBusyChannelsAndOutlivesLateCompletions) {
  startOneBoard(IOCTL_KLDSP_L_PLAY_BUF);
  std::vector<uint8_t> block(104 + 32);
  // The block begins with the channel word, 3 for channel 4, and the stop request at unload must
  // carry the same word.
  putU16(block, 0, app().channelWord(4));
  ASSERT_EQ(kldsp::callDriverEx(4, IOCTL_KLDSP_L_PLAY_BUF, block.data(), static_cast<uint32_t>(block.size()), nullptr,
                                nullptr, nullptr, nullptr, kldsp::kChannelOverlapped, "KLPlayBuffer"),
            ERROR_IO_PENDING);
  ASSERT_TRUE(device_->waitHeld(1));
  // The play request is still pending here, which is what makes channel 4 busy for the unload.
  app().ExitInstance();
  int stops = 0;
  for (const DeviceRequest& r : device_->requests()) {
    if (r.code != IOCTL_KLDSP_L_STOP) continue;
    ++stops;
    EXPECT_EQ(u16At(r.input, 0), 3);
  }
  EXPECT_EQ(stops, 1) << "only the busy channel is stopped";
  device_->complete(KL_RET_BUSY, {});  // delivered after the handles closed
  // Destroys the device, so device_ must not be used after this.
  devices_.clear();
}

TEST_F(StartupTest, TonesGoToEveryBoardAndTheFirstFailureCounts) {
  runService("ZRPCI");
  std::vector<FakeDevice*> boards;
  for (int slot = 0; slot < 3; ++slot) {
    auto handler = [slot](const DeviceRequest& r) -> DeviceReply {
      if (r.code == IOCTL_KLDSP_L_GET_BOARDINFO) {
        std::vector<uint8_t> out(34);
        putU16(out, 10, 2);
        return {0, out, false};
      }
      // Only the middle board refuses. The boards before and after it succeed, so the result shows
      // that a later success does not hide the failure.
      if (r.code == IOCTL_ZRQL_TONE_PARAMS && slot == 1) return {KL_RET_INVALID_PARAM, {}, false};
      return {0, r.input, false};
    };
    devices_.push_back(std::make_unique<FakeDevice>("ZRPCI" + std::to_string(slot), handler));
    boards.push_back(devices_.back().get());
  }
  ASSERT_TRUE(start());
  ZRQL_TONE_PARAMS_REQUEST request{};
  request.toneId = 4;
  // Channel 1 is named, yet the request goes to all three boards.
  EXPECT_EQ(kldsp::callDriver(1, IOCTL_ZRQL_TONE_PARAMS, &request, sizeof request, "ZRQL_ToneParams"),
            KL_RET_INVALID_PARAM);
  for (FakeDevice* board : boards) {
    int sent = 0;
    // The comparison adds 1 for a match and 0 otherwise. The third board's count of 1 shows that
    // sending went on after the second board's failure.
    for (const DeviceRequest& r : board->requests()) sent += r.code == IOCTL_ZRQL_TONE_PARAMS;
    EXPECT_EQ(sent, 1);
  }
}

}  // namespace
}  // namespace kltest
