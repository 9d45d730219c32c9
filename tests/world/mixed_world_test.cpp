// One simulated world for both drivers: the ZRPCI and KLDSP services on a
// world of a PCI board and an ISA board, each driven through its device.
// A PCI channel calls an ISA line, whose channel rings and answers, and
// digits pass both ways; klsim shows one world; stopping or killing one
// driver leaves the other's lines working, and the world ends with the last
// (a driver that stops waits for that end; the world ends by itself when
// its last driver dies).
#include <signal.h>

#include <algorithm>
#include <fstream>
#include <string>

#include <kl/root.h>
#include <kl/service_state.h>
#include <tool_runner.h>

#include "channel_device.h"
#include "install_script.h"
#include "sim/line/world_files.h"

namespace {

using zrpci_testing::ChannelDevice;

const char kMixedWorld[] = R"(
[pci-board pciboard]
slot = 5
type = A
serial = 100005

[isa-board isaboard]
port = 0x300
channels = 8
type = 40
option-word-10 = 0x0007
serial = 200768

[line pci1]
number = 5551001
board = pciboard
channel = 0

[line pci2]
number = 5551002
board = pciboard
channel = 1

[line isa1]
number = 5552001
board = isaboard
channel = 0

[line isa2]
number = 5552002
board = isaboard
channel = 1
)";

// The channels of the test: the first of each board.
constexpr USHORT kChannel = 0;

class MixedWorld : public ::testing::Test {
 protected:
  void SetUp() override {
    std::ofstream(kl::root::worldFile()) << kMixedWorld;
    ASSERT_EQ(zrpci_testing::RunInstall(), 0);
    for (const char* service : {"ZRPCI", "KLDSP"}) Start(service);
  }
  void TearDown() override {
    pci_.Close();
    isa_.Close();
    for (const char* service : {"ZRPCI", "KLDSP"}) kl::test::runTool("klsc", {"stop", service});
  }

  void Start(const std::string& service) {
    auto started = kl::test::runTool("klsc", {"start", service});
    ASSERT_EQ(started.exitCode, 0) << started.out << started.err;
    ChannelDevice& d = service == "ZRPCI" ? pci_ : isa_;
    ASSERT_TRUE(d.OpenDevice(service == "ZRPCI" ? "ZRPCI0" : "KLDSP")) << GetLastError();
  }

  // The channel's ring events come from its first ring on.
  static void ReportRings(ChannelDevice& d, USHORT channel) {
    KLDSP_SET_EVENTS_REQUEST r{};
    r.channel = channel;
    r.eventMask = KLDSP_EVMASK_RINGS;
    r.numRings = 1;
    ASSERT_EQ(d.Call(IOCTL_KLDSP_L_SET_EVENTS, r), 0u);
  }

  // `caller` dials `number` and `callee` answers its ring.
  static void Call(ChannelDevice& caller, ChannelDevice& callee, const std::string& number,
                   const std::string& calleeLine) {
    ReportRings(callee, kChannel);
    ASSERT_EQ(caller.Hook(kChannel, 0), 0u);
    ASSERT_TRUE(caller.WaitFor(kChannel, EVT_IO_COMPLETED, 20, EVT_OFFHOOK)) << caller.SeenCodes();
    ASSERT_EQ(caller.Dial(kChannel, number), 0u);
    ASSERT_TRUE(caller.WaitFor(kChannel, EVT_DIALED)) << caller.SeenCodes();
    ASSERT_TRUE(kl::test::waitForWorldState(calleeLine, "ringing")) << kl::test::worldState(calleeLine);
    ASSERT_TRUE(callee.WaitFor(kChannel, EVT_RINGS)) << "the called channel rings: " << callee.SeenCodes();
    ASSERT_EQ(callee.Hook(kChannel, 0), 0u);
    ASSERT_TRUE(callee.WaitFor(kChannel, EVT_IO_COMPLETED, 20, EVT_OFFHOOK)) << callee.SeenCodes();
    ASSERT_TRUE(kl::test::waitForWorldState(calleeLine, "answered")) << kl::test::worldState(calleeLine);
  }

  // What `from` dials reaches `to` over the call, as the digits `to` detects.
  static void DigitsPass(ChannelDevice& from, ChannelDevice& to, const std::string& digits) {
    to.Events(kChannel);
    to.seen_.clear();
    ASSERT_EQ(from.Dial(kChannel, digits), 0u);
    ASSERT_TRUE(to.WaitFor(kChannel, EVT_DIGIT, 20, UCHAR(digits.back()))) << to.SeenCodes();
    std::string heard;
    for (const auto& e : to.seen_)
      if (e.code == EVT_DIGIT) heard += char(e.value);
    EXPECT_EQ(heard, digits);
  }

