// The assembled world of a driver host: boards on the bus, the lines of the
// root's world process wired to the board channels, its control socket,
// and world errors.
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "sim/board/simulated_world.h"
#include "sim/line/control.h"
#include "sim/line/world_files.h"
#include "sim_fixture.h"

namespace kl::sim::board::testing {
namespace {

// Installs a world and removes it again, checking that both steps cover the bus backend, the
// separate world process and its control socket. The second test feeds in faulty descriptions,
// first directly and then through the world file, and expects an error while no backend is
// installed. Both tests use the same world file path, so each removes the file to keep its text
// from reaching a later install.
TEST(SimulatedWorld, DefaultWorldInstallsAndRemoves) {
  std::remove(kl::root::worldFile().c_str());
  std::string error;
  ASSERT_TRUE(installSimulatedWorld("ZRPCI", &error)) << error;
  SimulatedWorld* w = installedWorld();
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(kl::hal::busBackend(), &w->bus());
  auto found = scanPciBoards();
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].slot, 5u);
  PciBoard& b = w->bus().board(0);
  for (unsigned ch = 0; ch < 8; ++ch) {
    unsigned d, l;
    // d and l have no value until this call fills them, so a failure must end the test here.
    ASSERT_TRUE(b.channelLocation(ch, d, l));
    EXPECT_EQ(b.dsp(d).line(l), w->port("board0", int(ch))) << ch;
    EXPECT_NE(b.dsp(d).line(l), nullptr) << ch;
  }
  const int worldPid = line::worldPid();
  EXPECT_NE(worldPid, 0) << "the world runs in a process of its own";
  EXPECT_NE(worldPid, getpid());
  line::ControlClient control;
  std::string why;
  ASSERT_TRUE(control.connect(line::controlSocketPath(), why)) << why;
  EXPECT_EQ(control.request("list").lines.size(), 8u);
  control.close();
  removeSimulatedWorld();
  EXPECT_EQ(kl::hal::busBackend(), nullptr);
  EXPECT_EQ(installedWorld(), nullptr);
  EXPECT_EQ(line::worldPid(), 0) << "the world ends with its last driver host";
  EXPECT_TRUE(line::controlSockets().empty());
}

TEST(SimulatedWorld, WorldErrors) {
  struct Case {
    const char* text;
    unsigned line;
  } cases[] = {
      {"[pci-board b]\n[gadget g]\n", 2},
      {"[pci-board b]\ntype = 1\n[line l]\nnumber = 100\nboard = b\nchannel = 4\n", 3},
      {"[pci-board b]\n[phone p]\nboard = c\nchannel = 0\n", 2},
  };
  for (const Case& c : cases) {
    try {
      SimulatedWorld w(world::parse(c.text, "w.conf"));
      ADD_FAILURE() << c.text;
    } catch (const world::WorldError& e) {
      EXPECT_EQ(e.line(), c.line) << e.what();
    }
  }
  std::string error;
  {
    // The inner scope closes the stream, so the text is in the file before the install reads it.
    std::ofstream out(kl::root::worldFile());
    out << "[pci-board b]\nbogus = 1\n";
  }
  EXPECT_FALSE(installSimulatedWorld("ZRPCI", &error));
  EXPECT_NE(error.find("bogus"), std::string::npos) << error;
  EXPECT_EQ(kl::hal::busBackend(), nullptr);
  std::remove(kl::root::worldFile().c_str());
}

}  // namespace
}  // namespace kl::sim::board::testing
