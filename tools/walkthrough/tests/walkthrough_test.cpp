// The run command's walk-through on a freshly installed machine: the ZRPCI
// service started on the default world, or the KLDSP service on a world of
// ISA boards, the board API library loaded against it, and every channel of
// every board answering; with both drivers running, the devices of both.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <kl/root.h>
#include <kl/test_wait.h>
#include <tool_runner.h>
#include "kl/test_env.h"

namespace {

using kl::test::runTool;

// The lines must appear in the walk's output in this order.
void ExpectInOrder(const std::string& out, const std::vector<const char*>& lines) {
  size_t at = 0;
  for (const char* line : lines) {
    size_t found = out.find(line, at);
    ASSERT_NE(found, std::string::npos) << line << "\n" << out;
    at = found;
  }
}

void UseWorld(const std::string& text) { std::ofstream(kl::root::worldFile()) << text; }
std::string IsaWorld() {
  std::ifstream in(kl::testing::sourceDir() + "/sim/world/isa-world.conf");
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(Walkthrough, InstalledDriverAnswersTheWalkThrough) {
  ASSERT_EQ(kl::test::runInstall(), 0);
  auto started = runTool("klsc", {"start", "ZRPCI"});
  ASSERT_EQ(started.exitCode, 0) << started.out << started.err;

  auto walk = runTool("klwalk", {"--call", "--join"});
  runTool("klsc", {"stop", "ZRPCI"});
  ASSERT_EQ(walk.exitCode, 0) << walk.out << walk.err;
  // The board, then a call from channel 1 to the trunk on channel 2: it rings
  // there, is answered, and channel 1's hang-up drops channel 2's loop; then
  // the two channels joined carry a tone from one line to the other until
  // they are split.
  ExpectInOrder(walk.out, {"The board API library loaded", "driver version         0x202", "(8 voice channels)",
                           "channel 8", "call from channel 1 to 5551002", "channel 2: EVT_RINGS",
                           "channel 1: EVT_ONHOOK", "channel 2: EVT_LOOP_DROP", "call ended.",
                           "join channel 1 (board 0, line trunk1) and channel 2 (board 0, line trunk2)",
                           "into trunk1: trunk2 hears -", "split: trunk2 hears silence", "1 board(s) answered."});
  EXPECT_NE(walk.out.find("channel 1: EVT_DIALED"), std::string::npos) << walk.out;
}

// The same walk on the ISA world: the one KLDSP device, each of its boards
// (types 41 and 72) with its channels, the call between two of its lines,
// and a join of a channel of board 0 to one of board 1 that carries a tone.
TEST(Walkthrough, TheIsaDriverAnswersTheWalkThroughForEachBoard) {
  UseWorld(IsaWorld());
  ASSERT_EQ(kl::test::runInstall(), 0);
  auto started = runTool("klsc", {"start", "KLDSP"});
  ASSERT_EQ(started.exitCode, 0) << started.out << started.err;
  auto walk = runTool("klwalk", {"--call", "--join"});
  runTool("klsc", {"stop", "KLDSP"});
  ASSERT_EQ(walk.exitCode, 0) << walk.out << walk.err;
  ExpectInOrder(walk.out,
                {"The board API library loaded", "ISA device \\\\.\\KLDSP: 2 board(s), 24 voice channels",
                 "driver version         0x503", "board 0 of", "(8 voice channels)", "channel 8 ", "board 1 of",
                 "(16 voice channels)", "channel 9 ", "channel 24", "call from channel 1 to 5551002",
                 "channel 2: EVT_RINGS", "channel 1: EVT_ONHOOK", "channel 2: EVT_LOOP_DROP", "call ended.",
                 "join channel 1 (board 0, line trunk1) and channel 9 (board 1, line trunk4)",
                 "into trunk1: trunk4 hears -", "split: trunk4 hears silence", "2 board(s) answered."});
  EXPECT_NE(walk.out.find("channel 1: EVT_DIALED"), std::string::npos) << walk.out;
}

// The driver numbers PCI boards in bus order, not in the order the world
// lists them: the join finds each line's channel on the board in its slot.
TEST(Walkthrough, TheJoinFindsEachLinesBoardByItsSlot) {
  UseWorld(
      "[pci-board late]\nslot = 7\ntype = A\n[pci-board early]\nslot = 5\ntype = A\n"
      "[line a1]\nnumber = 5551001\nboard = late\nchannel = 0\n"
      "[line b1]\nnumber = 5551002\nboard = early\nchannel = 3\n");
  ASSERT_EQ(kl::test::runInstall(), 0);
  auto started = runTool("klsc", {"start", "ZRPCI"});
  ASSERT_EQ(started.exitCode, 0) << started.out << started.err;
  auto walk = runTool("klwalk", {"--join"});
  runTool("klsc", {"stop", "ZRPCI"});
  ASSERT_EQ(walk.exitCode, 0) << walk.out << walk.err;
  ExpectInOrder(walk.out, {"board 0 (\\\\.\\ZRPCI0)", "slot 5", "board 1 (\\\\.\\ZRPCI1)", "slot 7",
                           "join channel 9 (board 1, line a1) and channel 4 (board 0, line b1)", "into a1: b1 hears -",
                           "split: b1 hears silence", "2 board(s) answered."});
}

// The call dials the number the world gives channel 2's line; one that
// fails leaves both lines on hook.
class WalkCall : public ::testing::Test {
 protected:
  void SetUp() override {
    UseWorld(
        "[pci-board b]\nslot = 5\ntype = A\n"
        "[line t1]\nnumber = 5557001\nboard = b\nchannel = 0\n"
        "[line t2]\nnumber = 5557002\nboard = b\nchannel = 1\n");
    ASSERT_EQ(kl::test::runInstall(), 0);
    auto started = runTool("klsc", {"start", "ZRPCI"});
    ASSERT_EQ(started.exitCode, 0) << started.out << started.err;
  }
  void TearDown() override { runTool("klsc", {"stop", "ZRPCI"}); }
};

TEST_F(WalkCall, DialsTheNumberOfTheWorldsLineOnChannelTwo) {
  auto walk = runTool("klwalk", {"--call"});
  ASSERT_EQ(walk.exitCode, 0) << walk.out << walk.err;
  ExpectInOrder(walk.out, {"call from channel 1 to 5557002 (channel 2)", "channel 2: EVT_RINGS",
                           "channel 2: EVT_LOOP_DROP", "call ended.", "1 board(s) answered."});
}

TEST_F(WalkCall, ACallThatFailsLeavesBothLinesOnHook) {
  auto walk = runTool("klwalk", {"--call", "5559999"});
  EXPECT_NE(walk.exitCode, 0) << walk.out;
  ExpectInOrder(walk.out, {"call from channel 1 to 5559999 (channel 2)", "channel 2 did not ring",
                           "call failed: both lines put back on hook."});
  // The exchange sees both lines idle again (the first stays in its SIT while off hook).
  for (const char* l : {"t1", "t2"}) {
    std::string state;
    EXPECT_TRUE(kl::testing::waitUntil([&] {
      return (state = runTool("klsim", {"state", l}).out) == "idle\n";
    })) << l
        << " " << state << walk.out;
  }
}

// With both drivers running the library refuses to bind, and the walk goes
// through the devices of both.
TEST(Walkthrough, WithBothDriversRunningEveryBoardDeviceIsWalked) {
  UseWorld("[pci-board p]\nslot = 5\ntype = A\n[isa-board i]\nport = 0x300\nchannels = 4\ntype = 40\n");
  ASSERT_EQ(kl::test::runInstall(), 0);
  ASSERT_EQ(runTool("klsc", {"start", "ZRPCI"}).exitCode, 0);
  ASSERT_EQ(runTool("klsc", {"start", "KLDSP"}).exitCode, 0);
  auto walk = runTool("klwalk", {});
  runTool("klsc", {"stop", "KLDSP"});
  runTool("klsc", {"stop", "ZRPCI"});
  EXPECT_EQ(walk.exitCode, 0) << walk.out << walk.err;
  ExpectInOrder(walk.out, {"The board API library refused to load", "board 0 (\\\\.\\ZRPCI0)", "0x202",
                           "ISA device \\\\.\\KLDSP: 1 board(s), 4 voice channels", "0x503", "2 board(s) answered."});
}

TEST(Walkthrough, WithoutARunningDriverSaysSo) {
  auto walk = runTool("klwalk", {});
  EXPECT_NE(walk.exitCode, 0);
  EXPECT_NE(walk.out.find("No board device answers"), std::string::npos) << walk.out;
}

}  // namespace
