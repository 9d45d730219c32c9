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

  auto walk = runTool("klwalk", {});
  runTool("klsc", {"stop", "ZRPCI"});
  ASSERT_EQ(walk.exitCode, 0) << walk.out << walk.err;
  for (const char* line : {"The board API library loaded", "driver version         0x202", "(8 voice channels)",
                           "channel 8", "1 board(s) answered."})
    EXPECT_NE(walk.out.find(line), std::string::npos) << line << "\n" << walk.out;
}

TEST(Walkthrough, WithoutARunningDriverSaysSo) {
  auto walk = runTool("klwalk", {});
  EXPECT_NE(walk.exitCode, 0);
  EXPECT_NE(walk.out.find("No board device answers"), std::string::npos) << walk.out;
}

}  // namespace
