// System start on a simulated board: the configuration as the DSPs receive
// it, the start-up command stream, failed starts, stop, hook, wink and
// channel stop.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "board_registry.h"
#include "command_drain.h"
#include "kl/test_env.h"
#include "klcore/kl_api.h"
#include "klcore/kl_cmd.h"
#include "klcore/kl_config.h"
#include "klcore/kl_lock.h"
#include "klcore/kl_queue.h"
#include "kldsp/kldsp_events.h"
#include "kldsp/kldsp_status.h"
#include "sim_board.h"

namespace zrpci_testing {
namespace {

namespace sw = kl::sim::world;
using board_registry::Parameters;

// Builds the default world text with another board type by replacing the first "type = A", so "G"
// gives "type = G". The default text must contain that string: if find returned npos, replace
// would throw std::out_of_range.
std::string WorldOfType(const char* type) {
  std::string text(sw::defaultWorldText());
  const std::string from = "type = A";
  text.replace(text.find(from), from.size(), std::string("type = ") + type);
  return text;
}

// Fixture that writes registry values through params_, loads them into the driver, starts the
// board and compares the simulated board's command log with the driver's own channel state. Tests
// that need a fault or a failing load call Load and KlApi_SysStart themselves instead of Start.
class SystemStart : public SimBoard {
 public:
  void SetUp() override {
    params_.Defaults();
    SetUpBoard();
    Report();
  }
  void TearDown() override {
    KlCfg_FreeParamPath(ctx());
    SimBoard::TearDown();
  }

  // The option words the board report gives (the board set-up keeps them).
  void Report() {
    // Has to run again after each SetUpBoard, which is why SetUp and OtherBoard both end with it.
    ctx()->hardwareWord10 = board().config().optionWord10;
    ctx()->hardwareWord11 = board().config().optionWord11;
  }
  // Replaces the running board with one of the given type inside a test. params_ is not touched,
  // so the registry values set so far also apply to the new board, but the caller must call Start
  // again before using channels.
  void OtherBoard(const char* type) {
    // The parameter path goes first and the board second, the same order as in TearDown.
    KlCfg_FreeParamPath(ctx());
    SimBoard::TearDown();
    // The three pointers still name objects of the board just torn down, so they are cleared
    // before the next set-up.
    interrupt_ = NULL;
    device_ = NULL;
    driverObject_ = NULL;
    SetUpBoard(WorldOfType(type));
    Report();
  }

  // Frees the path of an earlier load before reading the service path again, so a test can load as
  // often as it likes on one board.
  NTSTATUS Load() {
    UNICODE_STRING service = board_registry::ServicePath();
    KlCfg_FreeParamPath(ctx());
    return KlLoadConfigInfo(ctx(), &service);
  }
  // Loads the configuration and starts the board; the log holds what the
  // start sent once every command was taken.
  NTSTATUS Start() {
    // A failed load is only recorded here and the start still runs, so the returned status is that
    // of the start alone. The log is cleared between the two so that it holds nothing from the
    // load or from an earlier start.
    EXPECT_EQ(Load(), STATUS_SUCCESS);
    board().log().clear();
    NTSTATUS status = KlApi_SysStart(ctx());
    Settle();
    return status;
  }
  // Every command sent so far is in the log (unless a DSP takes none).
  void Settle() { DrainCommands(ctx(), board()); }

