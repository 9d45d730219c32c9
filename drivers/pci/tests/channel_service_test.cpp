// The channel engine end to end, on both drivers: the ZRPCI and KLDSP
// services on simulated worlds with scripted far ends, driven through their
// devices as the board API library drives them. Hook, wink and dialling,
// the request queue, digit collection and call strings with their results.
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "service_world.h"

namespace {

// The exchange's busy and congestion tones as each driver's installed tone
// records describe them: 440+620 Hz in the PCI table, 480+620 Hz in the ISA
// driver's tones.
const char kPciTones[] = R"(
[tones north-america]
busy = -24 440+620/500 0/500
congestion = -24 440+620/250 0/250
)";
const char kIsaTones[] = R"(
[tones north-america]
busy = -24 480+620/500 0/500
congestion = -24 480+620/250 0/250
)";

const char kParties[] = R"(
[exchange city]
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

[party hangs-up]
number = 5552007
answer-after = 1
media = silent
hangup-after = 500

[party quiet]
number = 5552008
answer-after = 1
media = silent
)";

class ChannelService : public zrpci_testing::ServiceWorld {
 protected:
  std::string WorldText() const override { return std::string(Isa() ? kIsaTones : kPciTones) + kParties; }
  // The call-progress limits of the channel's line registers: the rings
  // that make no answer, and the longest wait without ringback.
  void SetCallProgressLimits(USHORT ch, UCHAR rings, USHORT maxSilTime) {
    std::vector<UCHAR> pstn(56, 0);
    ASSERT_EQ(Set(ch, KLSET_GETPSTN, pstn), 0u);
    pstn.resize(48);
    pstn[42] = rings;
    pstn[43] = 0;
    std::memcpy(pstn.data() + 46, &maxSilTime, 2);
    ASSERT_EQ(Set(ch, KLSET_SETPSTN, pstn), 0u);
  }
};

TEST_P(ChannelService, HookWinkAndDialCompleteWithTheirEvents) {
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

// A dial request completes at once on the PCI driver, the dialling then
// reported by its events; the ISA driver completes it once the string is
// dialled, its events queued by then.
TEST_P(ChannelService, ADialRequestCompletesAsItsDriverDoes) {
  ASSERT_EQ(Hook(0, 0), 0u);
  ASSERT_TRUE(WaitFor(0, EVT_IO_COMPLETED)) << SeenCodes();
  seen_.clear();
  ASSERT_EQ(Dial(0, "5551002"), 0u);
  KLDSP_CHANSTAT_REQUEST status{};
  status.channel = 0;
  ASSERT_EQ(Call(IOCTL_KLDSP_L_CHANSTAT, status), 0u);
  if (Isa()) {
    EXPECT_EQ(status.status.state, CHST_IDLE);
    for (const auto& e : Events(0)) seen_.push_back(e);
    ASSERT_NE(Seen(EVT_DIALED), nullptr) << SeenCodes();
    ASSERT_NE(Seen(EVT_IO_COMPLETED), nullptr) << SeenCodes();
    EXPECT_EQ(Seen(EVT_IO_COMPLETED)->value, EVT_DIALED);
  } else {
    EXPECT_EQ(status.status.state, CHST_DIAL) << "seven digits take longer than the request";
    ASSERT_TRUE(WaitFor(0, EVT_DIALED)) << SeenCodes();
  }
  Hook(0, 1);
}

// A phone that flashes its hook gives its channel the flash event.
TEST_P(ChannelService, AStationsFlashReachesItsChannel) {
  ASSERT_EQ(kl::test::runTool("klsim", {"offhook", "station1"}).exitCode, 0);
  ASSERT_EQ(kl::test::runTool("klsim", {"flash", "station1"}).exitCode, 0);
  ASSERT_TRUE(WaitFor(6, EVT_LOOPFLASH)) << SeenCodes();
  kl::test::runTool("klsim", {"onhook", "station1"});
}

TEST_P(ChannelService, ALongDialStringGivesOneDialedEvent) {
  ASSERT_EQ(Hook(3, 0), 0u);
  seen_.clear();
  ASSERT_EQ(Dial(3, std::string(60, '1')), 0u) << "two chunks";
  ASSERT_TRUE(WaitFor(3, EVT_DIALED, 60)) << SeenCodes();
  // The dial is over (a channel still dialling refuses the hook), and a
  // second event would be queued before the hook's.
  ASSERT_EQ(Hook(3, 1), 0u);
  ASSERT_TRUE(WaitFor(3, EVT_ONHOOK)) << SeenCodes();
  int dialed = 0;
  for (const auto& e : seen_) dialed += e.code == EVT_DIALED;
  EXPECT_EQ(dialed, 1) << SeenCodes();
}

TEST_P(ChannelService, DialingABusyChannelIsRefused) {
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
  ASSERT_TRUE(WaitUntilBusy(4));
  EXPECT_EQ(Dial(4, "5552001", IOCTL_KLDSP_L_XDIAL), DWORD(KL_RET_BUSY)) << "a call string never takes over";
  collect.join();
}

TEST_P(ChannelService, AQueuedRequestIsCancelled) {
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
    firstStatus =
        DeviceIoControl(h, IOCTL_KLDSP_L_GET_DIGITS, b, sizeof b, b, sizeof b, &n, nullptr) ? 0 : GetLastError();
    firstLength = n;
    CloseHandle(h);
  });
  ASSERT_TRUE(WaitUntilBusy(2));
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

