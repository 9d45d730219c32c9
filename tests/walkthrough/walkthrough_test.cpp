// The run command's walk-through on a freshly installed machine: the ZRPCI
// service started on the default world, the board API library loaded against
// it, and every channel of the board answering.
#include <gtest/gtest.h>

#include <tool_runner.h>

namespace {

using kl::test::runTool;

TEST(Walkthrough, InstalledDriverAnswersTheWalkThrough) {
  ASSERT_EQ(kl::test::runInstall(), 0);
  auto started = runTool("klsc", {"start", "ZRPCI"});
  ASSERT_EQ(started.exitCode, 0) << started.out << started.err;

  auto walk = runTool("klwalk", {"--call"});
  runTool("klsc", {"stop", "ZRPCI"});
  ASSERT_EQ(walk.exitCode, 0) << walk.out << walk.err;
  // The board, then a call from channel 1 to the trunk on channel 2: it rings
  // there, is answered, and channel 1's hang-up drops channel 2's loop.
  size_t at = 0;
  for (const char* line : {"The board API library loaded", "driver version         0x202", "(8 voice channels)",
                           "channel 8", "call from channel 1 to 5551002", "channel 2: EVT_RINGS",
                           "channel 1: EVT_ONHOOK", "channel 2: EVT_LOOP_DROP", "call ended.", "1 board(s) answered."}) {
    size_t found = walk.out.find(line, at);
    ASSERT_NE(found, std::string::npos) << line << "\n" << walk.out;
    at = found;
  }
  EXPECT_NE(walk.out.find("channel 1: EVT_DIALED"), std::string::npos) << walk.out;
}

TEST(Walkthrough, WithoutARunningDriverSaysSo) {
  auto walk = runTool("klwalk", {});
  EXPECT_NE(walk.exitCode, 0);
  EXPECT_NE(walk.out.find("No board device answers"), std::string::npos) << walk.out;
}

}  // namespace
