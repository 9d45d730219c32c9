// Line, dialling and digit exports against the ZRPCI driver on the simulated
// world: hook, a dial to another trunk, digits that trunk sends, a stopped
// collection, and call strings to scripted far ends with their results.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kl/clock.h"
#include "kl/test_wait.h"
#include "kldsp/kldsp.h"
#include "kldspdll/kldspdll.h"
#include "library_world.h"
#include "tool_runner.h"

namespace kltest {
namespace {

// The exchange's busy tone as the installed tone records describe it, and
// the far ends the call strings reach.
const char kFarEnds[] = R"(
[tones north-america]
busy = -24 440+620/500 0/500

[party answers]
number = 5552001
answer-after = 2
media = voice

[party busy]
number = 5552002
refuse = busy
)";

class LineWorld : public LibraryWorld {
 protected:
  std::string WorldText() const override { return kFarEnds; }

  // Waits for the channel's queued request to complete; its byte count.
  DWORD Completion(int channel) {
    DWORD bytes = 0;
    GetOverlappedResult(app().channelDevice(channel, true), app().channelOverlapped(channel), &bytes, TRUE);
    return bytes;
  }
  // Takes the channel's events until an EVT_IO_COMPLETED with `value` (the
  // event that ended a request) arrives; completions of earlier requests
  // may come first.
  bool CompletedWith(int channel, uint32_t value) {
    seen_.clear();
    for (;;) {
      if (!WaitForEvent(channel, EVT_IO_COMPLETED)) return false;
      if (seen_.back().SubReason == value) return true;
    }
  }
  bool OnHookBit(int channel) {
    KL_CHANNEL_STATUS status{};
    EXPECT_EQ(KLGetStatus(channel, &status), 0u);
    return (status.words[8] & 0x08) != 0;
  }
};

// A program's last error is its own: neither the library's start-up (its
// registry look-ups miss values that are not there) nor a request the
// driver queued (997) changes it.
TEST_F(LineWorld, StartUpAndAPendingRequestLeaveTheProgramsLastError) {
  app().ExitInstance();
  SetLastError(0);
  ASSERT_TRUE(app().InitInstance());
  EXPECT_EQ(GetLastError(), 0u) << "start-up";
  ASSERT_EQ(KLOffHook(1), ERROR_IO_PENDING);
  uint32_t code = 1;
  char text[100];
  uint16_t length = sizeof text;
  ASSERT_EQ(KLGetLastErrorA(&code, &length, text), 0u);
  EXPECT_EQ(code, 0u) << text;
  EXPECT_TRUE(CompletedWith(1, uint32_t(EVT_OFFHOOK))) << SeenCodes();
  KLOnHook(1);
}

TEST_F(LineWorld, HookRequestsCompleteWithTheirEvents) {
  EXPECT_TRUE(OnHookBit(1));
  ASSERT_EQ(KLOffHook(1), ERROR_IO_PENDING);
  EXPECT_TRUE(CompletedWith(1, uint32_t(EVT_OFFHOOK))) << SeenCodes();
  EXPECT_NE(Seen(EVT_OFFHOOK), nullptr) << SeenCodes();
  EXPECT_FALSE(OnHookBit(1));
  EXPECT_EQ(KLGetLastTerm(1), uint32_t(EVT_OFFHOOK));

  ASSERT_EQ(KLOnHook(1), ERROR_IO_PENDING);
  EXPECT_TRUE(CompletedWith(1, uint32_t(EVT_ONHOOK))) << SeenCodes();
  EXPECT_TRUE(OnHookBit(1));

  // The synchronous form returns when the driver has completed the request.
  ASSERT_EQ(KLOffHookEx(2, nullptr, nullptr), 0u);
  EXPECT_FALSE(OnHookBit(2));
  ASSERT_EQ(KLOnHookEx(2, nullptr, nullptr), 0u);
}

// A program that exits at once after its on-hook was answered pending
// (queued behind a digit collection) leaves the line on hook, whether it
// returns from main (the library's unload stops its busy channels) or ends
// without the library's unload (its handles close under the requests).
TEST_F(LineWorld, AnOnHookSentJustBeforeTheProgramExitsIsCarriedOut) {
  for (const char* how : {"exit", "_exit"}) {
    SCOPED_TRACE(how);
    const auto client = kl::test::runTool("kldspdll_hook_client", {"1", how});
    ASSERT_EQ(client.exitCode, 0) << client.err;
    ASSERT_EQ(client.out, "pending\n");
    EXPECT_TRUE(kl::test::waitForWorldState("trunk1", "idle")) << kl::test::worldState("trunk1");
    EXPECT_TRUE(kl::testing::waitUntil([&] { return OnHookBit(1); }));
  }
}

// Trunk 1 (channel 1) calls trunk 2 (channel 2), which answers; channel 1
// then collects what channel 2 dials.
class JoinedTrunks : public LineWorld {
 protected:
  void SetUp() override {
    LineWorld::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(KLSetEvents(2, KLDSP_EVMASK_RINGS, 1), 0u);
    ASSERT_EQ(KLOffHook(1), ERROR_IO_PENDING);
    ASSERT_TRUE(CompletedWith(1, uint32_t(EVT_OFFHOOK))) << SeenCodes();
    seen_.clear();
    ASSERT_EQ(KLDialStringA(1, "5551002"), ERROR_IO_PENDING);
    ASSERT_TRUE(WaitForEvent(1, EVT_DIALED)) << SeenCodes();
    seen_.clear();
    ASSERT_TRUE(WaitForEvent(2, EVT_RINGS)) << "the far end rings: " << SeenCodes();
    ASSERT_EQ(KLOffHook(2), ERROR_IO_PENDING);
    ASSERT_TRUE(CompletedWith(2, uint32_t(EVT_OFFHOOK))) << SeenCodes();
    ASSERT_TRUE(kl::test::waitForWorldState("trunk2", "answered")) << "the call is through";
    KLFlushEvents(1);
    KLFlushEvents(2);
  }
};

TEST_F(JoinedTrunks, CollectionEndsByDigitCountOrEndDigitWithTheDigitsSent) {
  struct Case {
    const char* name;
    uint32_t maxDigits;
    char termDigit;
    const char* dialled;
    uint32_t ending;
    const char* collected;
  };
  const Case cases[] = {
      {"MaxDigits", 3, 0, "12345", EVT_MAXDIGITS, "123"},
      {"TermDigit", 0, '#', "12#45", EVT_TERMDIGIT, "12#"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(KLClearDigits(1), 0u);
    KLFlushEvents(1);
    char digits[32];
    std::memset(digits, 0x55, sizeof digits);
    KL_IO_CONTROL io{};
    io.MaxTime = 10000;
    io.MaxDigits = c.maxDigits;
    io.TermDigit = static_cast<uint8_t>(c.termDigit);
    io.buffer = digits;
    io.Length = sizeof digits;
    ASSERT_EQ(KLGetDigits(1, &io), ERROR_IO_PENDING);
    ASSERT_EQ(KLDialStringA(2, c.dialled), ERROR_IO_PENDING);
    EXPECT_TRUE(CompletedWith(1, c.ending)) << SeenCodes();
    EXPECT_EQ(Completion(1), std::strlen(c.collected) + 1);
    EXPECT_STREQ(digits, c.collected);
    EXPECT_EQ(KLGetLastTerm(1), c.ending);
    seen_.clear();
    EXPECT_TRUE(WaitForEvent(2, EVT_DIALED)) << SeenCodes();
    // The digits dialled beyond those collected arrive before the next case
    // clears them.
    const uint32_t last = uint8_t(c.dialled[std::strlen(c.dialled) - 1]);
    do {
      ASSERT_TRUE(WaitForEvent(1, EVT_DIGIT)) << SeenCodes();
    } while (seen_.back().SubReason != last);
  }
}

TEST_F(LineWorld, StopEndsARunningCollection) {
  char digits[16] = {};
  KL_IO_CONTROL io{};
  io.MaxTime = 30000;
  io.MaxDigits = 5;
  io.buffer = digits;
  io.Length = sizeof digits;
  ASSERT_EQ(KLGetDigits(3, &io), ERROR_IO_PENDING);
  KL_CHANNEL_STATUS status{};
  EXPECT_TRUE(kl::testing::waitUntil([&] { return KLGetStatus(3, &status) == 0 && status.words[3] != 0; }))
      << "the channel is busy collecting";

  ASSERT_EQ(KLStopChannel(3), 0u);
  EXPECT_TRUE(CompletedWith(3, uint32_t(EVT_STOP))) << SeenCodes();
  Completion(3);
  EXPECT_EQ(KLGetLastTerm(3), uint32_t(EVT_STOP));
  ASSERT_EQ(KLGetStatus(3, &status), 0u);
  EXPECT_EQ(status.words[3], 0u) << "idle again";
}

class CallStrings : public LineWorld {
 protected:
  // Call-progress limits of the channel's line registers: the rings to wait
  // for an answer, and the longest silence before ringback.
  void SetCallProgressLimits(int channel, uint16_t rings, uint16_t maxSilenceMs) {
    KL_PSTN_REGS regs{};
    ASSERT_EQ(KLGetPSTN(channel, &regs), 0u);
    regs.min_rings_no_answer = rings;
    regs.max_sil_time = maxSilenceMs;
    ASSERT_EQ(KLSetPSTN(channel, &regs), 0u);
  }
};

TEST_F(CallStrings, EndWithTheirCallResults) {
  struct Case {
    const char* name;
    const char* number;
    uint32_t result;     // the EVT_CPM_STOP value and the call-progress termination
    uint32_t subResult;  // call result word 8
  };
  const Case cases[] = {
      {"Answer", "5552001", 10, 10},
      {"Busy", "5552002", 7, 129},
  };
  bool first = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!first) {  // each call on a fresh world
      TearDown();
      SetUp();
      ASSERT_FALSE(HasFatalFailure());
    }
    first = false;
    ASSERT_EQ(KLSetTerm(3, 0x0F21), 0u);
    SetCallProgressLimits(3, 4, 9000);
    seen_.clear();
    ASSERT_EQ(KLCallStringA(3, c.number, nullptr), 0u) << "taken at once; the call ends with its event";
    ASSERT_TRUE(WaitForEvent(3, EVT_CPM_STOP, 40000)) << SeenCodes();
    EXPECT_EQ(Seen(EVT_CPM_STOP)->SubReason, c.result) << SeenCodes();
    KL_CALL_RESULT result{};
    ASSERT_EQ(KLGetCallResult(3, &result), 0u);
    EXPECT_EQ(result.words[1], c.result);
    EXPECT_EQ(result.words[8], c.subResult);
    ASSERT_EQ(KLOnHook(3), ERROR_IO_PENDING);
    EXPECT_TRUE(WaitForEvent(3, EVT_ONHOOK)) << SeenCodes();
  }
}

