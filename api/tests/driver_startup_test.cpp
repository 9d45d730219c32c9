// The library's start-up against the ZRPCI driver running on the simulated
// default world: it finds the board, numbers the channels as the driver
// reports them, and its requests reach the board.
#include <gtest/gtest.h>

#include <tool_runner.h>

#include "board_api_app.h"
#include "internal_exports.h"
#include "kldsp/kldsp.h"
#include "kldspdll/kllink.h"
#include "kldspdll/kltones.h"

namespace {

using kl::test::runTool;

class DriverStartup : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(kl::test::runInstall(), 0);
    auto started = runTool("klsc", {"start", "ZRPCI"});
    ASSERT_EQ(started.exitCode, 0) << started.out << started.err;
  }
  void TearDown() override {
    kldsp::theApp().ExitInstance();
    kldsp::releaseApp();
    runTool("klsc", {"stop", "ZRPCI"});
  }
};

TEST_F(DriverStartup, NumbersTheChannelsAsTheDriverReportsThem) {
  kldsp::CBoardApiApp& app = kldsp::theApp();
  ASSERT_TRUE(app.InitInstance());
  EXPECT_EQ(app.busType, kldsp::kBusPci);
  EXPECT_EQ(app.boardCount, 1);
  EXPECT_EQ(app.voiceChannels, 8) << "a type 'A' board";
  EXPECT_EQ(app.boards[0].firstChannel, 1);
  EXPECT_EQ(app.boards[0].lastChannel, 8);
  EXPECT_EQ(app.boards[0].boardChannel, 9);

  KL_SYSTEM_INFO info{};
  ASSERT_EQ(KLCheckLink(&info), 0u);
  EXPECT_EQ(info.words[4], 8u);

  // Each channel's line type is the driver's answer for that channel.
  for (int channel = 1; channel <= 8; ++channel) {
    uint16_t lineType = 0xFFFF;
    ASSERT_EQ(ZRQL_Query(channel, &lineType), 0u) << channel;
    EXPECT_EQ(app.channelMap[channel].lineType, lineType) << channel;
  }
  EXPECT_EQ(ZRQL_Query(10, nullptr), KL_RET_INVALID_CHANNEL);
}

}  // namespace