  static bool Gone(int pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string pidText, name, state;
    return !(stat >> pidText >> name >> state) || state == "Z";
  }

  ChannelDevice pci_, isa_;
};

TEST_F(MixedWorld, APciChannelCallsAnIsaLineAndTheyHearEachOther) {
  Call(pci_, isa_, "5552001", "isa1");
  DigitsPass(pci_, isa_, "159");
  DigitsPass(isa_, pci_, "2468");
  EXPECT_EQ(kl::test::worldState("pci1"), "calling");

  // One world: one control socket, every board's lines in its list.
  auto list = kl::test::runTool("klsim", {"list"});
  ASSERT_EQ(list.exitCode, 0) << list.err;
  EXPECT_EQ(list.out,
            "line pci1 5551001 calling pciboard 0\n"
            "line pci2 5551002 idle pciboard 1\n"
            "line isa1 5552001 answered isaboard 0\n"
            "line isa2 5552002 idle isaboard 1\n");
  auto calls = kl::test::runTool("klsim", {"calls"});
  EXPECT_EQ(calls.out.rfind("call 1 pci1 isa1 connected ", 0), 0u) << calls.out;
}

TEST_F(MixedWorld, AnIsaChannelCallsAPciLine) {
  Call(isa_, pci_, "5551001", "pci1");
  DigitsPass(isa_, pci_, "37");
  DigitsPass(pci_, isa_, "#0");
}

TEST_F(MixedWorld, OneDriverStoppedOrKilledLeavesTheOthersLinesWorking) {
  const int world = kl::sim::line::worldPid();
  ASSERT_GT(world, 0);

  // The PCI driver stops in the middle of a call: its line goes on hook,
  // the ISA line hears the call cleared and calls again.
  Call(isa_, pci_, "5551001", "pci1");
  pci_.Close();
  ASSERT_EQ(kl::test::runTool("klsc", {"stop", "ZRPCI"}).exitCode, 0);
  EXPECT_TRUE(kl::test::waitForWorldState("pci1", "idle")) << kl::test::worldState("pci1");
  ASSERT_EQ(isa_.Hook(kChannel, 1), 0u);
  ASSERT_TRUE(isa_.WaitFor(kChannel, EVT_IO_COMPLETED, 20, EVT_ONHOOK)) << isa_.SeenCodes();
  ASSERT_TRUE(kl::test::waitForWorldState("isa1", "idle")) << kl::test::worldState("isa1");
  EXPECT_EQ(kl::sim::line::worldPid(), world) << "the world runs on for KLDSP";
  ReportRings(isa_, 1);
  ASSERT_EQ(kl::test::runTool("klsim", {"ring", "isa2", "5557777"}).exitCode, 0);
  EXPECT_TRUE(isa_.WaitFor(1, EVT_RINGS)) << isa_.SeenCodes();
  ASSERT_EQ(isa_.Hook(1, 0), 0u);
  EXPECT_TRUE(kl::test::waitForWorldState("isa2", "answered")) << kl::test::worldState("isa2");
  ASSERT_EQ(isa_.Hook(1, 1), 0u);

  // Started again, the PCI driver drives its lines in the same world; then
  // the ISA driver's host dies and the PCI lines go on working.
  Start("ZRPCI");
  if (HasFatalFailure()) return;
  const int isaHost = kl::svc::livePid("KLDSP");
  ASSERT_GT(isaHost, 0);
  ASSERT_EQ(kill(isaHost, SIGKILL), 0);
  ASSERT_TRUE(kl::testing::waitUntil([&] { return Gone(isaHost); }));
  isa_.Close();
  ReportRings(pci_, 1);
  ASSERT_EQ(kl::test::runTool("klsim", {"ring", "pci2", "5558888"}).exitCode, 0);
  EXPECT_TRUE(pci_.WaitFor(1, EVT_RINGS)) << pci_.SeenCodes();
  EXPECT_EQ(kl::sim::line::worldPid(), world);

  // With the last driver, even one that dies, the world ends.
  pci_.Close();
  const int pciHost = kl::svc::livePid("ZRPCI");
  ASSERT_GT(pciHost, 0);
  ASSERT_EQ(kill(pciHost, SIGKILL), 0);
  EXPECT_TRUE(kl::testing::waitUntil([&] { return Gone(world); }));
  EXPECT_EQ(kl::sim::line::worldPid(), 0);
  const auto none = kl::test::runTool("klsim", {"list"});
  EXPECT_NE(none.exitCode, 0);
  EXPECT_NE(none.err.find("no simulated world is running"), std::string::npos) << none.err;
}

}  // namespace
