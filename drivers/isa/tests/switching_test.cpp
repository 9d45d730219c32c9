// Switching on a loaded ISA driver over simulated boards of 8 channels
// (type 41) and 16 channels (type 72): switch numbers mapped to boards,
// DSPs and DSP pairs, the switch commands of joins and of the switch's stop
// as each DSP took them, conference groups read and written slot by slot,
// and the routes of the SET request by board type.
#include "isa_driver.h"

#include <algorithm>
#include <array>
#include <tuple>

#include <hapi/hapi.h>
#include <klcore/kl_cmd.h>
#include <klcore/kl_status.h>
#include <kldsp/kldsp.h>

namespace isa_testing {
namespace {

// DSP on the board (1-4), code, DSP-local channel, p1, p2.
using SwitchCommand = std::array<uint16_t, 5>;

class Switching : public IsaDriver {
 protected:
  // Both boards report the switch in their options.
  virtual std::vector<BoardSpec> Boards() const {
    return {{8, 41, "option-word-10 = 0x0002\n"}, {16, 72, "option-word-10 = 0x0002\n"}};
  }
  void SetUp() override {
    const auto boards = Boards();
    SetUpWorld(World(boards));
    isa_parameters::Parameters().Boards(0, 0, BoardSlots(boards.size()), WriteFirmware(sb::buildCoff(TestFirmware())));
    ASSERT_EQ(Load(), STATUS_SUCCESS);
    ASSERT_TRUE(CommandsTaken());
    ClearLogs();
  }
  PKL_CONFIG_INFO core() { return &ctx()->core; }
  void ClearLogs() {
    for (size_t b = 0; b < bus_->isaBoardCount(); ++b) board(b).log().clear();
  }
  // The switch commands board b took since the logs were cleared, DSP by
  // DSP, each DSP's in the order it took them (once every DSP has taken what
  // was sent, unless one refuses commands).
  std::vector<SwitchCommand> Taken(size_t b, bool everyDspTakes = true) {
    if (everyDspTakes) {
      EXPECT_TRUE(CommandsTaken());
    }
    std::vector<SwitchCommand> out;
    for (const auto& r : board(b).log().commands()) {
      const uint16_t code = r.words[hapi::kCode];
      if (code != hapi::HAPI_SWITCH_CONNECT && code != hapi::HAPI_SWITCH_DISCONNECT && code != hapi::HAPI_SWITCH_STOP)
        continue;
      out.push_back(
          {uint16_t(r.onBoard), code, r.words[hapi::kChannel], r.words[hapi::kParam1], r.words[hapi::kParam2]});
    }
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& c) { return a[0] < c[0]; });
    return out;
  }
  NTSTATUS StartMux() { return Control(IOCTL_KLDSP_L_START_MUX, std::vector<uint8_t>(1, 0)); }
  NTSTATUS Join(ULONG code, USHORT a, USHORT b) { return Control(code, KLDSP_JOIN_REQUEST{a, b}); }
  NTSTATUS Array(USHORT action, USHORT group, KLDSP_MUX_ARRAY_REQUEST& r) {
    r.action = action;
    r.group = group;
    return Control(IOCTL_KLDSP_L_MUX_ARRAY, r, &r);
  }
};

TEST_F(Switching, SwitchNumbersMapToTheirBoardDspAndPair) {
  struct Case {
    USHORT number;
    USHORT board, boardChannel;
    UCHAR dsp;
    USHORT local, pair;
    ULONG record;
  };
  const Case cases[] = {
      {0, 0, 0, 1, 0, 0, 0},   {5, 0, 5, 2, 1, 0, 5},     // 8-channel board: two DSPs
      {8, 1, 0, 1, 0, 0, 8},   {15, 1, 7, 2, 3, 0, 15},   // 16-channel board, first pair
      {16, 1, 8, 3, 0, 1, 16}, {23, 1, 15, 4, 3, 1, 23},  // its second pair
      {24, 0, 8, 1, 4, 0, 24}, {25, 1, 16, 1, 4, 0, 25},  // board-level channels
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.number);
    USHORT boardChannel = 0, onBoard = 0;
    ASSERT_TRUE(KlCmd_SGetChannel(core(), tc.number, &boardChannel, &onBoard));
    EXPECT_EQ(onBoard, tc.board);
    EXPECT_EQ(boardChannel, tc.boardChannel);
    EXPECT_EQ(KlCmd_ch2DSPnum(core(), onBoard, boardChannel), tc.dsp);
    EXPECT_EQ(KlCmd_Bc2DSPc(core(), onBoard, boardChannel), tc.local);
    EXPECT_EQ(KlCmd_Ch2MuxIndex(core(), onBoard, boardChannel), tc.pair);
    ULONG record = 0;
    ASSERT_TRUE(KlCmd_BoardChannelRecord(core(), onBoard, boardChannel, &record));
    EXPECT_EQ(record, tc.record);
  }
  USHORT boardChannel, onBoard;
  EXPECT_FALSE(KlCmd_SGetChannel(core(), 26, &boardChannel, &onBoard));
  ULONG record;
  EXPECT_FALSE(KlCmd_BoardChannelRecord(core(), 0, 9, &record));  // past board 0's board-level channel
  EXPECT_FALSE(KlCmd_BoardChannelRecord(core(), 2, 0, &record));
}

