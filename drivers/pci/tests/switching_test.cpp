// Routes, the switch and conference groups as the simulated DSPs receive
// their switch commands: what a PCI board refuses, and the switch and group
// logic over a filled bus layout.
#include <chrono>
#include <thread>
#include <tuple>

#include "command_drain.h"
#include "klcore/kl_mux.h"
#include "klcore/kl_pxd.h"
#include "kldsp/kldsp_status.h"
#include "sim_board.h"

namespace zrpci_testing {
namespace {

namespace sw = kl::sim::world;

// One logged switch command, reduced to what the tests compare. In the expected values below, the
// high byte of p2 is 1 for talking on a bus slot and 2 for listening to one; 0x201 is a listen
// within one DSP, with p1 naming the local channel heard.
struct Sw {
  unsigned dsp;
  uint16_t code, local, p1, p2;
  bool operator==(const Sw& o) const {
    return std::tie(dsp, code, local, p1, p2) == std::tie(o.dsp, o.code, o.local, o.p1, o.p2);
  }
};
// GoogleTest prints a failed comparison through this operator; code and p2 come out in
// hexadecimal, the rest in decimal.
std::ostream& operator<<(std::ostream& os, const Sw& s) {
  return os << "{dsp" << s.dsp << " " << std::hex << s.code << std::dec << " l" << s.local << " " << s.p1 << " 0x"
            << std::hex << s.p2 << std::dec << "}";
}

constexpr uint16_t C = hapi::HAPI_SWITCH_CONNECT;
constexpr uint16_t D = hapi::HAPI_SWITCH_DISCONNECT;

// Runs the routing and group calls on a simulated two-DSP board and compares the commands its
// firmware logs. Channels 0 to 3 are on DSP 1 and 4 to 7 on DSP 2, so channel 6 is local 2 of DSP
// 2. After SetUp the switch is still off; tests that need it on call FillLayout first.
class Switching : public SimBoard {
 public:
  void SetUp() override {
    SetUpBoard();
    // The board set-up in SimBoard does not fill these option words. Tests clear word 11 later to
    // get a board without the switching and codec options.
    ctx()->hardwareWord10 = board().config().optionWord10;
    ctx()->hardwareWord11 = board().config().optionWord11;
    KlMux_InitSwitch(ctx());
  }
  void TearDown() override {
    // The groups hang on the board context, which the base TearDown destroys, so they must go
    // first. This also runs for tests that allocated none.
    KlMux_FreeGroups(ctx());
    SimBoard::TearDown();
  }

  // The bus layout a switching board set-up gives this board: one bus
  // record of 8 slots, four conference groups; the board started.
  void FillLayout() {
    PKL_CONFIG_INFO c = ctx();
    c->started = 1;
    c->busRecord = {c->boardType, 4, 0, 8, 0};
    c->firstOwnSlot = 0;
    c->endOwnSlots = 8;
    c->totalSlots = 8;
    c->firstBoardRecord = 0;
    c->endBoardRecord = 1;
    c->busRecords = 1;
    // The group count has to be in the context before the allocation, which gets nothing but the
    // context.
    c->confGroups = 4;
    ASSERT_EQ(KlMux_AllocateGroups(c), STATUS_SUCCESS);
    // Starts at 0, so that the 8 checked below can only come from the call.
    UCHAR channels = 0;
    ASSERT_EQ(KlMux_AmxStart(c, &channels), STATUS_SUCCESS);
    EXPECT_EQ(channels, 8);
  }

