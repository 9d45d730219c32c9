// Start-up against scripted services and devices.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "driver_call.h"
#include "internal_exports.h"
#include "kldsp/kldsp.h"
#include "kldspdll/klevents.h"
#include "kldspdll/kllink.h"
#include "kldspdll/klstatus.h"
#include "kldspdll/klswitch.h"
#include "kldspdll/kltones.h"
#include "startup_fixture.h"
#include "text_log.h"

namespace kltest {
namespace {

using kldsp::kBusIsa;
using kldsp::kBusNone;
using kldsp::kBusPci;

// Keeps the order in which the device recorded its requests, which the tests rely on when they
// index the result.
std::vector<DeviceRequest> requestsWithCode(const FakeDevice& device, uint32_t code) {
  std::vector<DeviceRequest> out;
  for (const DeviceRequest& r : device.requests())
    if (r.code == code) out.push_back(r);
  return out;
}

TEST_F(StartupTest, BothServicesRunningRefusesTheLoad) {
  runService("ZRPCI");
  runService("KLDSP");
  FakeDevice& pci = addPciBoard(0, {});
  FakeDevice& isa = addIsaSystem({{}});
  EXPECT_FALSE(start());
  // Both open counts must be zero: the load is refused before either kind of device is touched.
  EXPECT_EQ(pci.openCount(), 0u);
  EXPECT_EQ(isa.openCount(), 0u);
}

TEST_F(StartupTest, NoServiceLoadsAndEveryCallFailsNotStarted) {
  // The board is present but its service is not running, so start-up must not open it.
  FakeDevice& pci = addPciBoard(0, {});
  ASSERT_TRUE(start());
  EXPECT_EQ(app().busType, kBusNone);
  EXPECT_EQ(pci.openCount(), 0u);
  // The missing driver is reported before any check of the channel.
  for (int channel : {0, 1, 999, -5}) {
    // Clears the last error, so the value checked after the next call must have been set by that
    // call.
    SetLastError(0);
    EXPECT_EQ(KLFlushEvents(channel), KL_RET_NOT_STARTED) << channel;
    EXPECT_EQ(GetLastError(), KL_RET_NOT_STARTED);
    uint16_t type = 7;
    EXPECT_EQ(ZRQL_Query(channel, &type), KL_RET_NOT_STARTED);
    EXPECT_EQ(KLMVIPSwitch(channel, 1, 2), KL_RET_NOT_STARTED);
    uint8_t block[4] = {};
    EXPECT_EQ(kldsp::callDriverEx(channel, IOCTL_KLDSP_L_STOP, block, 2, nullptr, nullptr, nullptr, nullptr,
                                  kldsp::kChannelOverlapped, "t"),
              KL_RET_NOT_STARTED);
  }
  KL_SYSTEM_INFO info{};
  EXPECT_EQ(KLCheckLink(&info), KL_RET_NOT_STARTED);
  uint8_t serial[8];
  EXPECT_EQ(KLGetSerialNumber(0, serial, 8), KL_RET_NOT_STARTED);
  EXPECT_TRUE(pci.requests().empty());
}

TEST_F(StartupTest, TwoPciBoardsOfFour) {
  runService("ZRPCI");
  // The fourth serial character, '&' here and '+' on the second board, is what serialByte3 is
  // checked against below. The last value is the line type.
  FakeDevice& first = addPciBoard(0, {4, "ABC&DEFG", 1});
  FakeDevice& second = addPciBoard(1, {4, "XYZ+QRST", 0});
  ASSERT_TRUE(start());
  EXPECT_EQ(app().busType, kBusPci);
  EXPECT_EQ(app().voiceChannels, 8);
  EXPECT_EQ(app().boardCount, 2);
  EXPECT_EQ(first.openCount(), 2u) << "a synchronous and an overlapped handle";
  EXPECT_EQ(second.openCount(), 2u);
  EXPECT_EQ(messageBoxes(), 0) << "both serial numbers read at start-up";
  EXPECT_EQ(app().boards[0].serialByte3, '&');
  EXPECT_EQ(app().boards[1].serialByte3, '+');
  // Board-level channels are numbered after all voice channels: with 4 + 4 voice channels the two
  // boards get 9 and 10.
  EXPECT_EQ(app().boards[0].boardChannel, 9);
  EXPECT_EQ(app().boards[1].boardChannel, 10);
  // Channels 1 to 4 belong to the first board and 5 to 8 to the second, so channel 2 carries line
  // type 1 and channel 6 line type 0.
  EXPECT_EQ(app().channelMap[2].lineType, 1);
  EXPECT_EQ(app().channelMap[6].lineType, 0);
  EXPECT_EQ(app().channelMap[6].channel, 6);

  KL_SYSTEM_INFO info{};
  ASSERT_EQ(KLCheckLink(&info), 0u);
  EXPECT_EQ(info.words[2], 2u);
  EXPECT_EQ(info.words[3], 2u);
  EXPECT_EQ(info.words[4], 8u);
  EXPECT_EQ(info.words[6], 1u);

  // Channel 6 is board 1's second channel; channel 10 its board-level channel.
  ASSERT_EQ(KLFlushEvents(6), 0u);
  auto events = requestsWithCode(second, IOCTL_KLDSP_L_EVENT);
  ASSERT_EQ(events.size(), 1u);
  // The driver gets a zero-based number within the board: channel 6 is 6 - 4 - 1 = 1.
  EXPECT_EQ(u16At(events[0].input, 0), 1);
  EXPECT_EQ(u16At(events[0].input, 2), KLDSP_EVENT_FLUSH);
  ASSERT_EQ(KLMVIPSwitch(10, 5, 2), 0u);
  auto sets = requestsWithCode(second, IOCTL_KLDSP_L_SET);
  ASSERT_EQ(sets.size(), 1u);
  // The board-level channel goes out as the word just after the board's voice channels 0 to 3.
  EXPECT_EQ(u16At(sets[0].input, 0), 4);
  EXPECT_EQ(u16At(sets[0].input, 2), KLSET_MVIPSWITCH);
  EXPECT_EQ(u16At(sets[0].input, 4), 5);
  EXPECT_TRUE(requestsWithCode(first, IOCTL_KLDSP_L_SET).empty());

  // The highest valid number is 10, the second board-level channel, so 11 is the first one
  // refused.
  EXPECT_EQ(KLFlushEvents(11), KL_RET_INVALID_CHANNEL);
  EXPECT_EQ(GetLastError(), KL_RET_INVALID_CHANNEL);
}

TEST_F(StartupTest, PciSlotGapNumbersWithoutAGap) {
  runService("ZRPCI");
  addPciBoard(0, {4});
  // Slot 1 stays empty. The app's board array is indexed by slot, so this board is boards[2], yet
  // its channels continue straight after the first board's 4 and start at 5.
  FakeDevice& third = addPciBoard(2, {8});
  ASSERT_TRUE(start());
  EXPECT_EQ(app().voiceChannels, 12);
  EXPECT_EQ(app().boardCount, 2);
  EXPECT_EQ(app().boards[2].firstChannel, 5);
  // There are 12 voice channels, so the board-level numbers are 13 for slot 0 and 14 for slot 2.
  EXPECT_EQ(app().boards[2].boardChannel, 14);
  ASSERT_EQ(KLMVIPSwitch(14, 1, 1), 0u);
  auto sets = requestsWithCode(third, IOCTL_KLDSP_L_SET);
  ASSERT_EQ(sets.size(), 1u);
  // This board has 8 voice channels, words 0 to 7, so its board-level channel is sent as 8.
  EXPECT_EQ(u16At(sets[0].input, 0), 8);
  KL_BOARD_INFO info{};
  ASSERT_EQ(KLGetBoardInfo(1, &info), 0u);
  EXPECT_EQ(info.words[6], 5u) << "board index 1 is the board in slot 2";
  EXPECT_EQ(info.words[7], 8u);
}

TEST_F(StartupTest, NoPciDeviceFailsTheLoad) {
  // The service runs but no board device exists. That fails the load and shows one message box,
  // whereas a missing service lets the load succeed.
  runService("ZRPCI");
  EXPECT_FALSE(start());
  EXPECT_EQ(messageBoxes(), 1) << "No PCI Board is Found";
}

TEST_F(StartupTest, IsaSerialByteGivesTheChannelCount) {
  runService("KLDSP");
  // The first byte holds the count as hexadecimal digits: 0x10 means 10 channels, not 16.
  FakeDevice& isa = addIsaSystem({{0x10, 'A', 10}, {0x04, 'B', 4}});
  ASSERT_TRUE(start());
  EXPECT_EQ(app().busType, kBusIsa);
  EXPECT_EQ(isa.openCount(), 2u);
  EXPECT_EQ(app().voiceChannels, 14);
  EXPECT_EQ(app().boardCount, 2);
  EXPECT_EQ(app().boards[0].channelCount, 10);
  EXPECT_EQ(app().boards[1].channelCount, 4);
  // Channel numbers start at 1, so the board after one with 10 channels begins at 11.
  EXPECT_EQ(app().boards[1].firstChannel, 11);
  EXPECT_EQ(app().boards[1].serialByte3, 'B');
  // Every voice channel starts with an empty event queue; the word is the global number - 1.
  auto flushes = requestsWithCode(isa, IOCTL_KLDSP_L_EVENT);
  // One flush for each of the 10 + 4 voice channels, and none for the board-level channels.
  ASSERT_EQ(flushes.size(), 14u);
  for (size_t i = 0; i < flushes.size(); ++i) EXPECT_EQ(u16At(flushes[i].input, 0), i);
  EXPECT_TRUE(requestsWithCode(isa, IOCTL_KLDSP_L_SET).empty()) << "auto-MVIP is off";
}

TEST_F(StartupTest, IsaAliasesFrom257AboveOneHundredTwentyEight) {
  runService("KLDSP");
  // Ten boards of 12 give 120 voice channels, and the ten board-level channels take 121 to 130.
  // The total passes 128 although the voice channels alone do not.
  addIsaSystem(std::vector<IsaBoard>(10, IsaBoard{0x12, 'A', 12}));
  ASSERT_TRUE(start());
  EXPECT_EQ(app().voiceChannels, 120);
  EXPECT_EQ(app().boardCount, 10);
  int c = 257;
  // The check rewrites the number through the pointer. Aliases from 257 map onto the board-level
  // channels: 257 becomes 121 and 266 becomes 130, a shift of 136.
  EXPECT_EQ(app().validateChannelForAudio(&c), 1);
  EXPECT_EQ(c, 121);
  c = 266;
  EXPECT_EQ(app().validateChannelForAudio(&c), 1);
  EXPECT_EQ(c, 130);
  // 131 is one past the last board-level channel and is not an alias, so it is refused.
  c = 131;
  EXPECT_EQ(app().validateChannelForAudio(&c), 0);
  EXPECT_EQ(app().channelWord(130), 129);
}

TEST_F(StartupTest, IsaSystemThatDoesNotAnswerLoadsWithoutChannels) {
  runService("KLDSP");
  // The device can be opened but fails each request, so start-up learns of no boards.
  devices_.push_back(std::make_unique<FakeDevice>("KLDSP", [](const DeviceRequest&) {
    return DeviceReply{KL_RET_NOT_STARTED, {}, false};
  }));
  ASSERT_TRUE(start());
  EXPECT_EQ(app().busType, kBusIsa);
  EXPECT_EQ(app().voiceChannels, 0);
  EXPECT_EQ(app().boardCount, 0);
  // A bus was found, so the error is about the channel, not KL_RET_NOT_STARTED as when no service
  // runs.
  EXPECT_EQ(KLFlushEvents(1), KL_RET_INVALID_CHANNEL);
}

TEST_F(StartupTest, IsaDeviceMissingFailsTheLoad) {
  // No device is created here. Unlike the system above that opens but does not answer, this one
  // fails the load.
  runService("KLDSP");
  EXPECT_FALSE(start());
}

TEST_F(StartupTest, IsaAutoMvipSwitchesTheAmpersandBoards) {
  runService("KLDSP");
  setServiceDword("KLDSP", "ZRK32AutoMVIP", 2);
  // The second board alone has the kind '&', so the switch requests are expected for its three
  // channels and none for the first board's two.
  FakeDevice& isa = addIsaSystem({{0x02, 'A', 2}, {0x03, '&', 3}});
  ASSERT_TRUE(start());
  EXPECT_TRUE(app().autoMvip);
  auto sets = requestsWithCode(isa, IOCTL_KLDSP_L_SET);
  ASSERT_EQ(sets.size(), 3u);
  for (size_t i = 0; i < sets.size(); ++i) {
    const int k = 3 + static_cast<int>(i);  // the second board's channels 3 to 5
    // For i = 0, k is 3, and both the channel word and the slot must be 2; the last request, for
    // channel 5, carries 4 in both.
    EXPECT_EQ(u16At(sets[i].input, 0), k - 1);
    EXPECT_EQ(u16At(sets[i].input, 2), KLSET_MVIPSWITCH);
    EXPECT_EQ(u16At(sets[i].input, 4), k - 1) << "slot k - 1";
    EXPECT_EQ(sets[i].input.at(6), 2) << "mode 2";
  }
}

// One registry value with its data, and the three switch states expected after start-up.
struct SwitchCase {
  const char* value;
  uint32_t data;
  bool error, fatal, information;
};

class LogSwitchTest : public StartupTest, public testing::WithParamInterface<SwitchCase> {};

TEST_P(LogSwitchTest, SwitchOnlyForExactlyOne) {
  const SwitchCase& c = GetParam();
  runService("ZRPCI");
  addPciBoard(0, {});
  // The value has to be in the registry before start() for start-up to pick it up.
  setServiceDword("ZRPCI", c.value, c.data);
  ASSERT_TRUE(start());
  EXPECT_EQ(app().errorSwitch, c.error);
  EXPECT_EQ(app().fatalErrorSwitch, c.fatal);
  EXPECT_EQ(app().informationSwitch, c.information);
  // The app's flag must also have reached the logger, which keeps its own copy of the switches.
  EXPECT_EQ(kldsp::logSwitches().error, c.error);
}

// The data 2 and 0xFFFFFFFF must leave the switches off, so a plain test for nonzero would fail
// here. The cases with 1 also show that each value turns on its own switch and no other.
INSTANTIATE_TEST_SUITE_P(RegistryValues, LogSwitchTest,
                         testing::Values(SwitchCase{"EventLogError", 2, false, false, false},
                                         SwitchCase{"EventLogError", 1, true, false, false},
                                         SwitchCase{"EventLogFatalError", 1, false, true, false},
                                         SwitchCase{"EventLogInformation", 1, false, false, true},
                                         SwitchCase{"EventLogInformation", 0xFFFFFFFF, false, false, false}));

TEST_F(StartupTest, LogFileNamesFromTheRegistry) {
  runService("ZRPCI");
  addPciBoard(0, {});
  setServiceString("ZRPCI", "EventLogFileName", "params.log");
  ASSERT_TRUE(start());
  EXPECT_EQ(app().logFileName, "ZRDLL.log") << "ErrorLogFileName missing keeps the default";
  EXPECT_EQ(app().paramLogFileName, "params.log");
  // Ends the first run so that the same app object can start again with the changed registry
  // values.
  app().ExitInstance();

  const std::string custom = (dir_ / "api.errors.log").string();
  setServiceString("ZRPCI", "ErrorLogFileName", custom);
  setServiceDword("ZRPCI", "EventLogError", 1);
  ASSERT_TRUE(start());
  EXPECT_EQ(kldsp::logFileName(), custom);
  // Provokes an error line: one board of 4 voice channels plus its board-level channel makes 5 the
  // highest number, which is the limit named in the text looked for below.
  EXPECT_EQ(KLFlushEvents(77), KL_RET_INVALID_CHANNEL);
  std::ifstream in(custom);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("ERROR  -validateChannel()Channel Number is more than 5"), std::string::npos) << text.str();
}

// The test against the running ZRPCI driver host (simulated boards) belongs
// beside these, once that driver runs: same assertions, real devices.

}  // namespace
}  // namespace kltest
