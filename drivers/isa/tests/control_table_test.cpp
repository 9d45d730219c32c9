// The ISA answers of the control switch on a loaded driver over boards of 8
// and 16 channels (26 channel records): block lengths, the channel ranges of
// the event and stream requests, the requests that pick a board, the switch
// as one for the whole device, and the requests the ISA device does not
// serve. The cases run in order (the switch's start and stop among them).
#include "isa_driver.h"

#include <cstring>

#include <klcore/kl_queue.h>
#include <klcore/kl_status.h>
#include <kldsp/kldsp.h>
#include <kldsp/kldsp_status.h>

namespace isa_testing {
namespace {

// Loads the driver on two boards for each test. Records 0 to 7 are the channels of board 0, 8 to
// 23 those of board 1, and 24 and 25 the board-level records of the two. The option words are
// given to the second board only, so an answer for the wrong board shows.
class ControlTable : public IsaDriver {
 protected:
  void SetUp() override {
    SetUpWorld(World({{8, 41}, {16, 72, "option-word-10 = 0x0003\noption-word-11 = 0x0015\n"}}));
    // World, firmware file and parameters all have to be in place before Load, which finds the
    // boards and downloads the firmware from them.
    isa_parameters::Parameters().Boards(0, 0, BoardSlots(2), WriteFirmware(sb::buildCoff(TestFirmware())));
    ASSERT_EQ(Load(), STATUS_SUCCESS);
    ASSERT_TRUE(CommandsTaken());
  }
};

TEST_F(ControlTable, EachCodeGetsItsIsaAnswer) {
  // A request is described by its block length and its first two words: word0 picks the channel or
  // board, and word1 carries the action where an event is taken.
  struct Case {
    const char* name;
    ULONG code;
    size_t length;
    uint16_t word0;
    NTSTATUS status;
    uint16_t word1 = 0;
  };
  // The event request and stream start, stop, pause and resume answer a number past the end with
  // kParam; stream data, channel requests and requests that pick a board answer with kChannel.
  const NTSTATUS kParam = NTSTATUS(KL_RET_INVALID_PARAM), kChannel = NTSTATUS(KL_RET_INVALID_CHANNEL);
  // The switch cases share one driver and depend on their order. Stop and split give KLC_MUX_OFF
  // until the start, a second start gives KLC_MUX_ON, and the split then succeeds. The closed
  // group is asked for while the switch is on, so its kParam is about the group and not about a
  // stopped switch.
  const Case cases[] = {
      {"check with any channel word", IOCTL_KLDSP_L_CHECK, 15, 999, STATUS_SUCCESS},
      {"version", IOCTL_KLDSP_L_VERSION, 6, 999, STATUS_SUCCESS},
      {"version type", IOCTL_KLDSP_L_VERSIONTYPE, 6, 999, STATUS_SUCCESS},
      {"board information of the last board", IOCTL_KLDSP_L_GET_BOARDINFO, 34, 1, STATUS_SUCCESS},
      {"serial number of the last board", IOCTL_KLDSP_L_GET_BOARD_SERIAL_NUMBER, 10, 1, STATUS_SUCCESS},
      {"events of the last board-level channel", IOCTL_KLDSP_L_EVENT, 28, 25, NTSTATUS(KL_XRET_QEMPTY),
       KLDSP_EVENT_TAKE},
      {"event past the boards plus channels", IOCTL_KLDSP_L_EVENT, 28, 26, kParam, KLDSP_EVENT_TAKE},
      {"stream event past them", IOCTL_KLDSP_L_STREAM_EVENT, 28, 26, kParam},
      {"stream start past them", IOCTL_KLDSP_L_STREAM_START, 16, 26, kParam},
      {"stream stop past them", IOCTL_KLDSP_L_STREAM_STOP, 16, 30, kParam},
      {"stream pause past them", IOCTL_KLDSP_L_STREAM_PAUSE, 2, 26, kParam},
      {"stream resume past them", IOCTL_KLDSP_L_STREAM_RESUME, 2, 26, kParam},
      {"stream data past the records", IOCTL_KLDSP_L_STREAM_IN, 16, 26, kChannel},
      {"stream data out past the records", IOCTL_KLDSP_L_STREAM_OUT, 16, 40, kChannel},
      {"a short global event block", IOCTL_KLDSP_L_GEVENT, 31, 0, STATUS_BUFFER_TOO_SMALL},
      {"a short switch command", IOCTL_KLDSP_L_SWITCH_CMD, 18, 0, STATUS_BUFFER_TOO_SMALL},
      {"a switch command of no operation", IOCTL_KLDSP_L_SWITCH_CMD, 19, 0, STATUS_NOT_IMPLEMENTED},
      {"a short group array", IOCTL_KLDSP_L_MUX_ARRAY, 517, KLDSP_MUX_ARRAY_GET, STATUS_BUFFER_TOO_SMALL},
      {"a group array of no action", IOCTL_KLDSP_L_MUX_ARRAY, 518, 0, NTSTATUS(KL_XRET_BADPARAM)},
      {"forced on-hook", IOCTL_KLDSP_L_FORCE_ONHOOK, 100, 0, STATUS_NOT_IMPLEMENTED},
      {"serial number of no board", IOCTL_KLDSP_L_GET_BOARD_SERIAL_NUMBER, 10, 2, kChannel},
      {"board information past the bus", IOCTL_KLDSP_L_GET_BOARDINFO, 34, 2, kChannel},
      {"XBOARDINFO of no board", IOCTL_KLDSP_L_XBOARDINFO, 16, 2, kChannel},
      {"OEM text of no board", IOCTL_KLDSP_L_OEM, 35, 2, kChannel},
      {"hook on a board-level record", IOCTL_KLDSP_L_HOOK, 100, 24, kChannel},
      {"channel stop past the records", IOCTL_KLDSP_L_STOPCH, 4, 26, kChannel},
      {"channel status past the records", IOCTL_KLDSP_L_CHANSTAT, 34, 26, kChannel},
      {"switch stop before the start", IOCTL_KLDSP_L_STOP_MUX, 0, 0, KlStatus(KLC_MUX_OFF)},
      {"split of every join before the start", IOCTL_KLDSP_L_SPLIT_ALL, 0, 0, KlStatus(KLC_MUX_OFF)},
      {"the switch started", IOCTL_KLDSP_L_START_MUX, 1, 0, STATUS_SUCCESS},
      {"and started again", IOCTL_KLDSP_L_START_MUX, 1, 0, KlStatus(KLC_MUX_ON)},
      {"split of every join", IOCTL_KLDSP_L_SPLIT_ALL, 0, 0, STATUS_SUCCESS},
      {"a group array of a closed group", IOCTL_KLDSP_L_MUX_ARRAY, 518, KLDSP_MUX_ARRAY_GET, kParam},
      {"switch stop", IOCTL_KLDSP_L_STOP_MUX, 0, 0, STATUS_SUCCESS},
      {"a code of neither driver", KLDSP_CTL_CODE(0x8FF), 4, 0, STATUS_NOT_IMPLEMENTED},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    std::vector<uint8_t> block(tc.length, 0);
    // Blocks of 0 and 1 bytes, as for switch stop and start, have no room for the first word, and
    // the 2-byte pause and resume blocks none for the second. The rest of a block stays zero.
    if (tc.length >= 2) std::memcpy(block.data(), &tc.word0, 2);
    if (tc.length >= 4) std::memcpy(block.data() + 2, &tc.word1, 2);
    EXPECT_EQ(Control(tc.code, block), tc.status);
  }
}

TEST_F(ControlTable, BoardRequestsAnswerForThePickedBoard) {
  KLDSP_XBOARDINFO_REQUEST x{};
  x.board = 1;
  ASSERT_EQ(Control(IOCTL_KLDSP_L_XBOARDINFO, x, &x), STATUS_SUCCESS);
  // The first hardware word answers with option word 11 and the second with option word 10, so the
  // two come in the opposite order to their numbers.
  EXPECT_EQ(uint16_t(x.hardware1), 0x0015);
  EXPECT_EQ(uint16_t(x.hardware2), 0x0003);
}

// Driver and user events carry the board of their channel (the board-level
// records included) in the board word.
TEST_F(ControlTable, EventsCarryTheirChannelsBoard) {
  // The queue functions are called directly on the loaded driver's context, not through a control
  // request, so both ways of putting an event can be tried on any record.
  PKL_CONFIG_INFO core = &ctx()->core;
  struct Case {
    ULONG channel;
    bool user;
    USHORT board;
  };
  // 3 lies on board 0, 8 and 23 are the first and last channels of board 1, and 25 is the
  // board-level record of board 1. Channel 23 goes through the user event path, the others through
  // the driver's.
  for (const Case& tc : {Case{3, false, 0}, Case{8, false, 1}, Case{23, true, 1}, Case{25, false, 1}}) {
    SCOPED_TRACE(tc.channel);
    // The event is put and taken back at once, so the one dequeued is the one just made as long as
    // nothing else was waiting on that channel.
    ASSERT_TRUE(tc.user ? KlQueue_PutUsrEvent(core, tc.channel, 77, 1, 2)
                        : KlQueue_PutEvent(core, tc.channel, 77, 1, 2));
    KLDSP_QUEUE_EVENT e{};
    ASSERT_TRUE(KlQueue_DeqEvent(core, tc.channel, &e));
    // The channel word counts from 1, so index 3 reads 4, while the board word below counts from
    // 0.
    EXPECT_EQ(uint16_t(e.channel), tc.channel + 1);
    EXPECT_EQ(uint16_t(e.board), tc.board);
  }
}

}  // namespace
}  // namespace isa_testing