  // The switch commands taken since the last call, per DSP in order.
  std::vector<Sw> Taken() {
    // Commands may still be on their way to the DSPs; without the drain they would show up in a
    // later call's result.
    EXPECT_TRUE(DrainCommands(ctx(), board()));
    std::vector<Sw> out;
    // The result is grouped by DSP, with log order kept within each. Expected lists therefore put
    // DSP 1 first, whatever the order in time between the two.
    for (unsigned dsp = 1; dsp <= 2; ++dsp) {
      for (auto& c : board().log().commands()) {
        // Records logged at other stages are passed over, so only what reached the firmware
        // counts.
        if (c.dsp != dsp || c.stage != sb::Stage::Firmware) continue;
        if (c.words[0] != C && c.words[0] != D && c.words[0] != hapi::HAPI_SWITCH_STOP) continue;
        // Word 2 is left out and is not checked by these tests.
        out.push_back({c.dsp, c.words[0], c.words[1], c.words[3], c.words[4]});
      }
    }
    // This clears commands of other codes too. A test that wants them through Commands() must
    // drain and read them before it calls Taken() again.
    board().log().clear();
    return out;
  }

  KL_GROUP_RECORD Group(USHORT g) {
    // If the call fails, the failure is recorded and the zeroed record is returned.
    KL_GROUP_RECORD r{};
    EXPECT_EQ(KlMux_GroupStatus(ctx(), g, reinterpret_cast<PUCHAR>(&r)), STATUS_SUCCESS);
    return r;
  }
};

// Each route call should give one command on the channel's DSP, or an error and no command.
TEST_F(Switching, Routes) {
  using Fn = NTSTATUS (*)(PKL_CONFIG_INFO, USHORT, USHORT, UCHAR);
  struct Case {
    const char* name;
    Fn fn;
    USHORT channel, slot;
    UCHAR mode;
    NTSTATUS status;
    std::vector<Sw> sent;
  };
  // The slot goes out as p1 and the mode as the high byte of p2; the low byte is 0 for set and
  // reset, 2 for switch. Switch with channel 5, slot 9, mode 1 thus becomes DSP 2, local 1, p1 9,
  // p2 0x102. Board-level requests go to DSP 1 as local 4.
  const Case cases[] = {
      {"set, DSP 1", KlSet_MVIPSet, 2, 5, 1, STATUS_SUCCESS, {{1, C, 2, 5, 0x100}}},
      {"set, DSP 2", KlSet_MVIPSet, 6, 7, 2, STATUS_SUCCESS, {{2, C, 2, 7, 0x200}}},
      {"switch", KlSet_MVIPSwitch, 5, 9, 1, STATUS_SUCCESS, {{2, C, 1, 9, 0x102}}},
      {"reset", KlSet_MVIPReset, 1, 5, 1, STATUS_SUCCESS, {{1, D, 1, 5, 0x100}}},
      {"board-level channel", KlSet_MVIPSet, 8, 3, 0, STATUS_SUCCESS, {{1, C, 4, 3, 0}}},
      {"audio channel 128", KlSet_MVIPSet, 128, 3, 0, STATUS_SUCCESS, {{1, C, 4, 3, 0}}},
      {"switch: from the channel count on, the board level",
       KlSet_MVIPSwitch,
       100,
       3,
       0,
       STATUS_SUCCESS,
       {{1, C, 4, 3, 2}}},
      {"no channel 9", KlSet_MVIPSet, 9, 3, 0, NTSTATUS(KL_RET_INVALID_CHANNEL), {}},
      {"no audio channel 129", KlSet_MVIPReset, 129, 3, 0, NTSTATUS(KL_RET_INVALID_CHANNEL), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.fn(ctx(), c.channel, c.slot, c.mode), c.status);
    // Taken() empties the log, so a case sees only its own commands.
    EXPECT_EQ(Taken(), c.sent);
  }

  // Boards without the switching option refuse routes.
  ctx()->hardwareWord11 = 0;
  // The channel and slot are those of the first case above, so the cleared option word alone
  // causes the refusal.
  EXPECT_EQ(KlSet_MVIPSet(ctx(), 2, 5, 1), NTSTATUS(0xE0002201));
  EXPECT_TRUE(Taken().empty());
}

TEST_F(Switching, RouteNotTakenIsReported) {
  // With the flag stuck, the DSP never takes the first command. That call still succeeds, as
  // success means only that the command was placed in the mailbox; the next ones find it occupied
  // and fail, connect and disconnect alike.
  board().setFaults(sw::FaultSet(sw::Fault::StuckCommandFlag), 1);
  EXPECT_EQ(KlSet_MVIPSet(ctx(), 0, 1, 1), STATUS_SUCCESS);  // waits in the mailbox
  EXPECT_EQ(KlSet_MVIPSet(ctx(), 1, 2, 1), NTSTATUS(0xE0002201));
  EXPECT_EQ(KlSet_MVIPReset(ctx(), 1, 2, 1), NTSTATUS(0xE0002201));
}

// A PCI board never starts its switch: only routes, the stop commands, the
// TDM gain and the ring count act.
TEST_F(Switching, WhatAPciBoardRefuses) {
  UCHAR out = 0;
  EXPECT_EQ(KlMux_AmxStart(ctx(), &out), NTSTATUS(KL_RET_NOT_STARTED));
  // The board is still not started, yet the answer changes, so the board mode is checked before
  // the started flag.
  ctx()->boardMode = 0;
  EXPECT_EQ(KlMux_AmxStart(ctx(), &out), NTSTATUS(KL_RET_NO_MUX));
  // A mode other than 0 again, so that the refusals below come from the switch being off.
  ctx()->boardMode = 4;
  const NTSTATUS off = NTSTATUS(KL_RET_MUX_OFF);
  EXPECT_EQ(KlMux_AmxMake(ctx(), 1, 2), off);
  EXPECT_EQ(KlMux_AmxBreak(ctx(), 1, 2), off);
  EXPECT_EQ(KlMux_SetNode(ctx(), 0, 1, 2), off);
  EXPECT_EQ(KlMux_ResetNode(ctx(), 0, 1, 2), off);
  USHORT group = 0;
  EXPECT_EQ(KlMux_GroupOpen(ctx(), &group), off);
  EXPECT_EQ(KlMux_GroupEnter(ctx(), 1, 0, 1), off);
  EXPECT_EQ(KlMux_GroupLeave(ctx(), 1, 0), off);
  EXPECT_EQ(KlMux_GroupHold(ctx(), 0), off);
  EXPECT_EQ(KlMux_GroupUnhold(ctx(), 0), off);
  EXPECT_EQ(KlMux_GroupClose(ctx(), 0), off);
  EXPECT_EQ(KlMux_GroupReset(ctx(), 0), off);
  UCHAR status[16];
  EXPECT_EQ(KlMux_GroupStatus(ctx(), 0, status), off);
  EXPECT_TRUE(Taken().empty());

  // Board 0 of one board is also the last, so the stop commands go out, two to each DSP with p2 0
  // and 1, although the switch was never started.
  EXPECT_EQ(KlMux_AmxStop(ctx(), 1, 0), STATUS_SUCCESS);
  const std::vector<Sw> stop = {{1, hapi::HAPI_SWITCH_STOP, 0, 0, 0},
                                {1, hapi::HAPI_SWITCH_STOP, 0, 0, 1},
                                {2, hapi::HAPI_SWITCH_STOP, 0, 0, 0},
                                {2, hapi::HAPI_SWITCH_STOP, 0, 0, 1}};
  EXPECT_EQ(Taken(), stop);
  // AmxOff sends the same four commands as AmxStop.
  EXPECT_EQ(KlMux_AmxOff(ctx(), 1, 0), STATUS_SUCCESS);
  EXPECT_EQ(Taken(), stop);

  EXPECT_EQ(KlMux_StepGain(ctx(), 5, 3), STATUS_SUCCESS);
  // The refused channel must send nothing: the log below holds one gain command, not two.
  EXPECT_EQ(KlMux_StepGain(ctx(), 9, 3), NTSTATUS(KL_RET_INVALID_CHANNEL));
  ASSERT_EQ(KlChan_SetCST(ctx(), 4, 0x1234, 3), STATUS_SUCCESS);
  EXPECT_EQ(KlChan_SetCST(ctx(), 9, 0x1234, 3), NTSTATUS(KL_RET_INVALID_CHANNEL));
  // The unary plus yields a temporary value, so EXPECT_EQ does not bind a reference to the field
  // itself.
  EXPECT_EQ(+ext(4)->status.eventMask, 0x1234);
  // Commands() only reads the log, so the commands have to be drained into it first.
  ASSERT_TRUE(DrainCommands(ctx(), board()));
  auto gain = Commands(hapi::HAPI_CODEC_GAIN);
  ASSERT_EQ(gain.size(), 1u);
  EXPECT_EQ(gain[0].dsp, 2u);
  // Word 3 tells the two users of this command apart: 2 here, 1 for KlPxd_VolumeSet in
  // CodecHelpers. Word 4 carries the value.
  EXPECT_EQ(gain[0].words[3], 2);
  EXPECT_EQ(gain[0].words[4], 3);
  auto rings = Commands(hapi::HAPI_LINE_REG);
  ASSERT_EQ(rings.size(), 1u);
  // The ring count 3 travels in word 4; the event mask stays on the host, in the channel's status.
  EXPECT_EQ(rings[0].words[3], 14);
  EXPECT_EQ(rings[0].words[4], 3);
}

TEST_F(Switching, SetCstKeepsTheMaskWhenTheDspTakesNothing) {
  board().setFaults(sw::FaultSet(sw::Fault::StuckCommandFlag), 1);
  // This call fills the mailbox, and its result does not matter here. The next one cannot deliver
  // its ring count, yet it must store the mask and report success.
  KlChan_SetCST(ctx(), 0, 0x10, 2);
  EXPECT_EQ(KlChan_SetCST(ctx(), 1, 0x20, 2), STATUS_SUCCESS);
  EXPECT_EQ(+ext(1)->status.eventMask, 0x20);
}

TEST_F(Switching, JoinsAndNodes) {
  FillLayout();
  UCHAR out = 0;
  EXPECT_EQ(KlMux_AmxStart(ctx(), &out), NTSTATUS(KL_RET_MUX_ON));
  // Drops whatever the start of the switch sent, so the lists below begin with the first join.
  Taken();

  // Same DSP: two local listens, no talk.
  ASSERT_EQ(KlMux_AmxMake(ctx(), 1, 2), STATUS_SUCCESS);
  EXPECT_EQ(Taken(), (std::vector<Sw>{{1, C, 1, 2, 0x201}, {1, C, 2, 1, 0x201}}));
  // Across the DSPs: listens through the bus slots, then both talk.
  ASSERT_EQ(KlMux_AmxMake(ctx(), 1, 5), STATUS_SUCCESS);
  // A channel talks on the slot of its own number. Channel 1 listens to slot 5 and talks on slot
  // 1; channel 5, local 1 of DSP 2, listens to slot 1 and talks on slot 5.
  EXPECT_EQ(Taken(),
            (std::vector<Sw>{{1, C, 1, 5, 0x200}, {1, C, 1, 1, 0x100}, {2, C, 1, 1, 0x200}, {2, C, 1, 5, 0x100}}));
  ASSERT_EQ(KlMux_AmxBreak(ctx(), 1, 5), STATUS_SUCCESS);
  // A break repeats the commands of the join, in the same order, as disconnects.
  EXPECT_EQ(Taken(),
            (std::vector<Sw>{{1, D, 1, 5, 0x200}, {1, D, 1, 1, 0x100}, {2, D, 1, 1, 0x200}, {2, D, 1, 5, 0x100}}));
  EXPECT_EQ(KlMux_AmxMake(ctx(), 1, 9), NTSTATUS(KL_RET_INVALID_CHANNEL));

  // A node is one-way: the first channel listens to the second. With both the same there is
  // nothing to hear, and the channel only talks on its own slot.
  ASSERT_EQ(KlMux_SetNode(ctx(), 0, 3, 3), STATUS_SUCCESS);
  EXPECT_EQ(Taken(), (std::vector<Sw>{{1, C, 3, 3, 0x100}}));
  ASSERT_EQ(KlMux_SetNode(ctx(), 0, 3, 6), STATUS_SUCCESS);
  // Channel 3 listens to slot 6, and channel 6, local 2 of DSP 2, talks on it; nothing goes the
  // other way.
  EXPECT_EQ(Taken(), (std::vector<Sw>{{1, C, 3, 6, 0x200}, {2, C, 2, 6, 0x100}}));
  ASSERT_EQ(KlMux_ResetNode(ctx(), 0, 3, 0), STATUS_SUCCESS);
  // Channels 3 and 0 share DSP 1, so a single local listen is undone and no bus slot is involved.
  EXPECT_EQ(Taken(), (std::vector<Sw>{{1, D, 3, 0, 0x201}}));

  // Stopping one board of four leaves the switch running; the last stops it.
  EXPECT_EQ(KlMux_AmxStop(ctx(), 4, 2), STATUS_SUCCESS);
  EXPECT_EQ(ctx()->switchStarted, 1);
  // Boards count from 0, so 3 is the last of four and clears switchStarted; 2 did not.
  EXPECT_EQ(KlMux_AmxStop(ctx(), 4, 3), STATUS_SUCCESS);
  EXPECT_EQ(ctx()->switchStarted, 0);
  EXPECT_EQ(KlMux_AmxMake(ctx(), 1, 2), NTSTATUS(KL_RET_MUX_OFF));
}

TEST_F(Switching, GroupRequestsAndCounts) {
  FillLayout();
  // Starts at 99 to show that the call itself wrote group number 0.
  USHORT g = 99;
  ASSERT_EQ(KlMux_GroupOpen(ctx(), &g), STATUS_SUCCESS);
  EXPECT_EQ(g, 0);
  const NTSTATUS badParam = NTSTATUS(KL_RET_INVALID_PARAM), badChannel = NTSTATUS(KL_RET_INVALID_CHANNEL);
  EXPECT_EQ(KlMux_GroupEnter(ctx(), 1, 1, 1), badParam);    // closed
  EXPECT_EQ(KlMux_GroupEnter(ctx(), 1, 4, 1), badParam);    // no such group
  EXPECT_EQ(KlMux_GroupEnter(ctx(), 8, 0, 1), badChannel);  // past the bus slots
  // Bit 1 of the direction means talk and bit 2 listen. Neither 4 nor 0 has one of them, and both
  // are refused as a bad channel.
  EXPECT_EQ(KlMux_GroupEnter(ctx(), 1, 0, 4), badChannel);
  EXPECT_EQ(KlMux_GroupEnter(ctx(), 1, 0, 0), badChannel);
  UCHAR status[16];
  EXPECT_EQ(KlMux_GroupStatus(ctx(), 1, status), badParam);
  EXPECT_EQ(KlMux_GroupStatus(ctx(), 0, nullptr), badParam);

  struct Step {
    const char* what;
    USHORT channel, direction;  // direction 0: leave
    USHORT members, talkers, listeners;
  };
  // The steps build on each other, and the counts are those after the step. A member that talks
  // and listens counts once in members but in both other columns. When listener 2 enters again as
  // talker, its old role is dropped: members stay at 2, talkers go from 1 to 2 and listeners from
  // 2 to 1.
  const Step steps[] = {
      {"talker 1", 1, 1, 1, 1, 0},
      {"talker 1 again as both: a listener too", 1, 3, 1, 1, 1},
      {"listener 2", 2, 2, 2, 1, 2},
      {"listener 2 again as talker: leaves first", 2, 1, 2, 2, 1},
      {"talker 5", 5, 1, 3, 3, 1},
      {"5 leaves", 5, 0, 2, 2, 1},
      {"5 leaves again: no member, no change", 5, 0, 2, 2, 1},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    if (s.direction) {
      ASSERT_EQ(KlMux_GroupEnter(ctx(), s.channel, 0, s.direction), STATUS_SUCCESS);
    } else {
      ASSERT_EQ(KlMux_GroupLeave(ctx(), s.channel, 0), STATUS_SUCCESS);
    }
    KL_GROUP_RECORD r = Group(0);
    EXPECT_EQ(r.state, 1);
    EXPECT_EQ(r.members, s.members);
    EXPECT_EQ(r.talkers, s.talkers);
    EXPECT_EQ(r.listeners, s.listeners);
  }

  // Entering another group leaves this one first.
  ASSERT_EQ(KlMux_GroupOpen(ctx(), &g), STATUS_SUCCESS);
  EXPECT_EQ(g, 1);
  // Channel 2 was a talker in group 0, so only channel 1 is left there, as talker and listener.
  ASSERT_EQ(KlMux_GroupEnter(ctx(), 2, 1, 2), STATUS_SUCCESS);
  EXPECT_EQ(Group(0).members, 1);
  EXPECT_EQ(Group(0).talkers, 1);
  EXPECT_EQ(Group(1).members, 1);
  // Each channel is one bit in its group's mask: channel 1 gives 0x02, channel 2 gives 0x04.
  EXPECT_EQ(ctx()->talkers[0][0], 0x02);
  EXPECT_EQ(ctx()->listeners[1][0], 0x04);

  // A reset removes the members but leaves the group open, so it can still be closed afterwards.
  ASSERT_EQ(KlMux_GroupReset(ctx(), 1), STATUS_SUCCESS);
  EXPECT_EQ(Group(1).members, 0);
  EXPECT_EQ(Group(1).state, 1);
  ASSERT_EQ(KlMux_GroupClose(ctx(), 1), STATUS_SUCCESS);
  EXPECT_EQ(KlMux_GroupClose(ctx(), 1), badParam);
  EXPECT_EQ(KlMux_GroupReset(ctx(), 1), STATUS_SUCCESS);  // a closed group passes
  // Group 0 is still open, so these three opens use up the four groups of the layout and the next
  // one must fail.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(KlMux_GroupOpen(ctx(), &g), STATUS_SUCCESS);
  EXPECT_EQ(KlMux_GroupOpen(ctx(), &g), NTSTATUS(KL_RET_BAD_JOIN));
}

TEST_F(Switching, GroupConnections) {
  FillLayout();
  USHORT g = 0;
  ASSERT_EQ(KlMux_GroupOpen(ctx(), &g), STATUS_SUCCESS);
  Taken();
  // A listener on DSP 2 alone: nothing to hear yet.
  ASSERT_EQ(KlMux_GroupEnter(ctx(), 5, g, 2), STATUS_SUCCESS);
  EXPECT_EQ(Taken(), std::vector<Sw>{});
  // A talker on DSP 1: the listener hears it through the bus, and it talks.
  ASSERT_EQ(KlMux_GroupEnter(ctx(), 1, g, 1), STATUS_SUCCESS);
  // Slot 1 belongs to channel 1. It talks there from DSP 1, and channel 5, local 1 of DSP 2,
  // listens to it.
  EXPECT_EQ(Taken(), (std::vector<Sw>{{1, C, 1, 1, 0x100}, {2, C, 1, 1, 0x200}}));
  // A listener on DSP 1 hears the talker locally; the talker stays on the bus.
  ASSERT_EQ(KlMux_GroupEnter(ctx(), 2, g, 2), STATUS_SUCCESS);
  // The talker's bus connect is sent again on this entry, although it was already on the bus.
  EXPECT_EQ(Taken(), (std::vector<Sw>{{1, C, 2, 1, 0x201}, {1, C, 1, 1, 0x100}}));
  // The talker leaves: off the bus, every listener stops hearing it.
  ASSERT_EQ(KlMux_GroupLeave(ctx(), 1, g), STATUS_SUCCESS);
  // Both forms of listening are undone: the local one of channel 2 and the bus one of channel 5.
  EXPECT_EQ(Taken(), (std::vector<Sw>{{1, D, 1, 1, 0x100}, {1, D, 2, 1, 0x201}, {2, D, 1, 1, 0x200}}));
}

TEST_F(Switching, HoldAndUnhold) {
  FillLayout();
  USHORT g = 0;
  ASSERT_EQ(KlMux_GroupOpen(ctx(), &g), STATUS_SUCCESS);
  ASSERT_EQ(KlMux_GroupEnter(ctx(), 0, g, 1), STATUS_SUCCESS);  // talker, DSP 1
  ASSERT_EQ(KlMux_GroupEnter(ctx(), 5, g, 2), STATUS_SUCCESS);  // listener, DSP 2
  Taken();

  ASSERT_EQ(KlMux_GroupHold(ctx(), g), STATUS_SUCCESS);
  EXPECT_EQ(Group(g).state, 2);
  // Only the listener is cut off; talker 0 gets no disconnect and stays on its slot.
  EXPECT_EQ(Taken(), (std::vector<Sw>{{2, D, 1, 0, 0x200}}));

  // On hold, an entry changes the tables only; one with bit 4 connects now.
  ASSERT_EQ(KlMux_GroupEnter(ctx(), 1, g, 1), STATUS_SUCCESS);
  EXPECT_EQ(Taken(), std::vector<Sw>{});
  EXPECT_EQ(Group(g).talkers, 2);
  // Direction 6 is listen (2) plus connect now (4). Channel 6 is joined to both talkers, and
  // talker 1, so far only in the tables, goes on the bus. Listener 5 stays cut off, as no command
  // for its local 1 on DSP 2 appears.
  ASSERT_EQ(KlMux_GroupEnter(ctx(), 6, g, 6), STATUS_SUCCESS);
  EXPECT_EQ(Taken(),
            (std::vector<Sw>{{1, C, 0, 0, 0x100}, {1, C, 1, 1, 0x100}, {2, C, 2, 0, 0x200}, {2, C, 2, 1, 0x200}}));

  // A member that stayed connected leaves disconnected, also on hold.
  ASSERT_EQ(KlMux_GroupLeave(ctx(), 6, g), STATUS_SUCCESS);
  EXPECT_EQ(Taken(), (std::vector<Sw>{{2, D, 2, 0, 0x200}, {2, D, 2, 1, 0x200}}));

  // Unhold: the listener hears both talkers, the talker that entered during
  // the hold included, and both are on the bus.
  ASSERT_EQ(KlMux_GroupUnhold(ctx(), g), STATUS_SUCCESS);
  EXPECT_EQ(Group(g).state, 1);
  EXPECT_EQ(Taken(),
            (std::vector<Sw>{{1, C, 0, 0, 0x100}, {1, C, 1, 1, 0x100}, {2, C, 1, 0, 0x200}, {2, C, 1, 1, 0x200}}));
  // The group is open again, so a second unhold succeeds and sends nothing.
  ASSERT_EQ(KlMux_GroupUnhold(ctx(), g), STATUS_SUCCESS);
  EXPECT_EQ(Taken(), std::vector<Sw>{});
}

// Eight threads change one group at the same time. The test fixes no final counts but requires the
// group record to agree with the talker and listener masks.
TEST_F(Switching, GroupRequestsFromManyThreads) {
  FillLayout();
  USHORT g = 0;
  ASSERT_EQ(KlMux_GroupOpen(ctx(), &g), STATUS_SUCCESS);
  std::vector<std::thread> threads;
  for (USHORT ch = 0; ch < 8; ++ch) {
    threads.emplace_back([this, ch, g] {
      for (int i = 0; i < 5; ++i) {
        // The direction runs through 1, 2 and 3: channel 0 enters with 1, 2, 3, 1, 2. Leaves
        // follow rounds 1 and 3, so the entry of round 4 stands and each channel ends as a member.
        EXPECT_EQ(KlMux_GroupEnter(ctx(), ch, g, USHORT(1 + (ch + i) % 3)), STATUS_SUCCESS);
        if (i % 2) {
          EXPECT_EQ(KlMux_GroupLeave(ctx(), ch, g), STATUS_SUCCESS);
        }
      }
    });
  }
  // The masks are read without a lock below, so the threads must have finished.
  for (auto& t : threads) t.join();
  KL_GROUP_RECORD r = Group(g);
  unsigned talkers = 0, listeners = 0, members = 0;
  for (unsigned k = 0; k < 8; ++k) {
    const bool t = ctx()->talkers[g][0] & (1u << k), l = ctx()->listeners[g][0] & (1u << k);
    talkers += t;
    listeners += l;
    // A channel in both masks is still one member, hence the "or" and not a sum.
    members += t || l;
  }
  EXPECT_EQ(r.members, members);
  EXPECT_EQ(r.talkers, talkers);
  EXPECT_EQ(r.listeners, listeners);
}

TEST_F(Switching, CodecHelpers) {
  ConnectInterrupt();
  // The table holds 16-bit words, low byte first: 2, 0xFFFA (-6), 3, 7, 0. The second word becomes
  // the channel's volume and the third its gain.
  const UCHAR table[KL_PXD_TABLE_BYTES] = {2, 0, 0xFA, 0xFF, 3, 0, 7, 0, 0, 0};
  ASSERT_EQ(KlPxd_SetPXD(ctx(), 2, table), STATUS_SUCCESS);
  EXPECT_EQ(+ext(2)->op.volume, -6);
  EXPECT_EQ(+ext(2)->op.gain, 3);
  UCHAR back[KL_PXD_TABLE_BYTES] = {};
  ASSERT_EQ(KlPxd_GetPXD(ctx(), 2, back), STATUS_SUCCESS);
  EXPECT_EQ(std::vector<UCHAR>(back, back + 10), std::vector<UCHAR>(table, table + 10));

  // The board-level channel's codec has three words.
  const UCHAR level[KL_PXD_TABLE_BYTES] = {1, 0, 4, 0, 5, 0, 9, 9, 9, 9};
  ASSERT_EQ(KlPxd_SetPXD(ctx(), 8, level), STATUS_SUCCESS);
  // Filled with 0xEE to show where the read stops: six bytes are written and byte 6 keeps its
  // value.
  UCHAR boardBack[KL_PXD_TABLE_BYTES] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
  ASSERT_EQ(KlPxd_GetPXD(ctx(), 8, boardBack), STATUS_SUCCESS);
  EXPECT_EQ(std::vector<UCHAR>(boardBack, boardBack + 6), std::vector<UCHAR>(level, level + 6));
  EXPECT_EQ(boardBack[6], 0xEE);
  ASSERT_TRUE(DrainCommands(ctx(), board()));
  auto sent = Commands(hapi::HAPI_CODEC2_REGS_SET);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].words[1], hapi::kBoardLevelLocal);
  EXPECT_EQ(sent[0].table, (std::vector<uint16_t>{1, 4, 5}));

