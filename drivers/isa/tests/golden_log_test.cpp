// The commands each DSP of each board took for the system start and for a
// round of switching (the switch started, a join, a conference group, the
// switch stopped), against the checked-in logs (KL_UPDATE_GOLDEN=1 rewrites
// them): a world of boards of types 41 and 72, and one 16-channel board.
#include "isa_driver.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

#include <klcore/kl_misc.h>
#include <klcore/kl_schedul.h>
#include <kldsp/kldsp.h>
#include "kl/test_env.h"

namespace isa_testing {
namespace {

struct GoldenWorld {
  const char* name;
  std::vector<BoardSpec> boards;
  USHORT joinA, joinB;               // switch numbers joined
  std::vector<USHORT> groupMembers;  // entered talking and listening
};
void PrintTo(const GoldenWorld& w, std::ostream* os) { *os << w.name; }

class GoldenLog : public IsaDriver, public ::testing::WithParamInterface<GoldenWorld> {
 protected:
  // Board b's commands since the last call, DSP by DSP in the order taken.
  std::string Log(size_t b) {
    EXPECT_TRUE(CommandsTaken());
    auto commands = board(b).log().commands();
    board(b).log().clear();
    std::stable_sort(commands.begin(), commands.end(),
                     [](const sb::CommandRecord& x, const sb::CommandRecord& y) { return x.onBoard < y.onBoard; });
    std::ostringstream out;
    for (const auto& c : commands) {
      if (c.stage != sb::Stage::Firmware) continue;
      char line[64];
      std::snprintf(line, sizeof line, "board%zu dsp%u %04X %u %u %u", b, c.onBoard, c.words[0], c.words[1], c.words[3],
                    c.words[4]);
      out << line;
      if (!c.table.empty()) {
        out << " :";
        for (uint16_t w : c.table) out << ' ' << w;
      }
      out << '\n';
    }
    return out.str();
  }
  std::string Logs(const char* title) {
    std::string text = std::string("== ") + title + "\n";
    for (size_t b = 0; b < bus_->isaBoardCount(); ++b) text += Log(b);
    return text;
  }
};

TEST_P(GoldenLog, StartUpAndSwitchingCommands) {
  const GoldenWorld& w = GetParam();
  SetUpWorld(World(w.boards));
  isa_parameters::Parameters().Boards(0, 0, BoardSlots(w.boards.size()), WriteFirmware(sb::buildCoff(TestFirmware())));
  ASSERT_EQ(Load(), STATUS_SUCCESS);
  KlCloseThread(&ctx()->core.schedThread);  // no pass sends anything between the steps
  std::string log = Logs("system start");

  ASSERT_EQ(Control(IOCTL_KLDSP_L_START_MUX, std::vector<uint8_t>(1, 0)), STATUS_SUCCESS);
  log += Logs("switch started");
  ASSERT_EQ(Control(IOCTL_KLDSP_L_JOIN, KLDSP_JOIN_REQUEST{w.joinA, w.joinB}), STATUS_SUCCESS);
  log += Logs("join");
  KLDSP_MUX_REQUEST group{};
  group.action = KLDSP_MUX_OPEN;
  ASSERT_EQ(Control(IOCTL_KLDSP_L_MUX, group, &group), STATUS_SUCCESS);
  for (USHORT member : w.groupMembers) {
    KLDSP_MUX_REQUEST enter{};
    enter.action = KLDSP_MUX_ENTER;
    enter.group = group.group;
    enter.operand1 = member;
    enter.operand2 = 3;
    ASSERT_EQ(Control(IOCTL_KLDSP_L_MUX, enter), STATUS_SUCCESS) << member;
  }
  log += Logs("group");
  ASSERT_EQ(Control(IOCTL_KLDSP_L_STOP_MUX, std::vector<uint8_t>{}), STATUS_SUCCESS);
  log += Logs("switch stopped");

  const std::string path = kl::testing::sourceDir() + "/drivers/isa/tests/golden/" + w.name + ".log";
  if (const char* update = std::getenv("KL_UPDATE_GOLDEN"); update && *update == '1') std::ofstream(path) << log;
  std::ifstream file(path);
  ASSERT_TRUE(file.good()) << path;
  std::stringstream golden;
  golden << file.rdbuf();
  EXPECT_EQ(log, golden.str());
}

INSTANTIATE_TEST_SUITE_P(
    Worlds, GoldenLog,
    ::testing::Values(
        // Channel 2 of the 8-channel board joined to channel 12 of the
        // 16-channel one; a group over both boards and both DSP pairs.
        GoldenWorld{"types_41_72",
                    {{8, 41, "option-word-10 = 0x0002\n"}, {16, 72, "option-word-10 = 0x0002\n"}},
                    2,
                    20,
                    {1, 9, 21}},
        // One 16-channel board: a join across its DSP pairs, a group on
        // three of its DSPs.
        GoldenWorld{"sixteen_channels", {{16, 72, "option-word-10 = 0x0002\n"}}, 1, 13, {0, 5, 14}}),
    [](const ::testing::TestParamInfo<GoldenWorld>& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace isa_testing
