// Commands and messages through the port mailbox of a loaded ISA driver,
// taken by the latched interrupt or by the poll timer.
#include "isa_driver.h"

#include <algorithm>
#include <cstring>

#include <hapi/hapi.h>
#include <klcore/kl_hw.h>
#include <klcore/kl_lock.h>
#include <klcore/kl_queue.h>
#include <kldsp/kldsp_events.h>

#include "klisa/klisa_config.h"
#include "klisa/klisa_interrupt.h"
#include "klisa/klisa_mailbox.h"
#include "klisa/klisa_ports.h"

namespace isa_testing {
namespace {

struct Mode {
  const char* name;
  uint8_t interruptInUse, irq;
  bool interrupt;  // taken by the interrupt (else by the poll timer)
};

struct Site {
  ULONG board, unit, dsp;
  USHORT local;
};

class PortMailbox : public IsaDriver, public ::testing::WithParamInterface<Mode> {
 protected:
  void SetUp() override {
    SetUpBoards({16, 8}, GetParam().interruptInUse, GetParam().irq);
    ASSERT_EQ(Load(), STATUS_SUCCESS);
  }

  // A tone record written to a DSP-local channel's slot and read back: the
  // table through the data window, the reply's data read by the deferred
  // routine from the same DSP and unit, its wait released on the mapped
  // channel record. False when no reply came.
  bool RoundTrip(const Site& s, const std::vector<USHORT>& record, LONGLONG waitMs = 3000) {
    PKL_ISA_CONTEXT c = ctx();
    const USHORT set[hapi::kWords] = {hapi::HAPI_CPM_TONE_SET, s.local, 0, USHORT(record.size()),
                                      USHORT(hapi::kCommandData)};
    if (!KlHw_SendTableCommand(c, s.board, record.data(), ULONG(record.size()), set, s.dsp, s.unit)) return false;
    ULONG channel = 0;
    if (!KlIsa_ChannelOf(c, s.board, s.unit, s.dsp, s.local, &channel)) return false;
    PKL_CHANNEL_RECORD rec = KlChanRec(&c->core, channel);
    KeClearEvent(&rec->replyEvent);
    c->core.mailbox.awaitedChannel = USHORT(channel);
    c->core.mailbox.awaitedCode = hapi::HAPI_CPM_TONE_GET;
    const USHORT get[hapi::kWords] = {hapi::HAPI_CPM_TONE_GET, s.local, 0, record[0], 0};
    if (!KlHw_SendCommand(c, s.board, get, s.dsp, s.unit)) return false;
    LARGE_INTEGER timeout;
    timeout.QuadPart = -waitMs * 10000;
    if (KeWaitForSingleObject(&rec->replyEvent, Executive, KernelMode, FALSE, &timeout) != STATUS_SUCCESS) return false;
    return std::equal(record.begin(), record.end(), c->core.toneRecord);
  }