// Two trunks joined by a call: trunk1 (channel 0) collects what trunk2
// (channel 1) dials.
class DigitCollection : public ChannelService {
 protected:
  void SetUp() override {
    ChannelService::SetUp();
    ASSERT_EQ(Hook(0, 0), 0u);
    ASSERT_EQ(Dial(0, "5551002"), 0u);
    ASSERT_TRUE(WaitFor(0, EVT_DIALED)) << SeenCodes();
    ASSERT_TRUE(kl::test::waitForWorldState("trunk2", "ringing")) << kl::test::worldState("trunk2");
    ASSERT_EQ(Hook(1, 0), 0u);
    ASSERT_TRUE(WaitFor(1, EVT_IO_COMPLETED, 20, EVT_OFFHOOK)) << SeenCodes();
    ASSERT_TRUE(kl::test::waitForWorldState("trunk2", "answered")) << kl::test::worldState("trunk2");
    Events(0);
    Events(1);
  }
};

struct DigitCase {
  const char* name;
  UCHAR maxDigits;
  UCHAR termDigit;
  USHORT mask;
  UCHAR digitTime;
  UCHAR startControl;
  USHORT maxTime;
  const char* dial;
  USHORT event;
  const char* collected;
};

TEST_P(DigitCollection, EndsByEachCondition) {
  const DigitCase cases[] = {
      {"MaxDigits", 3, 0, 0, 0, 0, 10, "12345", EVT_MAXDIGITS, "123"},
      {"TermDigit", 0, '#', 0, 0, 0, 10, "12#45", EVT_TERMDIGIT, "12#"},
      {"DigitMask", 0, 0, 1u << 5, 0, 0, 10, "3456", EVT_DIGITMASK, "345"},
      {"InterDigit", 0, 0, 0, 2, 0x04, 20, "12", EVT_INTERDIGIT, "12"},
      {"MaxTime", 0, 0, 0, 0, 0, 2, "", EVT_MAXTIME, ""},
  };
  for (const DigitCase& c : cases) {
    SCOPED_TRACE(c.name);
    KLDSP_CHANNEL_REQUEST clear{0};
    Call(IOCTL_KLDSP_L_CLEAR_DIGITS, clear);
    Events(0);
    seen_.clear();
    KLDSP_TERM_REQUEST r{};
    r.channel = 0;
    r.term.MaxDigits = c.maxDigits;
    r.term.TermDigit = c.termDigit;
    r.term.DigitMask = c.mask;
    r.term.DigitMaskOn = c.mask != 0;
    r.term.DigitTime = c.digitTime;
    r.term.StartControl = c.startControl;
    r.term.MaxTime = c.maxTime;
    UCHAR b[sizeof r];
    std::memcpy(b, &r, sizeof r);
    DWORD status = 1, length = 0;
    std::thread collect([&] {
      HANDLE h = Open(0);
      status = Call(IOCTL_KLDSP_L_GET_DIGITS, b, sizeof b, &length, h);
      CloseHandle(h);
    });
    ASSERT_TRUE(WaitUntilBusy(0));
    if (*c.dial) {
      ASSERT_EQ(Dial(1, c.dial), 0u);
    }
    collect.join();
    EXPECT_EQ(status, 0u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(b)), c.collected);
    EXPECT_EQ(length, std::strlen(c.collected) + 1);
    ASSERT_TRUE(WaitFor(0, EVT_IO_COMPLETED)) << SeenCodes();
    ASSERT_NE(Seen(c.event), nullptr) << SeenCodes();
    EXPECT_EQ(Seen(EVT_IO_COMPLETED)->value, c.event);
    if (*c.dial) {
      // Every digit dialled has reached channel 0 before the next case
      // clears its digits.
      ASSERT_TRUE(WaitFor(1, EVT_DIALED, 10));
      const USHORT last = UCHAR(c.dial[std::strlen(c.dial) - 1]);
      bool arrived = false;
      for (const auto& e : seen_) arrived |= e.code == EVT_DIGIT && e.value == last;
      ASSERT_TRUE(arrived || WaitFor(0, EVT_DIGIT, 10, last)) << SeenCodes();
    }
  }
}