  // The volume is a signed byte: -10 is passed as 0xF6 and must reach the DSP sign-extended, as
  // 0xFFF6.
  ASSERT_EQ(KlPxd_VolumeSet(ctx(), 3, UCHAR(-10)), STATUS_SUCCESS);
  EXPECT_EQ(+ext(3)->op.volume, -10);
  ASSERT_TRUE(DrainCommands(ctx(), board()));
  auto volume = Commands(hapi::HAPI_CODEC_GAIN);
  ASSERT_EQ(volume.size(), 1u);
  EXPECT_EQ(volume[0].words[3], 1);
  EXPECT_EQ(volume[0].words[4], USHORT(-10));

  // Boards without the codec functions refuse all three.
  ctx()->hardwareWord11 = 0;
  const NTSTATUS internal = NTSTATUS(0xE0002201);
  EXPECT_EQ(KlPxd_VolumeSet(ctx(), 3, 1), internal);
  EXPECT_EQ(KlPxd_GetPXD(ctx(), 3, back), internal);
  EXPECT_EQ(KlPxd_SetPXD(ctx(), 3, table), internal);
  // The channel is checked before the option word, so a bad channel keeps its own error even on
  // this board.
  EXPECT_EQ(KlPxd_SetPXD(ctx(), 9, table), NTSTATUS(KL_RET_INVALID_CHANNEL));
}

}  // namespace
}  // namespace zrpci_testing