  // Returns copies, so the result stays valid when the log is cleared afterwards. The other stages
  // a command can have, such as those of booting, are left out.
  std::vector<sb::CommandRecord> Firmware() {
    std::vector<sb::CommandRecord> out;
    for (auto& c : board().log().commands())
      if (c.stage == sb::Stage::Firmware) out.push_back(c);
    return out;
  }
  // The firmware commands with this code to one DSP-local channel.
  std::vector<sb::CommandRecord> To(uint16_t code, unsigned dsp, unsigned local) {
    // The channel is the number inside the DSP, not the board's. On an eight-channel board, board
    // channel 5 is DSP 2 local 1 and channel 7 is DSP 2 local 3.
    std::vector<sb::CommandRecord> out;
    for (auto& c : Commands(code))
      if (c.dsp == dsp && c.words[hapi::kChannel] == local) out.push_back(c);
    return out;
  }
  // The table board channel 0 received last, since a start may send the same table more than once.
  // With nothing sent the result is empty, and a later at() throws and fails the test rather than
  // reading past the end.
  std::vector<uint16_t> TableSent(uint16_t code) {
    auto sent = To(code, 1, 0);
    return sent.empty() ? std::vector<uint16_t>() : sent.back().table;
  }

  Parameters params_;
};

// The configuration cases, checked by what the board received at start.
TEST_F(SystemStart, ConfigurationReachesTheBoard) {
  // One row of the table: set changes the registry values after they were put back to their
  // defaults, and check looks at the result after a successful start.
  struct Case {
    const char* name;
    std::function<void(Parameters&)> set;
    std::function<void(SystemStart&)> check;
  };
  const Case cases[] = {
      {"dword 0 = 11 gives format 34", [](Parameters& p) { p.General(0, 11); },
       [](SystemStart& t) { EXPECT_EQ(t.ctx()->defaultFormat, 34); }},
      {"dword 0 = 12 gives 2048", [](Parameters& p) { p.General(0, 12); },
       [](SystemStart& t) { EXPECT_EQ(t.ctx()->defaultFormat, 2048); }},
      {"dword 2 = 1 gives companding 2", [](Parameters& p) { p.General(2, 1); },
       [](SystemStart& t) { EXPECT_EQ(t.TableSent(hapi::HAPI_CODEC_REGS_SET).at(0), 2); }},
      {"dword 2 = 7 gives companding 1", [](Parameters& p) { p.General(2, 7); },
       [](SystemStart& t) { EXPECT_EQ(t.TableSent(hapi::HAPI_CODEC_REGS_SET).at(0), 1); }},
      {"dword 20 = 0 is taken, dword 22 = 0 keeps 150", [](Parameters& p) { p.General(20, 0).General(22, 0); },
       [](SystemStart& t) {
         // Zero is a real setting for dword 20 but means "use the default" for dword 22. The delay
         // is checked twice, in word 2 of the line table (LINE_REG_WINK_DELAY) and in the driver's
         // own copy for channel 3. The unary plus makes a promoted temporary, so gtest prints a
         // number.
         EXPECT_EQ(t.ctx()->dialWaitSwitch, 0);
         EXPECT_EQ(t.TableSent(hapi::HAPI_LINE_REGS_SET).at(2), 150);
         EXPECT_EQ(+t.ext(3)->op.winkDelay, 150);
       }},
      {"dword 22 = 300 is the wink delay", [](Parameters& p) { p.General(22, 300); },
       [](SystemStart& t) {
         EXPECT_EQ(t.TableSent(hapi::HAPI_LINE_REGS_SET).at(2), 300);
         EXPECT_EQ(+t.ext(3)->op.winkDelay, 300);
       }},
      {"dword 41 split into minimum silence and noise", [](Parameters& p) { p.General(41, 0x00320064); },
       [](SystemStart& t) {
         // The low half 0x0064 = 100 lands in word 1 and the high half 0x0032 = 50 in word 4. The
         // size is asserted before indexing; a failed assertion leaves only this lambda, and the
         // loop goes on with the next case.
         auto act = t.TableSent(hapi::HAPI_ACT_REGS_SET);
         ASSERT_EQ(act.size(), 6u);
         EXPECT_EQ(act[1], 100);
         EXPECT_EQ(act[4], 50);
       }},
      {"dwords 31 and 32 are the call-progress limits of every channel",
       [](Parameters& p) { p.General(31, 6500).General(32, 40000); },
       [](SystemStart& t) {
         // 40000 is above 32767, so this also shows that the limit is not kept as a signed 16-bit
         // value.
         EXPECT_EQ(+t.ext(2)->op.maxSigTime, 6500);
         EXPECT_EQ(+t.ext(2)->op.maxSilTime, 40000);
       }},
      {"dword 8 sends the media parameter", [](Parameters& p) { p.General(8, 0x1234); },
       [](SystemStart& t) {
         // DSP 2 local 3 is board channel 7, the last one, so the parameter is seen to reach the
         // far end of the board. Word 3 is MEDIA_PARAM_WORD and word 4 carries the dword.
         auto sent = t.To(hapi::HAPI_MEDIA_PARAM, 2, 3);
         ASSERT_EQ(sent.size(), 1u);
         EXPECT_EQ(sent[0].words[3], 0x8800);
         EXPECT_EQ(sent[0].words[4], 0x1234);
       }},
      {"dwords 10 and 42 in the generator and digit tables", [](Parameters& p) { p.General(10, 120).General(42, 60); },
       [](SystemStart& t) {
         // Each dword replaces word 0 of its table and the remaining words keep their defaults.
         EXPECT_EQ(t.TableSent(hapi::HAPI_GEN_REGS_SET), (std::vector<uint16_t>{120, 50, 7300, 9190}));
         EXPECT_EQ(t.TableSent(hapi::HAPI_DTMF_REGS_SET), (std::vector<uint16_t>{60, 1}));
         // The driver's copy holds 2 in this word while the DSP was sent 1, so the two tables
         // cannot be compared with each other directly.
         EXPECT_EQ(t.ctx()->dtmfRegs[1], 2);
       }},
      {"user tone with signal name 251 is neither sent nor slotted",
       [](Parameters& p) { p.Binary("USRTONE_PARAMS", board_registry::UserTones(0, 251, 0)); },
       [](SystemStart& t) {
         auto tones = t.To(hapi::HAPI_CPM_TONE_SET, 2, 1);
         // Slots 0-14 are call progress and 15-17 user tones. Leaving out slot 16 gives 15 + 2 =
         // 17 commands, and the last two carry slots 15 and 17: a skipped tone does not move the
         // later ones down.
         ASSERT_EQ(tones.size(), 17u);
         EXPECT_EQ(tones[15].table.at(0), 15);
         EXPECT_EQ(tones[16].table.at(0), 17);
         EXPECT_EQ(+t.ext(5)->usrTones[0].toneId, 0);
         EXPECT_EQ(+t.ext(5)->usrTones[0].options[1], 0x02);
         // The skipped tone keeps its place in the channel's array, marked empty, so tone 2 stays
         // at index 2.
         EXPECT_EQ(+t.ext(5)->usrTones[1].toneId, KL_TONE_SLOT_EMPTY);
         EXPECT_EQ(+t.ext(5)->usrTones[2].options[0], 3);
       }},
      {"missing user tones leave the slots empty", [](Parameters& p) { p.Remove("USRTONE_PARAMS"); },
       [](SystemStart& t) {
         // Only the 15 call-progress tones are left of the 18 slots.
         EXPECT_EQ(t.To(hapi::HAPI_CPM_TONE_SET, 1, 0).size(), 15u);
         for (auto& slot : t.ext(0)->usrTones) EXPECT_EQ(+slot.toneId, KL_TONE_SLOT_EMPTY);
       }},
      {"board flag 0x10 sends the board option", [](Parameters& p) { p.Hardware(0, 0, 0x10); },
       [](SystemStart& t) {
         auto sent = t.To(hapi::HAPI_BOARD_PARAM, 1, 0);
         ASSERT_EQ(sent.size(), 1u);
         EXPECT_EQ(sent[0].words[3], 1);
         EXPECT_EQ(sent[0].words[4], 1);
       }},
      {"a short GENERAL_PARAMS leaves the later dwords at their defaults",
       [](Parameters& p) {
         // Four bytes are a single little-endian dword with the value 11, so dword 0 is given and
         // dword 1 onwards is absent.
         p.Binary("GENERAL_PARAMS", {11, 0, 0, 0});
       },
       [](SystemStart& t) {
         EXPECT_EQ(t.ctx()->defaultFormat, 34);
         EXPECT_EQ(t.TableSent(hapi::HAPI_LINE_REGS_SET),
                   (std::vector<uint16_t>{38, 500, 150, 150, 44, 2000, 40, 60, 1000, 50, 0, 300, 500, 8000, 2, 1, 0,
                                          200, 500}));
       }},
      {"codec gains within range", [](Parameters& p) { p.General(3, uint32_t(-6)).General(4, 30); },
       [](SystemStart& t) {
         // -6 is accepted and travels as 65530 (65536 - 6) in an unsigned word. The 30 does not
         // get through: the table and the channel both end with gain 0.
         auto codec = t.TableSent(hapi::HAPI_CODEC_REGS_SET);
         EXPECT_EQ(codec.at(1), USHORT(-6));
         EXPECT_EQ(codec.at(2), 0);
         EXPECT_EQ(+t.ext(0)->op.volume, -6);
         EXPECT_EQ(+t.ext(0)->op.gain, 0);
       }},
  };
  // Writing the defaults first keeps one row's values, or its removed value, from leaking into the
  // next. The same board is started again for each row without a stop between, and Start clears
  // the log, so the expected command counts are per start.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    params_.Defaults();
    c.set(params_);
    ASSERT_EQ(Start(), STATUS_SUCCESS);
    c.check(*this);
  }
}

TEST_F(SystemStart, MissingOrMistypedValuesFailTheLoadOrTheStart) {
  // The length 7 counts the six characters and the embedded null, which construction from a plain
  // string would cut off. This value is checked by the load, unlike the ones below.
  params_.Raw("DOWNLOADFILE_PARAMS", kl::reg::kMultiSz, board_registry::Utf16(std::u16string(u"/a.out\0", 7)));
  EXPECT_EQ(Load(), STATUS_INVALID_PARAMETER);

  // The load succeeds without GENERAL_PARAMS because the start is what reads it. That is also why
  // the later steps change the registry and start again without another Load.
  params_.Defaults().Remove("GENERAL_PARAMS");
  ASSERT_EQ(Load(), STATUS_SUCCESS);
  EXPECT_EQ(KlApi_SysStart(ctx()), STATUS_OBJECT_NAME_NOT_FOUND);
  // A start that fails on its configuration leaves interrupts off.
  EXPECT_EQ(ctx()->mailbox.interruptsEnabled, 0);
  params_.Defaults().Remove("CPMTONE_PARAMS");
  EXPECT_EQ(KlApi_SysStart(ctx()), STATUS_OBJECT_NAME_NOT_FOUND);
  // A value that is present with the wrong type gives a different status from one that is absent.
  params_.Defaults().Raw("GENERAL_PARAMS", kl::reg::kSz, board_registry::Utf16(u"0"));
  EXPECT_EQ(KlApi_SysStart(ctx()), STATUS_INVALID_PARAMETER);
}

TEST_F(SystemStart, AllZeroGeneralParamsLineInterfaceTable) {
  ASSERT_EQ(Start(), STATUS_SUCCESS);
  // The words are indexed by LINE_REG_*: words 0 and 4 are the characters '&' (38) and ',' (44),
  // words 2 and 3 the wink delay and time, word 18 the off-hook delay.
  const std::vector<uint16_t> expected = {38, 500, 150, 150,  44, 2000, 40, 60,  1000, 50,
                                          0,  300, 500, 8000, 2,  1,    0,  200, 500};
  // Two DSPs with four voice channels each; every one must get the table exactly once.
  for (unsigned dsp = 1; dsp <= 2; ++dsp) {
    for (unsigned local = 0; local < 4; ++local) {
      SCOPED_TRACE(testing::Message() << "dsp " << dsp << " local " << local);
      auto sent = To(hapi::HAPI_LINE_REGS_SET, dsp, local);
      ASSERT_EQ(sent.size(), 1u);
      EXPECT_EQ(sent[0].table, expected);
    }
  }
  // The second codec table goes to the board-level channel, local 4, which exists on DSP 1 only.
  auto codec2 = To(hapi::HAPI_CODEC2_REGS_SET, 1, hapi::kBoardLevelLocal);
  ASSERT_EQ(codec2.size(), 1u);
  EXPECT_EQ(codec2[0].table, (std::vector<uint16_t>{1, 0, 0}));
}

// The start-up commands of the default world's board, per DSP in the order
// taken, against the checked-in log (KL_UPDATE_GOLDEN=1 rewrites it).
TEST_F(SystemStart, GoldenStartUpLogOfTypeA) {
  // The golden file belongs to type A. With another type in the default world the comparison would
  // be meaningless, and an update run would overwrite the file with the wrong board's log.
  ASSERT_EQ(board().identity().type, unsigned('A'));
  ASSERT_EQ(Start(), STATUS_SUCCESS);
  std::ostringstream out;
  // Going through the log once per DSP keeps the order within a DSP but drops how the two DSPs'
  // commands interleave, so that cannot change the result.
  for (unsigned dsp = 1; dsp <= 2; ++dsp) {
    for (auto& c : Firmware()) {
      if (c.dsp != dsp) continue;
      char line[64];
      // Word 2, the checksum, is left out of the line because it follows from the other four; it
      // is checked separately through checksumOk.
      std::snprintf(line, sizeof line, "dsp%u %04X %u %u %u", c.dsp, c.words[0], c.words[1], c.words[3], c.words[4]);
      out << line;
      if (!c.table.empty()) {
        out << " :";
        for (uint16_t w : c.table) out << ' ' << w;
      }
      EXPECT_TRUE(c.checksumOk) << line;
      out << '\n';
    }
  }
  const std::string path = kl::testing::sourceDir() + "/drivers/pci/tests/golden/system_start_A.log";
  // Only a value beginning with '1' rewrites the file. The temporary stream closes at the end of
  // its statement, so the read below sees the new text and an update run then compares the log
  // with itself.
  if (const char* update = std::getenv("KL_UPDATE_GOLDEN"); update && *update == '1') {
    std::ofstream(path) << out.str();
  }
  std::ifstream file(path);
  ASSERT_TRUE(file.good()) << path;
  std::stringstream golden;
  golden << file.rdbuf();
  EXPECT_EQ(out.str(), golden.str());
}

TEST_F(SystemStart, ChannelsAfterStart) {
  ctx()->clockPulse = 1ull << 40;  // a mark the start must replace
  ASSERT_EQ(Start(), STATUS_SUCCESS);
  EXPECT_EQ(ctx()->sysStarted, 1);
  // This flag is 0 after a successful system start and also after a failed one, so it cannot tell
  // the two apart; sysStarted is the one that a successful start sets.
  EXPECT_EQ(ctx()->started, 0);
  EXPECT_EQ(ctx()->switchStarted, 0);
  EXPECT_EQ(ctx()->mailbox.interruptsEnabled, 1);
  EXPECT_LT(KlHw_ClockPulse(ctx()), 100u);  // restarted by the start
  for (ULONG ch = 0; ch < KlChannelCount(ctx()); ++ch) {
    SCOPED_TRACE(ch);
    PKL_CHANNEL_EXT e = ext(ch);
    EXPECT_EQ(+e->status.state, CHST_IDLE);
    EXPECT_EQ(+e->status.eventMask, KLDSP_EVMASK_DEFAULT);
    // 184 is 0xB8, which has bit 0x10 set. A ring clears that bit, as the line message test below
    // relies on.
    EXPECT_EQ(+e->status.lineStatus, 184);
    EXPECT_EQ(+e->term.TermMask, 0xFF01);
    EXPECT_EQ(+e->op.defTermMask, 0xFF01);
    EXPECT_EQ(+e->op.cpmTimeout, 4);
    EXPECT_EQ(+e->op.defCpmMode, 1);
    EXPECT_EQ(+e->op.maxSigTime, 650);
    EXPECT_EQ(+e->op.maxSilTime, 4000);
    EXPECT_EQ(+e->op.winkTime, 150);
    EXPECT_EQ(+e->op.alertFreq, 1400);
    EXPECT_EQ(+e->op.alertLevel, -25);
    EXPECT_EQ(+e->op.alertDuration, 200);
    EXPECT_EQ(+e->op.alertInterval, 15000u);
    EXPECT_EQ(e->events.open, 1);
    // Channels 6 and 7 are DSP 2 locals 2 and 3, the same two that receive HAPI_PHONE_SIDE below.
    EXPECT_EQ(+e->op.lineType, ch == 6 || ch == 7 ? 1 : 0);
  }
  // Phone-side channels of a type 'A' board, and every channel's detectors.
  EXPECT_EQ(Commands(hapi::HAPI_PHONE_SIDE).size(), 2u);
  EXPECT_EQ(To(hapi::HAPI_PHONE_SIDE, 2, 2).size(), 1u);
  EXPECT_EQ(To(hapi::HAPI_PHONE_SIDE, 2, 3).size(), 1u);
  EXPECT_EQ(Commands(hapi::HAPI_DTMF_DETECT).size(), 8u);
  for (auto& c : Commands(hapi::HAPI_CALLERID_DETECT)) {
    // Turns the DSP-local number back into the board's: DSP 2 local 2 becomes 2 + 4 = 6.
    const unsigned ch = c.dsp == 1 ? c.words[1] : c.words[1] + 4u;
    // Caller ID detection is switched off on the phone-side channels and on for the rest.
    EXPECT_EQ(c.words[3], ch == 6 || ch == 7 ? 0 : 1) << "channel " << ch;
  }

  // The stop undoes both things checked above: interrupts go off and every channel's event queue
  // closes.
  KlApi_SysStop(ctx());
  EXPECT_EQ(ctx()->mailbox.interruptsEnabled, 0);
  for (ULONG ch = 0; ch < KlChannelCount(ctx()); ++ch) EXPECT_EQ(ext(ch)->events.open, 0);
}

// The start sets a channel's defaults with the board's interrupts enabled:
// the deferred routine's line messages and the clearing take turns under the
// ISR lock (the thread sanitizer build reports a clearing outside it).
TEST_F(SystemStart, ChannelDefaultsAreSetWhileLineMessagesArrive) {
  ConnectInterrupt();
  constexpr int kRings = 200;
  // Raised after the last command, this ends the loop on the main thread. It is atomic because
  // both threads use it without a lock.
  std::atomic<bool> sent{false};
  std::thread dsp([&] {
    for (int i = 0; i < kRings; ++i) EXPECT_TRUE(KlCmd_HAPICMDSent(ctx(), 0, TEST_BURST, 1, hapi::HAPI_MSG_RING));
    sent = true;
  });
  while (!sent) KlApi_InitChannelDefaults(ctx(), 0);
  dsp.join();
  // A ring after the defaults reaches the channel: the line is marked rung.
  KlApi_InitChannelDefaults(ctx(), 0);
  ASSERT_TRUE(KlCmd_HAPICMDSent(ctx(), 0, TEST_BURST, 1, hapi::HAPI_MSG_RING));
  // The deferred routine writes the same channel fields, so the test reads them under the ISR lock
  // too. The defaults set bit 0x10, and seeing it clear proves that a ring arrived.
  EXPECT_TRUE(WaitFor([&] { return KlWithIsrLock(ctx(), [&] { return (ext(0)->status.lineStatus & 0x10) == 0; }); }));
  EXPECT_EQ(KlWithIsrLock(ctx(), [&] { return +ext(0)->term.TermMask; }), 0xFF01);
}

TEST_F(SystemStart, PhoneSideChannelsByBoardType) {
  // phoneSide lists the channels expected to get HAPI_PHONE_SIDE; lineType is what channel 0 must
  // hold.
  struct Case {
    const char* type;
    std::vector<unsigned> phoneSide;
    UCHAR lineType;
  };
  const Case cases[] = {{"3", {0}, 1}, {"G", {}, 2}, {"0", {}, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    OtherBoard(c.type);
    ASSERT_EQ(Start(), STATUS_SUCCESS);
    std::vector<unsigned> got;
    for (auto& cmd : Commands(hapi::HAPI_PHONE_SIDE)) {
      EXPECT_EQ(cmd.words[3], 1);
      // Adding 4 assumes locals numbered straight through. Type '3' uses locals 0 and 2 for its
      // two channels, but its one phone-side channel is local 0, where both numberings agree.
      got.push_back(cmd.dsp == 1 ? cmd.words[1] : cmd.words[1] + 4u);
    }
    EXPECT_EQ(got, c.phoneSide);
    EXPECT_EQ(+ext(0)->op.lineType, c.lineType);
    if (c.lineType == 2) {
      // Phone-side codec: its table goes to each channel with words 3 and 4 cleared.
      EXPECT_EQ(To(hapi::HAPI_CODEC_REGS_SET, 1, 0).size(), 2u);
    }
  }
}

TEST_F(SystemStart, LostCommandsFailTheStart) {
  // The first broadcast finds DSP 2 never taking a command.
  ASSERT_EQ(Load(), STATUS_SUCCESS);
  // Set after the load and before the start, so the fault hits the start's own commands.
  board().setFaults(sw::FaultSet(sw::Fault::StuckCommandFlag), 2);
  board().log().clear();
  EXPECT_EQ(KlApi_SysStart(ctx()), NTSTATUS(0xE0002005));
  EXPECT_EQ(ctx()->started, 0);
  EXPECT_EQ(ctx()->mailbox.interruptsEnabled, 0);
  // The start gave up at the first lost command and never got as far as the tone tables.
  EXPECT_TRUE(Commands(hapi::HAPI_CPM_TONE_SET).empty());
  // The bridge register is checked as well as the driver's flag, since both must show interrupts
  // off after a failure.
  EXPECT_EQ(hal().plxRead(hapi::PLX_INTCSR) & hapi::INTCSR_PCI_ENABLE, 0u);
}

TEST_F(SystemStart, HookWinkAndChannelStop) {
  ASSERT_EQ(Start(), STATUS_SUCCESS);
  board().log().clear();

  // The last argument is the hook state: 0 takes the line off hook, 1 puts it back on.
  ASSERT_EQ(KlChan_SetHook(ctx(), 5, 0), STATUS_SUCCESS);
  Settle();
  EXPECT_EQ(+ext(5)->status.state, CHST_HOOK);
  EXPECT_EQ(+ext(5)->status.funcCode, 4);
  EXPECT_EQ(ctx()->pendingOp[5], 1);
  std::vector<uint16_t> codes;
  for (auto& c : Firmware()) codes.push_back(c.words[0]);
  // The order is part of the check: the hook command goes first and the detectors are switched
  // after it.
  EXPECT_EQ(codes, (std::vector<uint16_t>{hapi::HAPI_HOOK_OFF, hapi::HAPI_ACT_DETECT, hapi::HAPI_DTMF_DETECT,
                                          hapi::HAPI_CPM_TONE}));
  EXPECT_EQ(To(hapi::HAPI_HOOK_OFF, 2, 1).size(), 1u);

  board().log().clear();
  ASSERT_EQ(KlChan_SetHook(ctx(), 5, 1), STATUS_SUCCESS);
  Settle();
  codes.clear();
  for (auto& c : Firmware()) codes.push_back(c.words[0]);
  // The board keeps its detectors on (report word 10 bit 0x0004).
  EXPECT_EQ(codes, (std::vector<uint16_t>{hapi::HAPI_HOOK_ON, hapi::HAPI_CALLERID_DETECT, hapi::HAPI_CPM_TONE}));
  EXPECT_EQ(+ext(5)->status.funcCode, 6);

  // Wink: busy channels refuse, idle ones wink with their delay and time.
  ext(2)->status.state = CHST_REC_FILE;
  // The state is set by hand, so the refusal is tested without starting a real recording.
  ext(2)->status.funcCode = 12;
  EXPECT_EQ(KlApi_DoWink(ctx(), 2), NTSTATUS(KL_RET_BUSY));
  board().log().clear();
  ASSERT_EQ(KlApi_DoWink(ctx(), 3), STATUS_SUCCESS);
  Settle();
  auto wink = To(hapi::HAPI_WINK, 1, 3);
  ASSERT_EQ(wink.size(), 1u);
  EXPECT_EQ(wink[0].words[3], 150);
  EXPECT_EQ(wink[0].words[4], 150);
  EXPECT_EQ(+ext(3)->status.state, CHST_WINK);
  EXPECT_EQ(+ext(3)->op.dspOp, 7);
  // Channels 0-7 are voice and 8 is the board-level one, so 9 is the first number out of range.
  EXPECT_EQ(KlApi_DoWink(ctx(), 9), NTSTATUS(KL_RET_INVALID_CHANNEL));

  // Channel stop: 128 stands for the board-level channel, 129 for none.
  Events(8);
  ASSERT_EQ(KlApi_ChanStop(ctx(), 128), STATUS_SUCCESS);
  // The call before the stop discarded what was queued earlier, so the single event here comes
  // from the stop.
  auto events = Events(8);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].code, EVT_STOP);
  EXPECT_EQ(+ext(8)->status.lastTerm, EVT_STOP);
  EXPECT_EQ(KlApi_ChanStop(ctx(), 129), NTSTATUS(KL_RET_INVALID_CHANNEL));
  // A winking channel is left alone.
  EXPECT_EQ(KlApi_ChanStop(ctx(), 3), STATUS_SUCCESS);
  EXPECT_TRUE(Events(3).empty());
}