TEST_F(Switching, JoinsSendEachSideItsListenAndTalkCommands) {
  ASSERT_EQ(StartMux(), STATUS_SUCCESS);
  EXPECT_EQ(StartMux(), KlStatus(KLC_MUX_ON));
  ClearLogs();
  constexpr uint16_t C = hapi::HAPI_SWITCH_CONNECT, D = hapi::HAPI_SWITCH_DISCONNECT;
  struct Case {
    const char* name;
    ULONG code;
    USHORT a, b;
    std::vector<SwitchCommand> board0, board1;
  };
  const Case cases[] = {
      // Channel 3 of board 0 and channel 13 of board 1 (its DSP 4, local 1)
      // hear each other over the bus, each talking on its own slot.
      {"across boards",
       IOCTL_KLDSP_L_JOIN,
       3,
       21,
       {{1, C, 3, 21, 0x0200}, {1, C, 3, 3, 0x0100}},
       {{4, C, 1, 3, 0x0200}, {4, C, 1, 21, 0x0100}}},
      {"split across boards",
       IOCTL_KLDSP_L_SPLIT,
       3,
       21,
       {{1, D, 3, 21, 0x0200}, {1, D, 3, 3, 0x0100}},
       {{4, D, 1, 3, 0x0200}, {4, D, 1, 21, 0x0100}}},
      // Two channels of one DSP meet inside it.
      {"on one DSP", IOCTL_KLDSP_L_JOIN, 8, 9, {}, {{1, C, 0, 1, 0x0201}, {1, C, 1, 0, 0x0201}}},
      // The two DSP pairs of a 16-channel board meet over the bus.
      {"across the pairs of a board",
       IOCTL_KLDSP_L_JOIN,
       9,
       17,
       {},
       {{1, C, 1, 17, 0x0200}, {1, C, 1, 9, 0x0100}, {3, C, 1, 9, 0x0200}, {3, C, 1, 17, 0x0100}}},
      // Board 1's board-level channel talks on the slot after the channels.
      {"with a board-level channel",
       IOCTL_KLDSP_L_JOIN,
       2,
       25,
       {{1, C, 2, 25, 0x0200}, {1, C, 2, 2, 0x0100}},
       {{1, C, 4, 2, 0x0200}, {1, C, 4, 25, 0x0100}}},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    ASSERT_EQ(Join(tc.code, tc.a, tc.b), STATUS_SUCCESS);
    EXPECT_EQ(Taken(0), tc.board0);
    EXPECT_EQ(Taken(1), tc.board1);
    ClearLogs();
  }
  EXPECT_EQ(Join(IOCTL_KLDSP_L_JOIN, 3, 26), KlStatus(KLC_INVALID_CHANNEL));
  EXPECT_TRUE(Taken(0).empty());
}

// A switch command a DSP does not take fails the join or split, and what
// the other DSP took of it is undone: the lines stay as they were.
TEST_F(Switching, AJoinOrSplitADspRefusesLeavesTheLinesAsTheyWere) {
  ASSERT_EQ(StartMux(), STATUS_SUCCESS);
  ASSERT_EQ(Join(IOCTL_KLDSP_L_JOIN, 3, 21), STATUS_SUCCESS);  // channel 13 of board 1: its DSP 4
  ClearLogs();
  board(1).setFaults(sw::FaultSet(sw::Fault::StuckCommandFlag), 4);
  constexpr uint16_t C = hapi::HAPI_SWITCH_CONNECT, D = hapi::HAPI_SWITCH_DISCONNECT;
  struct Case {
    const char* name;
    ULONG code;
    USHORT a, b;
    std::vector<SwitchCommand> board0;
  };
  const Case cases[] = {
      {"split: the listen taken is made again",
       IOCTL_KLDSP_L_SPLIT,
       3,
       21,
       {{1, D, 3, 21, 0x0200}, {1, C, 3, 21, 0x0200}}},
      {"join: the listen taken is broken again",
       IOCTL_KLDSP_L_JOIN,
       2,
       22,
       {{1, C, 2, 22, 0x0200}, {1, D, 2, 22, 0x0200}}},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    EXPECT_EQ(Join(tc.code, tc.a, tc.b), KlStatus(KLC_INTERNAL));
    EXPECT_EQ(Taken(0, false), tc.board0);
    EXPECT_TRUE(Taken(1, false).empty());
    ClearLogs();
  }
}