// Call strings against the scripted far ends: the event that ends each, its
// value and the result GET_CALLRESULT returns.
constexpr int kAny = -1;  // a result byte the row leaves unchecked

struct CallCase {
  const char* name;
  const char* dial;
  UCHAR cpmTimeout;
  USHORT maxSilTime;
  USHORT event;
  USHORT value;
  int cpmTerm;   // result byte 0
  int subTerm;   // result byte 12
  int lastTone;  // result bytes 26-27: signal name of the last tone heard
  int waitChar;  // result byte 13: the wait character whose wait timed out
};

class CallStrings : public ChannelService {
 protected:
  void Run(const std::vector<CallCase>& cases) {
    const USHORT ch = 2;
    bool first = true;
    for (const CallCase& c : cases) {
      SCOPED_TRACE(c.name);
      if (!first) {  // each call on a fresh world
        TearDown();
        SetUp();
      }
      first = false;
      ASSERT_EQ(SetWord(ch, KLSET_TERM, 165, 163, 0x0F21), 0u);
      SetCallProgressLimits(ch, c.cpmTimeout, c.maxSilTime);
      if (HasFatalFailure()) return;
      Events(ch);
      seen_.clear();
      ASSERT_EQ(Dial(ch, c.dial, IOCTL_KLDSP_L_XDIAL), 0u);
      ASSERT_TRUE(WaitFor(ch, c.event, 40)) << SeenCodes();
      EXPECT_EQ(Seen(c.event)->value, c.value) << SeenCodes();
      if (c.event != EVT_CPM_STOP) {
        EXPECT_EQ(Seen(EVT_CPM_STOP), nullptr) << SeenCodes();
      }
      KLDSP_CALLRESULT_REQUEST result{};
      result.channel = ch;
      ASSERT_EQ(Call(IOCTL_KLDSP_L_GET_CALLRESULT, result), 0u);
      const UCHAR* r = result.result;
      if (c.cpmTerm != kAny) {
        EXPECT_EQ(r[0], c.cpmTerm);
      }
      if (c.subTerm != kAny) {
        EXPECT_EQ(r[12], c.subTerm);
      }
      if (c.waitChar != kAny) {
        EXPECT_EQ(r[13], c.waitChar);
      }
      if (c.lastTone != kAny) {
        EXPECT_EQ(r[26] | r[27] << 8, c.lastTone);
      }
      ASSERT_EQ(Hook(ch, 1), 0u);
      ASSERT_TRUE(WaitFor(ch, EVT_ONHOOK)) << SeenCodes();
    }
  }
};