// A line left off hook until the exchange gave it congestion, whose tone
// the installed records do not describe: the next call on it hears the
// congestion tone, which is no answer; call progress ends without ringback.
class CongestedLine : public CallStrings {
 protected:
  std::string WorldText() const override {
    return std::string(kFarEnds) + "[exchange main]\nfirst-digit-timeout = 1000\n";
  }
};

TEST_F(CongestedLine, TheNextCallIsNotTakenAsAnswered) {
  ASSERT_EQ(KLOffHook(3), ERROR_IO_PENDING);
  ASSERT_TRUE(CompletedWith(3, uint32_t(EVT_OFFHOOK))) << SeenCodes();
  ASSERT_TRUE(kl::test::waitForWorldState("trunk3", "congestion")) << kl::test::worldState("trunk3");
  ASSERT_EQ(KLSetTerm(3, 0x0F21), 0u);
  SetCallProgressLimits(3, 4, 4000);
  seen_.clear();
  ASSERT_EQ(KLCallStringA(3, "5552001", nullptr), 0u);
  ASSERT_TRUE(WaitForEvent(3, EVT_CPM_STOP, 40000)) << SeenCodes();
  EXPECT_EQ(Seen(EVT_CPM_STOP)->SubReason, 9u) << "no ringback after its time: " << SeenCodes();
  ASSERT_EQ(KLOnHook(3), ERROR_IO_PENDING);
  EXPECT_TRUE(WaitForEvent(3, EVT_ONHOOK)) << SeenCodes();
}

// The library bound to the ISA driver: a board of type 38 takes no hook
// request, the trunk board beside it does.
class IsaHooks : public LibraryWorld {
 protected:
  bool Isa() const override { return true; }
  std::string BaseWorld() const override {
    return "[isa-board phones]\nport = 0x300\nchannels = 4\ntype = 38\n"
           "[isa-board trunks]\nport = 0x340\nchannels = 4\ntype = 40\n[line trunk1]\nnumber = 5551001\n"
           "board = trunks\nchannel = 0\n";
  }
};

TEST_F(IsaHooks, KLOffHookOnABoardOfType38IsRefused) {
  EXPECT_EQ(KLOffHook(1), KL_RET_NOT_AVAILABLE);
  EXPECT_EQ(KLOffHookEx(1, nullptr, nullptr), KL_RET_NOT_AVAILABLE);
  EXPECT_EQ(KLOffHookEx(5, nullptr, nullptr), 0u);
  ASSERT_TRUE(WaitForEvent(5, EVT_OFFHOOK)) << SeenCodes();
  EXPECT_EQ(KLOnHookEx(5, nullptr, nullptr), 0u);
}

}  // namespace
}  // namespace kltest