// A board whose options lack the switch: a join or a point with one of its
// channels is refused as no multiplexer, and nothing is sent.
class SwitchlessBoard : public Switching {
 protected:
  std::vector<BoardSpec> Boards() const override {
    return {{8, 41, "option-word-10 = 0x0002\n"}, {16, 72, "option-word-10 = 0x0005\n"}};
  }
};

TEST_F(SwitchlessBoard, AJoinWithItsChannelsSaysThereIsNoSwitching) {
  ASSERT_EQ(StartMux(), STATUS_SUCCESS);
  ClearLogs();
  EXPECT_EQ(Join(IOCTL_KLDSP_L_JOIN, 3, 21), KlStatus(KLC_NO_MUX));
  EXPECT_EQ(Join(IOCTL_KLDSP_L_JOIN, 21, 3), KlStatus(KLC_NO_MUX));
  EXPECT_EQ(Control(IOCTL_KLDSP_L_SET_NODE, KLDSP_NODE_REQUEST{0, 3, 21}), KlStatus(KLC_NO_MUX));
  EXPECT_EQ(Join(IOCTL_KLDSP_L_JOIN, 3, 26), KlStatus(KLC_INVALID_CHANNEL));
  EXPECT_TRUE(Taken(0).empty());
  EXPECT_TRUE(Taken(1).empty());
  EXPECT_EQ(Join(IOCTL_KLDSP_L_JOIN, 1, 2), STATUS_SUCCESS) << "the switching board joins its own channels";
}

TEST_F(Switching, TheSwitchStopsOnceForEveryDspOfEveryBoard) {
  const std::vector<uint8_t> none;
  EXPECT_EQ(Control(IOCTL_KLDSP_L_STOP_MUX, none), KlStatus(KLC_MUX_OFF));
  EXPECT_EQ(Control(IOCTL_KLDSP_L_SPLIT_ALL, none), KlStatus(KLC_MUX_OFF));
  ASSERT_EQ(StartMux(), STATUS_SUCCESS);
  ClearLogs();
  constexpr uint16_t S = hapi::HAPI_SWITCH_STOP;
  ASSERT_EQ(Control(IOCTL_KLDSP_L_STOP_MUX, none), STATUS_SUCCESS);
  EXPECT_EQ(Taken(0), (std::vector<SwitchCommand>{{1, S, 0, 0, 0}, {1, S, 0, 0, 1}, {2, S, 0, 0, 0}, {2, S, 0, 0, 1}}));
  std::vector<SwitchCommand> all;
  for (uint16_t dsp = 1; dsp <= 4; ++dsp)
    for (uint16_t p2 = 0; p2 <= 1; ++p2) all.push_back({dsp, S, 0, 0, p2});
  EXPECT_EQ(Taken(1), all);
  ClearLogs();
  // Stopped once, the second stop is refused and sends nothing.
  EXPECT_EQ(Control(IOCTL_KLDSP_L_STOP_MUX, none), KlStatus(KLC_MUX_OFF));
  EXPECT_TRUE(Taken(0).empty());
  EXPECT_TRUE(Taken(1).empty());
  EXPECT_EQ(Join(IOCTL_KLDSP_L_JOIN, 3, 21), KlStatus(KLC_MUX_OFF));
}