TEST_P(CallStrings, EndWithTheirResults) {
  Run({
      // name, dial, cpmTimeout, maxSilTime, event, value, cpm_term, sub_term, last tone, wait character
      {"AnswerVoice", "5552001", 4, 9000, EVT_CPM_STOP, 10, 10, 10, 254, 0},
      {"AnswerSilent", "5552008", 4, 9000, EVT_CPM_STOP, 10, 10, 153, 254, 0},
      {"Busy", "5552002", 4, 9000, EVT_CPM_STOP, 7, 7, 129, 253, 0},
      {"TrunkBusy", "5552003", 4, 9000, EVT_CPM_STOP, 7, 7, 130, 255, 0},
      {"SpecialInformation", "5552004", 4, 9000, EVT_CPM_STOP, 11, 11, 0, 284, 0},
      {"Fax", "5552005", 4, 9000, EVT_CPM_STOP, 10, 10, 147, 254, 0},
      {"NoAnswer", "5552006", 2, 9000, EVT_CPM_STOP, 8, 8, 0, 254, 0},
      {"NoRingback", "555", 4, 4000, EVT_CPM_STOP, 9, 9, 0, 0, 0},
      {"DialToneAfterTheAccessCode", "9W5552001", 4, 9000, EVT_CPM_STOP, 10, 10, 10, 254, 0},
      {"NoDialTone", "5W1", 4, 9000, EVT_CPM_STOP, 17, 17, 0, kAny, 'W'},
      {"FarEndHangsUp", "5552007", 4, 9000, EVT_LOOP_STOP, 0, 0, 0, 254, 0},
  });
}

// The north-american exchange's own busy tone, 480+620 Hz, against the
// PCI driver's installed busy record of 440+620 Hz: 440 Hz lies beyond the
// detector's 3 % of 480, so the call is not judged busy until a record made
// for the plan is loaded; nor is the tone an answer: the call ends without
// ringback. (The ISA driver's installed tones are the plan's.)
class NorthAmericanBusy : public ChannelService {
 protected:
  std::string WorldText() const override { return "[party busy]\nnumber = 5552002\nrefuse = busy\n"; }
  // Dials the busy party; the value of the event that ended the call and
  // the last tone its result holds.
  std::pair<USHORT, USHORT> CallBusyParty() {
    Events(kChannel);
    seen_.clear();
    EXPECT_EQ(Dial(kChannel, "5552002", IOCTL_KLDSP_L_XDIAL), 0u);
    EXPECT_TRUE(WaitFor(kChannel, EVT_CPM_STOP, 40)) << SeenCodes();
    KLDSP_CALLRESULT_REQUEST result{};
    result.channel = kChannel;
    EXPECT_EQ(Call(IOCTL_KLDSP_L_GET_CALLRESULT, result), 0u);
    const KLDSP_QUEUE_EVENT* end = Seen(EVT_CPM_STOP);
    std::pair<USHORT, USHORT> out{end ? end->value : 0, USHORT(result.result[26] | result.result[27] << 8)};
    EXPECT_EQ(Hook(kChannel, 1), 0u);
    EXPECT_TRUE(kl::test::waitForWorldState("trunk3", "idle"))
        << "the exchange releases the line: " << kl::test::worldState("trunk3");
    return out;
  }
  static constexpr USHORT kChannel = 2;
};

TEST_P(NorthAmericanBusy, IsHeardOnlyWithARecordForThePlan) {
  ASSERT_EQ(SetWord(kChannel, KLSET_TERM, 165, 163, 0x0F21), 0u);
  SetCallProgressLimits(kChannel, 4, 4000);
  auto [value, tone] = CallBusyParty();
  EXPECT_EQ(value, 9) << "neither busy (the installed 440+620 Hz record took a 480+620 Hz tone) nor answered";
  EXPECT_NE(tone, 253);

  // Record 3 (busy 1) made for the plan: 480+620 Hz, two cycles of 400-600 ms on and off.
  const USHORT record[20] = {3, 253, 0, 2, 480, 620, 0, 400, 600, 400, 600};
  std::vector<UCHAR> b(44, 0);
  std::memcpy(b.data() + 4, record, sizeof record);
  ASSERT_EQ(Set(kChannel, KLSET_SETCPMTONE, b), 0u);
  std::tie(value, tone) = CallBusyParty();
  EXPECT_EQ(value, 7);
  EXPECT_EQ(tone, 253);
}

using zrpci_testing::Driver;
using zrpci_testing::DriverName;
KL_BOTH_DRIVERS(CallStrings);
KL_BOTH_DRIVERS(ChannelService);
KL_BOTH_DRIVERS(DigitCollection);
INSTANTIATE_TEST_SUITE_P(Drivers, NorthAmericanBusy, ::testing::Values(Driver::Pci), DriverName);

}  // namespace
