// The root's world process as driver hosts meet it: each attaches for its
// boards' lines, both work on the one exchange, a second claim of the same
// lines is refused, a host's leave puts its lines on hook, the world ends
// with its last host, and a malformed world is refused with its line.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "kl/root.h"
#include "kl/test_wait.h"
#include "sim/line/control.h"
#include "sim/line/world_files.h"
#include "sim/line/world_link.h"

namespace kl::sim::line {
namespace {

const char kTwoFamilies[] = R"(
[pci-board p]
type = A
[isa-board i]
port = 0x300
channels = 8
[line p1]
number = 5551001
board = p
channel = 0
[line i1]
number = 5552001
board = i
channel = 0
[phone desk]
board = i
channel = 7
)";

std::string stateOf(const std::string& name) {
  ControlClient world;
  std::string error;
  if (!world.connect(controlSocketPath(), error)) return "";
  auto r = world.request("state " + name);
  return r.ok && !r.lines.empty() ? r.lines[0] : "";
}

bool waitForState(const std::string& name, const std::string& state) {
  return kl::testing::waitUntil([&] { return stateOf(name) == state; });
}

bool waitForEvent(LinePort& port, LineEventKind kind) {
  return kl::testing::waitUntil([&] {
    LineEvent e{};
    while (port.pollEvent(e))
      if (e.kind == kind) return true;
    return false;
  });
}

TEST(WorldProcess, HostsShareOneWorldThatEndsWithTheLast) {
  std::ofstream(kl::root::worldFile()) << kTwoFamilies;
  std::string error;
  auto pci = WorldLink::attach("pci-board", error);
  ASSERT_TRUE(pci) << error;
  const int world = worldPid();
  EXPECT_GT(world, 0);
  EXPECT_NE(world, getpid());
  ASSERT_NE(pci->port("p", 0), nullptr);
  EXPECT_EQ(pci->port("i", 0), nullptr) << "the ISA board's lines are not the PCI host's";
  EXPECT_EQ(pci->document().text, kTwoFamilies);

  auto isa = WorldLink::attach("isa-board", error);
  ASSERT_TRUE(isa) << error;
  EXPECT_EQ(worldPid(), world) << "one world for both";
  ASSERT_NE(isa->port("i", 0), nullptr);
  EXPECT_EQ(isa->port("i", 7)->kind(), PortKind::Station);
  EXPECT_EQ(isa->port("p", 0), nullptr);
  EXPECT_FALSE(WorldLink::attach("pci-board", error));
  EXPECT_NE(error.find("the lines of p are driven by the driver host of pid"), std::string::npos) << error;
  EXPECT_FALSE(WorldLink::attach("gadget", error));

  // A call from the PCI host's line rings the ISA host's.
  LinePort& p1 = *pci->port("p", 0);
  LinePort& i1 = *isa->port("i", 0);
  p1.setOffHook(true);
  ASSERT_TRUE(waitForState("p1", "dial-tone")) << stateOf("p1");
  ControlClient control;
  ASSERT_TRUE(control.connect(controlSocketPath(), error)) << error;
  ASSERT_TRUE(control.request("ring i1 5557777").ok);
  EXPECT_TRUE(waitForEvent(i1, LineEventKind::RingOn));

  // The PCI host leaves with its line off hook: the exchange releases the
  // line and the ISA host's lines work on.
  pci.reset();
  EXPECT_EQ(worldPid(), world);
  EXPECT_TRUE(waitForState("p1", "idle")) << stateOf("p1");
  i1.setOffHook(true);
  EXPECT_TRUE(waitForState("i1", "answered")) << stateOf("i1");
  i1.setOffHook(false);
  control.close();

  isa.reset();
  EXPECT_EQ(worldPid(), 0) << "the last host's leave waits for the world's end";
  EXPECT_TRUE(controlSockets().empty());
  std::remove(kl::root::worldFile().c_str());
}

TEST(WorldProcess, AMalformedWorldIsRefusedWithItsLine) {
  std::ofstream(kl::root::worldFile()) << "[pci-board p]\n[line l]\nnumber = 1\nboard = p\nchannel = 9\n";
  std::string error;
  EXPECT_FALSE(WorldLink::attach("pci-board", error));
  EXPECT_NE(error.find("world.conf:2: board p has no channel 9"), std::string::npos) << error;
  EXPECT_TRUE(kl::testing::waitUntil([] { return worldPid() == 0; }));
  std::remove(kl::root::worldFile().c_str());
}

}  // namespace
}  // namespace kl::sim::line