  // The scheduler has begun to take the messages of busy boards, and the
  // messages of the start have been taken.
  bool SchedulerServes() {
    PKL_ISA_CONTEXT c = ctx();
    return kl::testing::waitUntil([&] {
      return __atomic_load_n(&c->core.mailbox.poller, __ATOMIC_ACQUIRE) != 0 &&
             __atomic_load_n(&c->core.mailbox.polled, __ATOMIC_ACQUIRE) == 0;
    });
  }
  // The version reply of a DSP's local 0 has been dispatched on its channel
  // record (as a message the engine does not know).
  bool VersionReplyDispatched(ULONG b, ULONG unit, ULONG dsp) {
    PKL_ISA_CONTEXT c = ctx();
    ULONG record = 0;
    if (!KlIsa_ChannelOf(c, b, unit, dsp, 0, &record)) return false;
    return kl::testing::waitUntil([&] {
      KLDSP_QUEUE_EVENT ev{};
      while (KlQueue_DeqEvent(&c->core, record, &ev))
        if (ev.code == EVT_UNKNOWN_MSG && ev.value == hapi::HAPI_VERSION) return true;
      return false;
    });
  }
  // The last interrupt-control value written to every unit of both boards is `value`.
  bool EveryUnitReads(UCHAR value) {
    for (size_t b = 0; b < 2; ++b)
      for (unsigned u = 0; u < board(b).units(); ++u)
        if (board(b).controlHistory(u).back() != value) return false;
    return true;
  }
};

TEST_P(PortMailbox, CommandsAndRepliesReachEveryDspOfEveryUnit) {
  EXPECT_EQ(ctx()->interrupt != nullptr, GetParam().interrupt);
  EXPECT_EQ(ctx()->pollActive != 0, !GetParam().interrupt);
  const Site sites[] = {{0, 0, 1, 0}, {0, 0, 2, 2}, {0, 1, 1, 1}, {0, 1, 2, 3},
                        {0, 0, 1, 4}, {1, 0, 2, 3}, {1, 0, 1, 4}};
  USHORT slot = 1;
  for (const Site& s : sites) {
    SCOPED_TRACE(::testing::Message() << "board " << s.board << " unit " << s.unit << " DSP " << s.dsp << " local "
                                      << s.local);
    std::vector<USHORT> record(hapi::kToneRecordWords);
    for (unsigned i = 0; i < record.size(); ++i) record[i] = USHORT(0x100 * slot + i);
    record[0] = slot++;
    EXPECT_TRUE(RoundTrip(s, record));
    // The DSP of that unit took it.
    EXPECT_EQ(board(s.board).log().commandsWithCode(hapi::HAPI_CPM_TONE_SET).back().dsp, s.dsp);
  }
  // Every command carried its checksum.
  for (size_t b = 0; b < 2; ++b)
    for (unsigned n = 1; n <= 4; ++n) EXPECT_EQ(board(b).dsp(n).checksumErrors(), 0u);
}

TEST_P(PortMailbox, MessagesOfLocalsThatNameNoChannelAreDropped) {
  board(0).setFaults(kl::sim::world::FaultSet(kl::sim::world::Fault::BadLocalChannel), 3);
  std::vector<USHORT> record(hapi::kToneRecordWords, 7);
  record[0] = 2;
  EXPECT_FALSE(RoundTrip({0, 1, 1, 0}, record, 300));
  // Acknowledged all the same: the DSP's next message is not held back.
  board(0).setFaults(0, 3);
  EXPECT_EQ(board(0).dsp(3).queuedMessages(), 0u);
  EXPECT_TRUE(RoundTrip({0, 1, 1, 0}, record));
}

TEST_P(PortMailbox, ACommandTheDspNeverTakesIsReportedNotSent) {
  PKL_ISA_CONTEXT c = ctx();
  KlQueue_InitEventQueue(&c->core, 0);
  board(0).setFaults(kl::sim::world::FaultSet(kl::sim::world::Fault::StuckCommandFlag), 1);
  const USHORT version[hapi::kWords] = {hapi::HAPI_VERSION, 0, 0, 0, 0};
  ASSERT_TRUE(KlHw_SendCommand(c, 0, version, 1, 0));   // handed over, never taken
  EXPECT_FALSE(KlHw_SendCommand(c, 0, version, 1, 0));  // the flag stays up: dropped
  EXPECT_EQ(c->core.commandTimeouts, 1);
  KLDSP_QUEUE_EVENT ev{};
  ASSERT_TRUE(KlQueue_DeqEvent(&c->core, 0, &ev));
  EXPECT_EQ(ev.code, EVT_SYS_ERROR);
  EXPECT_EQ(ev.value, 1);
  board(0).setFaults(0, 1);
}

TEST_P(PortMailbox, DisablingStopsEveryUnitAndThePollTimer) {
  PKL_ISA_CONTEXT c = ctx();
  KlHw_Disable_KLDSP_Interrupts(c);
  EXPECT_EQ(c->pollActive, 0);
  if (!GetParam().interrupt) {
    EXPECT_EQ(c->pollStopped, 1);  // the poll routine saw the stop
  }
  EXPECT_EQ(c->interrupt, nullptr);
  for (size_t b = 0; b < 2; ++b) {
    for (unsigned u = 0; u < board(b).units(); ++u) {
      const auto history = board(b).controlHistory(u);
      ASSERT_GE(history.size(), 2u);
      EXPECT_EQ(history[history.size() - 2], 0x00);
      EXPECT_EQ(history.back(), 0x30);
    }
  }
}

// A pass enables again the interrupts of the units a message came from,
// where the next message may already wait; it leaves the other units alone.
TEST_P(PortMailbox, APassEnablesAgainOnlyTheUnitsAMessageCameFrom) {
  PKL_ISA_CONTEXT c = ctx();
  // Every message through the deferred routine: no scheduler takes any.
  ASSERT_TRUE(SchedulerServes());
  KlHw_SetMessagePoller(&c->core, FALSE);
  constexpr UCHAR kMark = 0x01;  // no value of the driver's own
  {
    KlHardwareLock lock(&c->core);
    for (ULONG u = 0; u < 2; ++u) KlIsa_Out(c, 0, u, KLISA_PORT_CONTROL, kMark);
  }
  const USHORT version[hapi::kWords] = {hapi::HAPI_VERSION, 0, 0, 0, 0};
  ASSERT_TRUE(KlHw_SendCommand(c, 1, version, 2, 0));
  ASSERT_TRUE(VersionReplyDispatched(1, 0, 2));
  for (ULONG u = 0; u < 2; ++u) EXPECT_EQ(board(0).controlHistory(u).back(), kMark) << "unit " << u;
  EXPECT_EQ(board(1).controlHistory(0).back(), KLISA_CONTROL_ENABLE);
}

// A message that came through the interrupt leaves the next ones to the
// scheduler, whose passes take them with every unit's interrupts off until
// the boards have been quiet.
TEST_P(PortMailbox, TheSchedulerTakesTheMessagesOfBusyBoards) {
  if (!GetParam().interrupt) GTEST_SKIP() << "the poll timer takes every message";
  PKL_ISA_CONTEXT c = ctx();
  ASSERT_TRUE(SchedulerServes());
  const USHORT version[hapi::kWords] = {hapi::HAPI_VERSION, 0, 0, 0, 0};
  ASSERT_TRUE(KlHw_SendCommand(c, 1, version, 2, 0));
  ASSERT_TRUE(VersionReplyDispatched(1, 0, 2));
  ASSERT_TRUE(kl::testing::waitUntil([&] { return __atomic_load_n(&c->core.mailbox.polled, __ATOMIC_ACQUIRE) != 0; }));
  EXPECT_TRUE(EveryUnitReads(KLISA_CONTROL_DISABLE));
  ASSERT_TRUE(KlHw_SendCommand(c, 0, version, 1, 1));
  ASSERT_TRUE(VersionReplyDispatched(0, 1, 1)) << "taken by a pass of the scheduler";
  EXPECT_TRUE(EveryUnitReads(KLISA_CONTROL_DISABLE)) << "the interrupts stay off meanwhile";
  ASSERT_TRUE(kl::testing::waitUntil([&] { return __atomic_load_n(&c->core.mailbox.polled, __ATOMIC_ACQUIRE) == 0; }));
  EXPECT_TRUE(EveryUnitReads(KLISA_CONTROL_ENABLE));
}

INSTANTIATE_TEST_SUITE_P(Modes, PortMailbox,
                         ::testing::Values(Mode{"Interrupt", 1, 10, true}, Mode{"PollTimer", 0, 0, false},
                                           Mode{"InterruptWithoutItsLineIsPolled", 1, 0, false}),
                         [](const auto& test) { return std::string(test.param.name); });

class StartConfiguration : public IsaDriver {
 protected:
  void SetUp() override {
    SetUpBoards({8, 4});
    ASSERT_EQ(Load(), STATUS_SUCCESS);
    for (size_t b = 0; b < 2; ++b) board(b).log().clear();  // the system start's own commands
    std::vector<uint8_t> pattern(900, 0);
    const LONG names[3] = {253, 257, 284};
    for (unsigned i = 0; i < 3; ++i) {
      KL_TONE_PARAMS t{};
      t.signalName = names[i];
      t.toneIndex = LONG(i);
      t.freq1 = 3;
      std::memcpy(pattern.data() + size_t(60) * i, &t, sizeof t);
    }
    std::vector<uint8_t> user(138, 0);
    const uint16_t userRecord[23] = {16, 0x300, 0, 1, 500, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7, 8, 9};
    std::memcpy(user.data() + 46, userRecord, sizeof userRecord);
    std::vector<uint8_t> misc(44, 0);
    misc[4] = 0x21;
    misc[8] = 0x42;
    params_ = std::make_unique<isa_parameters::Parameters>();
    params_->Binary("PATTERN_PARAMS", pattern).Binary("USRTONE_PARAMS", user).Binary("MISC_PARAMS", misc);
    params_->Binary("GENERAL_PARAMS", std::vector<uint8_t>(184, 0));
  }
  size_t Count(size_t b, uint16_t code) { return board(b).log().commandsWithCode(code).size(); }
  std::unique_ptr<isa_parameters::Parameters> params_;
};

TEST_F(StartConfiguration, TonesUserTonesAndDetectorTableReachEveryChannel) {
  ASSERT_EQ(KlCfg_ReadConfigParams(ctx()), STATUS_SUCCESS);
  const unsigned channels[2] = {8, 4};
  for (size_t b = 0; b < 2; ++b) {
    SCOPED_TRACE(b);
    // The last command to each DSP is taken, and logged, after the call returns.
    ASSERT_TRUE(CommandsTaken());
    const auto resets = board(b).log().commandsWithCode(hapi::HAPI_CPM_TONE_RESET);
    ASSERT_EQ(resets.size(), 1u);
    EXPECT_EQ(resets[0].words[hapi::kChannel], hapi::kBoardLevelLocal);
    EXPECT_EQ(resets[0].words[hapi::kParam2], 15);
    // Busy and SIT (257 is no signal the DSPs take) and the user tone.
    const auto sets = board(b).log().commandsWithCode(hapi::HAPI_CPM_TONE_SET);
    ASSERT_EQ(sets.size(), 3u * channels[b]);
    // The DSPs take their commands in parallel: counted, not taken in order.
    auto records = [&](auto is) { return size_t(std::count_if(sets.begin(), sets.end(), is)); };
    EXPECT_EQ(records([](const sb::CommandRecord& r) { return r.table[1] == 253 && r.table[4] == 440; }), channels[b]);
    EXPECT_EQ(records([](const sb::CommandRecord& r) { return r.table[2] == 1; }), channels[b]);  // SIT: signal type 1
    EXPECT_EQ(records([](const sb::CommandRecord& r) { return r.table[1] == 0x300; }), channels[b]);
    const auto detector = board(b).log().commandsWithCode(hapi::HAPI_CPM_DETECTOR_SET);
    ASSERT_EQ(detector.size(), channels[b]);
    EXPECT_EQ(detector[0].table.size(), 14u);
    EXPECT_EQ(detector[0].table[2], 0x21);
    EXPECT_EQ(detector[0].table[4], 0x42);
  }
  const KL_USRTONE_SLOT& slot = KlChn(&ctx()->core, 11)->usrTones[1];
  const uint16_t toneId = slot.toneId;  // a packed field
  EXPECT_EQ(toneId, 0x300);
  EXPECT_EQ(slot.options[0], 7);
  EXPECT_EQ(slot.options[2], 9);
  EXPECT_EQ(ctx()->core.cfg.cpmTonesLoaded, 1);
}

TEST_F(StartConfiguration, OptionalValuesAreSkippedAndRequiredOnesFailTheStart) {
  params_->Remove("MISC_PARAMS").Remove("USRTONE_PARAMS");
  ASSERT_EQ(KlCfg_ReadConfigParams(ctx()), STATUS_SUCCESS);
  ASSERT_TRUE(CommandsTaken());
  EXPECT_EQ(Count(0, hapi::HAPI_CPM_DETECTOR_SET), 0u);
  EXPECT_EQ(Count(0, hapi::HAPI_CPM_TONE_SET), 2u * 8);
  params_->Remove("GENERAL_PARAMS");
  EXPECT_FALSE(NT_SUCCESS(KlCfg_ReadConfigParams(ctx())));
  params_->Remove("PATTERN_PARAMS");
  ASSERT_TRUE(CommandsTaken());
  const size_t before = Count(0, hapi::HAPI_CPM_TONE_RESET);
  EXPECT_FALSE(NT_SUCCESS(KlCfg_ReadConfigParams(ctx())));
  ASSERT_TRUE(CommandsTaken());
  EXPECT_EQ(Count(0, hapi::HAPI_CPM_TONE_RESET), before);  // nothing else was sent
}

}  // namespace
}  // namespace isa_testing
