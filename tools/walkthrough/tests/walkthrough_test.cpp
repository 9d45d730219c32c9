// The run command's walk-through on a freshly installed machine: the ZRPCI
// service started on the default world, or the KLDSP service on a world of
// ISA boards, the board API library loaded against it, and every channel of
// every board answering; the call follows the tone plan's clearing, the join
// is made, refused by boards that cannot switch, or skipped when the library
// cannot bind; with both drivers running, the devices of both.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <kl/root.h>
#include <kl/test_wait.h>
#include <tool_runner.h>
#include "kl/test_env.h"
#include "kldsp/kldsp.h"
#include "win32/windows.h"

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
std::string SourceFile(const std::string& path) {
  std::ifstream in(kl::testing::sourceDir() + "/" + path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The world installed and its drivers started; stopped at the end.
class WalkWorld : public ::testing::Test {
 protected:
  void Start(const std::string& world, const std::vector<std::string>& services) {
    UseWorld(world);
    ASSERT_EQ(kl::test::runInstall(), 0);
    for (const std::string& s : services) {
      auto started = runTool("klsc", {"start", s});
      ASSERT_EQ(started.exitCode, 0) << started.out << started.err;
      services_.push_back(s);
    }
  }
  void TearDown() override {
    for (auto s = services_.rbegin(); s != services_.rend(); ++s) runTool("klsc", {"stop", *s});
  }
  std::vector<std::string> services_;
};

using Walkthrough = WalkWorld;

TEST_F(Walkthrough, InstalledDriverAnswersTheWalkThrough) {
  ASSERT_EQ(kl::test::runInstall(), 0);
  auto started = runTool("klsc", {"start", "ZRPCI"});
  ASSERT_EQ(started.exitCode, 0) << started.out << started.err;
  services_.push_back("ZRPCI");

  auto walk = runTool("klwalk", {"--call", "--join"});
  ASSERT_EQ(walk.exitCode, 0) << walk.out << walk.err;
  // The board, then a call from channel 1 to the trunk on channel 2: it rings
  // there, is answered, and channel 1's hang-up drops channel 2's loop; then
  // the two channels joined carry a tone from one line to the other until
  // they are split.
  ExpectInOrder(
      walk.out,
      {"The board API library loaded and found the running driver, ZRPCI.", "driver version         0x202",
       "(8 voice channels)", "channel 1              trunk", "channel 8              station",
       "call from channel 1 to 5551002", "channel 2: EVT_RINGS", "channel 1: EVT_ONHOOK", "channel 2: EVT_LOOP_DROP",
       "call ended.", "join channel 1 (board 0, line trunk1) and channel 2 (board 0, line trunk2)",
       "into trunk1: trunk2 hears -", "split: trunk2 hears silence", "1 board(s) answered; the join was made."});
  EXPECT_NE(walk.out.find("channel 1: EVT_DIALED"), std::string::npos) << walk.out;
}

// The same walk on the shipped ISA world: the one KLDSP device, each of its
// boards with its channels and their line types, the call between two trunk
// lines of the first board, and a join of a channel of board 0 to one of
// board 1 that carries a tone.
TEST_F(Walkthrough, TheIsaDriverAnswersTheWalkThroughForEachBoard) {
  Start(SourceFile("sim/world/isa-world.conf"), {"KLDSP"});
  auto walk = runTool("klwalk", {"--call", "--join"});
  ASSERT_EQ(walk.exitCode, 0) << walk.out << walk.err;
  ExpectInOrder(walk.out, {"The board API library loaded and found the running driver, KLDSP.",
                           "ISA device \\\\.\\KLDSP: 4 board(s), 40 voice channels",
                           "driver version         0x503",
                           "board 0 of",
                           "(8 voice channels)",
                           "channel 1              trunk",
                           "board 1 of",
                           "channel 9              trunk",
                           "board 2 of",
                           "channel 17             station",
                           "board 3 of",
                           "(16 voice channels)",
                           "channel 40             PT",
                           "call from channel 1 to 5551002",
                           "channel 2: EVT_RINGS",
                           "channel 1: EVT_ONHOOK",
                           "channel 2: EVT_LOOP_DROP",
                           "call ended.",
                           "join channel 1 (board 0, line trunk1) and channel 9 (board 1, line trunk4)",
                           "into trunk1: trunk4 hears -",
                           "split: trunk4 hears silence",
                           "4 board(s) answered; the join was made."});
  EXPECT_NE(walk.out.find("channel 1: EVT_DIALED"), std::string::npos) << walk.out;
}

// Where the tone plan clears a call with its clearing tone instead of a
// break of the loop, the walk waits for that.
TEST_F(Walkthrough, TheCallFollowsATonePlanThatClearsWithATone) {
  Start(SourceFile("sim/world/default-world.conf") + "\n[exchange main]\nplan = europe-425\n", {"ZRPCI"});
  auto walk = runTool("klwalk", {"--call"});
  ASSERT_EQ(walk.exitCode, 0) << walk.out << walk.err;
  ExpectInOrder(walk.out,
                {"call from channel 1 to 5551002", "channel 2: EVT_RINGS", "channel 1: EVT_ONHOOK",
                 "channel 2: line trunk2 cleared: the exchange plays its clearing tone (tone plan europe-425)",
                 "call ended.", "1 board(s) answered."});
}

// A phone-side board's channel is no trunk: the library refuses it a hook
// change (its line type is 1, station), and so the walk does not call from
// it, whatever lines the world wires to it.
TEST_F(Walkthrough, TheCallGoesOnlyBetweenTrunkChannels) {
  Start(
      "[isa-board phones]\nport = 0x300\nchannels = 8\ntype = 41\n"
      "[line t1]\nnumber = 5551001\nboard = phones\nchannel = 0\n"
      "[line t2]\nnumber = 5551002\nboard = phones\nchannel = 1\n",
      {"KLDSP"});
  auto walk = runTool("klwalk", {"--call"});
  EXPECT_EQ(walk.exitCode, 1) << walk.out << walk.err;
  ExpectInOrder(walk.out, {"channel 1              station",
                           "call: channel 1 is a station channel; a call goes between trunk channels (line type 0)"});
  EXPECT_EQ(walk.out.find("EVT_OFFHOOK"), std::string::npos) << walk.out;
}

// ISA boards without switching: the library refuses the join, and the walk
// says that the boards cannot switch, without failing.
TEST_F(Walkthrough, AJoinOfBoardsWithoutSwitchingIsReportedAsRefused) {
  Start(
      "[isa-board a]\nport = 0x300\nchannels = 4\ntype = 34\noption-word-10 = 0x0005\n"
      "[isa-board b]\nport = 0x380\nchannels = 4\ntype = 34\noption-word-10 = 0x0005\n"
      "[line a1]\nnumber = 5551001\nboard = a\nchannel = 0\n"
      "[line a2]\nnumber = 5551002\nboard = a\nchannel = 1\n"
      "[line b1]\nnumber = 5551003\nboard = b\nchannel = 0\n",
      {"KLDSP"});
  auto walk = runTool("klwalk", {"--call", "--join"});
  EXPECT_EQ(walk.exitCode, 0) << walk.out << walk.err;
  ExpectInOrder(walk.out, {"call ended.", "join channel 1 (board 0, line a1) and channel 5 (board 1, line b1)",
                           "KLJoin failed, error 0x", "join refused: board 0 cannot switch",
                           "2 board(s) answered; the join was refused: the boards cannot switch."});
}

// With both drivers running the library refuses to bind, and says why; the
// walk goes through the devices of both, calls on the first, and skips the
// join, which needs the library.
TEST_F(Walkthrough, WithBothDriversRunningEveryBoardDeviceIsWalkedAndTheJoinSkipped) {
  Start(
      "[pci-board p]\nslot = 5\ntype = A\n[isa-board i]\nport = 0x300\nchannels = 4\ntype = 34\n"
      "[line p1]\nnumber = 5551001\nboard = p\nchannel = 0\n"
      "[line p2]\nnumber = 5551002\nboard = p\nchannel = 1\n"
      "[line i1]\nnumber = 5552001\nboard = i\nchannel = 0\n",
      {"ZRPCI", "KLDSP"});
  auto walk = runTool("klwalk", {"--call", "--join"});
  EXPECT_EQ(walk.exitCode, 0) << walk.out << walk.err;
  const std::string refused =
      "The board API library refused to load (error 1114): both driver services, ZRPCI and "
      "KLDSP, run";
  ExpectInOrder(walk.out, {refused.c_str(), "board 0 (\\\\.\\ZRPCI0)", "0x202", "call from channel 1 to 5551002",
                           "call ended.", "ISA device \\\\.\\KLDSP: 1 board(s), 4 voice channels", "0x503",
                           "join skipped", "2 board(s) answered; the join was skipped."});
}

TEST_F(Walkthrough, TheJoinFindsEachLinesBoardByItsSlot) {
  Start(
      "[pci-board late]\nslot = 7\ntype = A\n[pci-board early]\nslot = 5\ntype = A\n"
      "[line a1]\nnumber = 5551001\nboard = late\nchannel = 0\n"
      "[line b1]\nnumber = 5551002\nboard = early\nchannel = 3\n",
      {"ZRPCI"});
  auto walk = runTool("klwalk", {"--join"});
  ASSERT_EQ(walk.exitCode, 0) << walk.out << walk.err;
  ExpectInOrder(walk.out, {"board 0 (\\\\.\\ZRPCI0)", "slot 5", "board 1 (\\\\.\\ZRPCI1)", "slot 7",
                           "join channel 9 (board 1, line a1) and channel 4 (board 0, line b1)", "into a1: b1 hears -",
                           "split: b1 hears silence", "2 board(s) answered; the join was made."});
}

// A newcomer without a running driver is told what to do, on a root of
// its own that nothing was installed in.
TEST_F(Walkthrough, WithoutARunningDriverEachToolSaysWhatToDo) {
  const std::string root = kl::root::dir() + "/fresh";
  ASSERT_TRUE(std::filesystem::create_directories(root));
  const std::string& shared = kl::root::dir();
  setenv("KL_ROOT", root.c_str(), 1);
  struct Restore {
    std::string root;
    ~Restore() { setenv("KL_ROOT", root.c_str(), 1); }
  } restore{shared};
  struct Case {
    const char* tool;
    std::vector<std::string> args;
    const char* says;
  };
  const Case cases[] = {
      {"klsc", {"start", "ZRPCI"}, "run scripts/install to create the driver services ZRPCI and KLDSP"},
      {"klsim", {"list"}, "no simulated world is running: it runs while a driver does"},
      {"klwalk", {}, "No board device answers: is a driver service (ZRPCI or KLDSP) running?"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tool);
    auto r = runTool(c.tool, c.args);
    EXPECT_NE(r.exitCode, 0);
    EXPECT_NE((r.out + r.err).find(c.says), std::string::npos) << r.out << r.err;
  }
  // Installed but not started: the library loads and finds no driver.
  ASSERT_EQ(kl::test::runInstall(), 0);
  auto walk = runTool("klwalk", {});
  EXPECT_NE(walk.out.find("The board API library loaded but found no running driver"), std::string::npos) << walk.out;
}

// The call dials the number the world gives channel 2's line; one that
// fails leaves both lines on hook.
class WalkCall : public WalkWorld {
 protected:
  void SetUp() override {
    Start(
        "[pci-board b]\nslot = 5\ntype = A\n"
        "[line t1]\nnumber = 5557001\nboard = b\nchannel = 0\n"
        "[line t2]\nnumber = 5557002\nboard = b\nchannel = 1\n",
        {"ZRPCI"});
  }
  static void ExpectIdle(const std::string& out) {
    for (const char* l : {"t1", "t2"}) {
      std::string state;
      EXPECT_TRUE(kl::testing::waitUntil([&] {
        return (state = runTool("klsim", {"state", l}).out) == "idle\n";
      })) << l
          << " " << state << out;
    }
  }
};

TEST_F(WalkCall, DialsTheNumberOfTheWorldsLineOnChannelTwo) {
  auto walk = runTool("klwalk", {"--call"});
  ASSERT_EQ(walk.exitCode, 0) << walk.out << walk.err;
  ExpectInOrder(walk.out, {"call from channel 1 to 5557002 (channel 2)", "channel 2: EVT_RINGS",
                           "channel 2: EVT_LOOP_DROP", "call ended.", "1 board(s) answered."});
}

TEST_F(WalkCall, ACallThatFailsPutsBackOnHookWhatItTookOffHook) {
  auto walk = runTool("klwalk", {"--call", "5559999"});
  EXPECT_NE(walk.exitCode, 0) << walk.out;
  // Channel 2 never rang: the walk never took it off hook, and says so.
  ExpectInOrder(walk.out, {"call from channel 1 to 5559999 (channel 2)", "channel 2 did not ring",
                           "call failed: channel 1 put back on hook."});
  // The exchange sees both lines idle again (the first stays in its SIT while off hook).
  ExpectIdle(walk.out);
}

// A program before (the monitor) exited with both channels off hook: the
// walk puts them on hook and waits for the exchange to release their lines
// before it calls.
TEST_F(WalkCall, LinesLeftOffHookGoOnHookBeforeTheCall) {
  HANDLE device = CreateFileA("\\\\.\\ZRPCI0", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(device, INVALID_HANDLE_VALUE);
  for (uint16_t channel : {uint16_t(0), uint16_t(1)}) {
    KLDSP_HOOK_REQUEST request{};
    request.channel = channel;
    request.hookState = 0;
    DWORD got = 0;
    ASSERT_TRUE(
        DeviceIoControl(device, IOCTL_KLDSP_L_HOOK, &request, sizeof request, &request, sizeof request, &got, nullptr));
  }
  CloseHandle(device);
  ASSERT_TRUE(kl::test::waitForWorldState("t2", "dial-tone"));

  auto walk = runTool("klwalk", {"--call"});
  ASSERT_EQ(walk.exitCode, 0) << walk.out << walk.err;
  ExpectInOrder(walk.out,
                {"call from channel 1 to 5557002 (channel 2)", "channel 1 put on hook (its line t1 was in state ",
                 "channel 2 put on hook (its line t2 was in state ", "channel 2: EVT_RINGS", "call ended."});
  ExpectIdle(walk.out);
}

}  // namespace