TEST_F(SystemStart, HookOnPhoneOnlyBoardsAndLostHookCommands) {
  OtherBoard("G");
  ASSERT_EQ(Start(), STATUS_SUCCESS);
  board().log().clear();
  // The refusal comes before anything is sent, as the empty log below shows.
  EXPECT_EQ(KlChan_SetHook(ctx(), 0, 0), NTSTATUS(KL_RET_NOT_AVAILABLE));
  Settle();
  EXPECT_TRUE(Firmware().empty());

  OtherBoard("A");
  ASSERT_EQ(Start(), STATUS_SUCCESS);
  // DSP 1 stops taking commands: the first one sits in its mailbox, the
  // hook command after it is lost.
  board().setFaults(sw::FaultSet(sw::Fault::StuckCommandFlag), 1);
  // The command goes to channel 0 and the hook command to channel 1, both on DSP 1, so they
  // compete for the same mailbox.
  KlCmd_HAPICMDSent(ctx(), 0, hapi::HAPI_CPM_TONE, 1, 0);
  EXPECT_EQ(KlChan_SetHook(ctx(), 1, 0), NTSTATUS(KL_RET_CMDBIT_IS_SET));
  // A lost hook command must leave the channel idle with nothing pending, otherwise it would wait
  // for a completion that cannot come.
  EXPECT_EQ(+ext(1)->status.state, CHST_IDLE);
  EXPECT_EQ(+ext(1)->status.funcCode, 0);
  EXPECT_EQ(ctx()->pendingOp[1], 0);
}

}  // namespace
}  // namespace zrpci_testing