TEST_F(Switching, GroupMembersAreSetAndReadSlotBySlot) {
  KLDSP_MUX_ARRAY_REQUEST r{};
  EXPECT_EQ(Array(KLDSP_MUX_ARRAY_GET, 0, r), KlStatus(KLC_MUX_OFF));
  ASSERT_EQ(StartMux(), STATUS_SUCCESS);
  KLDSP_MUX_REQUEST open{};
  open.action = KLDSP_MUX_OPEN;
  ASSERT_EQ(Control(IOCTL_KLDSP_L_MUX, open, &open), STATUS_SUCCESS);
  const USHORT g = open.group;
  EXPECT_EQ(Array(KLDSP_MUX_ARRAY_GET, USHORT(g + 1), r), KlStatus(KLC_INVALID_PARAM));  // not open

  // Channel 3 of board 0 talks and listens, channel 13 of board 1 talks and
  // channel 14 (its DSP 4 too) listens; the group goes on hold.
  r = {};
  r.words[0] = 2;
  r.words[1 + 3] = 3;
  r.words[1 + 21] = 1;
  r.words[1 + 22] = 2;
  r.words[1 + 23] = 4;  // the hold bit alone: nothing
  ASSERT_EQ(Array(KLDSP_MUX_ARRAY_SET, g, r), STATUS_SUCCESS);
  r = {};
  ASSERT_EQ(Array(KLDSP_MUX_ARRAY_GET, g, r), STATUS_SUCCESS);
  EXPECT_EQ(r.words[0], 2);  // held
  for (USHORT s = 0; s < 24; ++s) {
    const uint16_t want = s == 3 ? 3 : s == 21 ? 1 : s == 22 ? 2 : 0;
    EXPECT_EQ(r.words[1 + s], want) << s;
  }

  // Off hold: the listeners hear the talkers (channel 14 hears channel 13
  // inside DSP 4, channel 3 over the bus); channel 3 leaves.
  ClearLogs();
  r = {};
  r.words[0] = 1;
  ASSERT_EQ(Array(KLDSP_MUX_ARRAY_SET, g, r), STATUS_SUCCESS);
  const auto heard = Taken(1);
  EXPECT_NE(std::find(heard.begin(), heard.end(), SwitchCommand{4, hapi::HAPI_SWITCH_CONNECT, 2, 1, 0x0201}),
            heard.end());
  EXPECT_NE(std::find(heard.begin(), heard.end(), SwitchCommand{4, hapi::HAPI_SWITCH_CONNECT, 2, 3, 0x0200}),
            heard.end());
  r = {};
  r.words[1 + 3] = 8;
  ASSERT_EQ(Array(KLDSP_MUX_ARRAY_SET, g, r), STATUS_SUCCESS);
  r = {};
  ASSERT_EQ(Array(KLDSP_MUX_ARRAY_GET, g, r), STATUS_SUCCESS);
  EXPECT_EQ(r.words[0], 1);
  EXPECT_EQ(r.words[1 + 3], 0);
  EXPECT_EQ(r.words[1 + 21], 1);

  // A start closes every group again.
  ASSERT_EQ(Control(IOCTL_KLDSP_L_STOP_MUX, std::vector<uint8_t>{}), STATUS_SUCCESS);
  ASSERT_EQ(StartMux(), STATUS_SUCCESS);
  EXPECT_EQ(Array(KLDSP_MUX_ARRAY_GET, g, r), KlStatus(KLC_INVALID_PARAM));
}

// Routes (the SET request's route forms): a board of type 38 (channels
// 0-3), one of type 41 (4-11) and one whose options lack the switch (12-15);
// the board-level channels are 16, 17 and 18.
class Routes : public Switching {
 protected:
  std::vector<BoardSpec> Boards() const override {
    return {{4, 38, ""}, {8, 41, ""}, {4, 40, "option-word-11 = 0x0005\n"}};
  }
  NTSTATUS Route(USHORT action, USHORT channel, USHORT slot, UCHAR mode) {
    return Control(IOCTL_KLDSP_L_SET, KLDSP_SET_ROUTE_REQUEST{channel, action, slot, mode});
  }
};

TEST_F(Routes, RoutesGoToTheirBoardWithTheBusBitOfType38) {
  constexpr uint16_t C = hapi::HAPI_SWITCH_CONNECT, D = hapi::HAPI_SWITCH_DISCONNECT;
  struct Case {
    const char* name;
    USHORT action, channel, slot;
    UCHAR mode;
    NTSTATUS status;
    size_t board;
    std::vector<SwitchCommand> sent;
  };
  const Case cases[] = {
      {"set on a type-38 board", KLSET_SETROUTE, 0, 9, 1, STATUS_SUCCESS, 0, {{1, C, 0, 9, 0x0102}}},
      {"reset on a type-38 board", KLSET_RESETROUTE, 0, 9, 1, STATUS_SUCCESS, 0, {{1, D, 0, 9, 0x0102}}},
      {"set on another board", KLSET_SETROUTE, 5, 9, 1, STATUS_SUCCESS, 1, {{1, C, 1, 9, 0x0100}}},
      {"MVIP switch always carries the bit", KLSET_MVIPSWITCH, 6, 3, 2, STATUS_SUCCESS, 1, {{1, C, 2, 3, 0x0202}}},
      // Channels + 1: board 1's board-level channel, DSP 1, local 4.
      {"set on a board-level channel", KLSET_SETROUTE, 17, 5, 1, STATUS_SUCCESS, 1, {{1, C, 4, 5, 0x0100}}},
      {"the board-level channel of a type-38 board",
       KLSET_SETROUTE,
       16,
       5,
       1,
       STATUS_SUCCESS,
       0,
       {{1, C, 4, 5, 0x0100}}},
      {"past the board-level channels", KLSET_SETROUTE, 19, 5, 1, KlStatus(KLC_INVALID_CHANNEL), 0, {}},
      {"a board without the switch", KLSET_SETROUTE, 12, 5, 1, KlStatus(KLC_INTERNAL), 2, {}},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    ClearLogs();
    EXPECT_EQ(Route(tc.action, tc.channel, tc.slot, tc.mode), tc.status);
    EXPECT_EQ(Taken(tc.board), tc.sent);
  }
}

}  // namespace
}  // namespace isa_testing
