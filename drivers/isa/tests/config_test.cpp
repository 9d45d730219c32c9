/*
 * Checks how the ISA configuration code turns stored parameters into a device context and into the
 * records sent to the DSPs. The load tests write service parameters first, then build a Context
 * and run KlLoadConfigInfo on it, so the values must be in place before the load reads them. The
 * other tests need no stored parameters: they fill a tone, a byte block or a context by hand and
 * compare the words a single conversion function gives.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include <klcore/kl_config.h>

#include "isa_parameters.h"
#include "klisa/klisa_config.h"

namespace {

using isa_parameters::Parameters;
using isa_parameters::Slot;

// Owns a zeroed driver context together with its parameter path. The path is built here because
// KlLoadConfigInfo is called on the context afterwards, and the destructor frees it before the
// context itself goes. A failed build is reported with EXPECT, since the ASSERT macros return from
// the function and cannot be used in a constructor.
struct Context {
  Context() : ctx(std::make_unique<KL_ISA_CONTEXT>()) {
    std::memset(static_cast<void*>(ctx.get()), 0, sizeof *ctx);
    UNICODE_STRING service = isa_parameters::ServicePath();
    EXPECT_EQ(KlIsaCfg_BuildParamPath(ctx.get(), &service), STATUS_SUCCESS);
  }
  ~Context() { KlIsaCfg_FreeParamPath(ctx.get()); }
  std::unique_ptr<KL_ISA_CONTEXT> ctx;
};

TEST(IsaConfig, ParameterPathIsTheServiceKeysParametersSubkey) {
  Context c;
  // Length of a UNICODE_STRING counts bytes and takes in no terminator, so it is halved to get
  // UTF-16 units and passed explicitly.
  std::u16string path(reinterpret_cast<const char16_t*>(c.ctx->core.uniParamPath.Buffer),
                      c.ctx->core.uniParamPath.Length / 2);
  EXPECT_EQ(path, std::u16string(isa_parameters::kKernelServiceKey) + u"\\Parameters");
}

struct SlotCase {
  const char* name;
  std::vector<Slot> slots;
  NTSTATUS status;
  std::vector<uint16_t> ports;     // board entries in order
  std::vector<uint16_t> busKinds;  // kind of each bus record
  unsigned firstBoardRecord;
};

class IsaSlotWalk : public ::testing::TestWithParam<SlotCase> {};

// Runs one slot list through the load and compares both results of the walk: the board entries,
// and the bus records, which also cover slots that are not boards. The sizes are asserted before
// the loops index the arrays.
TEST_P(IsaSlotWalk, GivesBoardsAndBusRecords) {
  const SlotCase& tc = GetParam();
  Parameters().Boards(1, 5, tc.slots, u"/opt/kl/klload.out");
  Context c;
  ASSERT_EQ(KlLoadConfigInfo(c.ctx.get()), tc.status);
  const KL_ISA_CONTEXT& ctx = *c.ctx;
  ASSERT_EQ(ctx.boards, tc.ports.size());
  for (size_t i = 0; i < tc.ports.size(); ++i) EXPECT_EQ(ctx.board[i].basePort, tc.ports[i]) << i;
  ASSERT_EQ(ctx.core.busRecords, tc.busKinds.size());
  for (size_t i = 0; i < tc.busKinds.size(); ++i) {
    EXPECT_EQ(ctx.bus[i].kind, tc.busKinds[i]) << i;
    // A record of kind 4 covers eight slots, one of kind 0 none.
    EXPECT_EQ(ctx.bus[i].slotCount, tc.busKinds[i] == 4 ? 8 : 0) << i;
  }
  // Without a board there is no first board record to compare, so the field is left unchecked.
  if (!tc.ports.empty()) {
    EXPECT_EQ(ctx.core.firstBoardRecord, tc.firstBoardRecord);
  }
}

// In the first case slot type 0x01 leaves a record of kind 4 but no board, 0x02 gives the board at
// 0x300, and 0x00 ends the list, so 0x340 is not reached and the first board record is 1. In the
// second, 0x80 and 0x12 both count as boards while 0x40 leaves no record at all. Sixteen slots
// with the same port stay sixteen boards. NoBoard shows that the kind 4 record is there even
// though the load fails.
INSTANTIATE_TEST_SUITE_P(
    Cases, IsaSlotWalk,
    ::testing::Values(SlotCase{"ForeignThenBoardThenEnd",
                               {{0x01, 0x280}, {0x02, 0x300}, {0x00, 0}, {0x02, 0x340}},
                               STATUS_SUCCESS,
                               {0x300},
                               {4, 0},
                               1},
                      SlotCase{"HighBitBoardAndSkippedSlot",
                               {{0x80, 0x300}, {0x40, 0x320}, {0x12, 0x340}},
                               STATUS_SUCCESS,
                               {0x300, 0x340},
                               {0, 0},
                               0},
                      SlotCase{"SixteenBoards", std::vector<Slot>(16, Slot{0x02, 0x300}), STATUS_SUCCESS,
                               std::vector<uint16_t>(16, 0x300), std::vector<uint16_t>(16, 0), 0},
                      SlotCase{"NoBoard", {{0x01, 0x280}, {0x40, 0x300}}, STATUS_DEVICE_NOT_CONNECTED, {}, {4}, 0},
                      SlotCase{"EmptyList", {}, STATUS_DEVICE_NOT_CONNECTED, {}, {}, 0}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(IsaConfig, LoadSetsTheIsaConstantsAndKeepsTheFirmwarePath) {
  Parameters().Boards(0, 0, {{0x02, 0x300}}, u"/opt/kl/klload.out").Remove("ADDITIONALFILE_PARAMS");
  Context c;
  ASSERT_EQ(KlLoadConfigInfo(c.ctx.get()), STATUS_SUCCESS);
  EXPECT_EQ(c.ctx->core.version, 0x503);
  for (unsigned i = 0; i < 16; ++i) EXPECT_EQ(c.ctx->masks[i], 1u << i);
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(c.ctx->core.firmwareFile)), u"/opt/kl/klload.out");
  EXPECT_EQ(c.ctx->core.additionalFile[0], 0);                   // missing: ignored
  // EXPECT_EQ takes its arguments by reference, which must not be bound to a packed member, hence
  // the copy.
  const uint32_t ringBytes = c.ctx->core.hardwParams.ringBytes;  // a packed field
  EXPECT_EQ(ringBytes, 8192u);
  EXPECT_STREQ(c.ctx->core.productName, "Kalorin");
}

// Each block first stores a complete set of parameters and then spoils one of them, so the failure
// can only come from that value.
TEST(IsaConfig, RequiredValuesFailTheLoad) {
  {
    Parameters().Boards(1, 5, {{0x02, 0x300}}, u"/x").Remove("HARDW_PARAMS");
    Context c;
    EXPECT_FALSE(NT_SUCCESS(KlLoadConfigInfo(c.ctx.get())));
  }
  {
    Parameters().Boards(1, 5, {{0x02, 0x300}}, u"/x").Remove("DOWNLOADFILE_PARAMS");
    Context c;
    EXPECT_FALSE(NT_SUCCESS(KlLoadConfigInfo(c.ctx.get())));
  }
  {
    // A path that does not fit 512 bytes with its terminator is refused.
    Parameters().Boards(1, 5, {{0x02, 0x300}}, std::u16string(256, u'a'));
    // 256 units of two bytes fill the 512 bytes exactly, so only the terminator lacks room; 255
    // would be the longest path that fits.
    Context c;
    EXPECT_FALSE(NT_SUCCESS(KlLoadConfigInfo(c.ctx.get())));
  }
}

KL_TONE_PARAMS Tone(LONG name) {
  KL_TONE_PARAMS t{};
  t.signalName = name;
  t.toneIndex = 3;
  t.cycles = 2;
  return t;
}

// Names 284 to 287 give type 1 and the other accepted ones type 0. 257 is refused although both
// its neighbours are taken, so the accepted names are not one unbroken range.
TEST(IsaToneRecord, SignalNamesTakenAndTheirType) {
  const struct {
    LONG name;
    int type;  // -1: not sent
  } cases[] = {{250, 0}, {252, 0}, {253, 0}, {256, 0},  {257, -1}, {258, 0}, {259, 0},
               {283, 0}, {284, 1}, {287, 1}, {288, -1}, {0, -1},   {249, -1}};
  for (const auto& tc : cases) {
    KL_TONE_PARAMS t = Tone(tc.name);
    USHORT rec[KLISA_DSP_TONE_WORDS];
    // The fill pattern shows whether a refused tone left the record alone: its first word must
    // still read 0xEEEE.
    std::memset(rec, 0xEE, sizeof rec);
    BOOLEAN sent = KlIsaCfg_ToneRecord(&t, rec);
    EXPECT_EQ(sent != FALSE, tc.type >= 0) << tc.name;
    if (sent) {
      EXPECT_EQ(rec[0], 3);
      EXPECT_EQ(rec[1], tc.name);
      EXPECT_EQ(rec[2], tc.type) << tc.name;
      EXPECT_EQ(rec[3], 2);
    } else {
      EXPECT_EQ(rec[0], 0xEEEE) << tc.name;
    }
  }
}

TEST(IsaToneRecord, FrequenciesCadencesAndThreshold) {
  KL_TONE_PARAMS t = Tone(253);
  t.freq1 = 3;   // 440
  t.freq2 = 5;   // 620
  t.freq3 = 12;  // passed on
  t.cadence1Hi = 300;
  t.toleranceHi = 10;
  t.cadence1Lo = 300;
  t.toleranceLo = 0;
  t.cadence2Hi = 500;
  t.cadence3Lo = 1000;
  USHORT rec[KLISA_DSP_TONE_WORDS];
  ASSERT_TRUE(KlIsaCfg_ToneRecord(&t, rec));
  EXPECT_EQ(rec[4], 440);
  EXPECT_EQ(rec[5], 620);
  EXPECT_EQ(rec[6], 12);
  // 10 percent of 300 is 30, so the on time becomes the range 270 to 330.
  EXPECT_EQ(rec[7], 270);
  EXPECT_EQ(rec[8], 330);
  EXPECT_EQ(rec[9], 300);  // off time without a tolerance: both words
  EXPECT_EQ(rec[10], 300);
  EXPECT_EQ(rec[11], 450);  // cadence 2 on, tolerance 10
  EXPECT_EQ(rec[12], 550);
  EXPECT_EQ(rec[13], 0);  // zero times stay 0
  EXPECT_EQ(rec[14], 0);
  EXPECT_EQ(rec[17], 1000);
  EXPECT_EQ(rec[18], 1000);
  EXPECT_EQ(rec[19], 150);  // threshold 0

  // Without a tolerance the on time keeps 300 in its first word and gets 0 in the second, unlike
  // the off time above, which repeats its value in both.
  t.toleranceHi = 0;
  t.threshold = 90;
  ASSERT_TRUE(KlIsaCfg_ToneRecord(&t, rec));
  EXPECT_EQ(rec[7], 300);
  EXPECT_EQ(rec[8], 0);
  EXPECT_EQ(rec[19], 90);
}

TEST(IsaToneRecord, ToleranceAboveAHundredPercentKeepsTheMinimumAtZero) {
  KL_TONE_PARAMS t = Tone(254);
  t.cadence1Hi = 400;
  t.toleranceHi = 150;
  USHORT rec[KLISA_DSP_TONE_WORDS];
  ASSERT_TRUE(KlIsaCfg_ToneRecord(&t, rec));
  // 150 percent of 400 is 600. The minimum would be -200, which an unsigned word cannot hold, so
  // it stops at 0, while the maximum is 400 + 600 = 1000.
  EXPECT_EQ(rec[7], 0);
  EXPECT_EQ(rec[8], 1000);
}

TEST(IsaConfig, DetectorTableCarriesTheTwoMiscWords) {
  UCHAR misc[KLISA_MISC_BYTES] = {};
  // The bytes are stored low byte first: 4 and 5 form 0x1234 in table word 2, 8 and 9 form 0x78 in
  // word 4. The other twelve words are constants.
  misc[4] = 0x34, misc[5] = 0x12, misc[8] = 0x78, misc[9] = 0x00;
  USHORT table[KLISA_DETECTOR_WORDS];
  KlIsaCfg_DetectorTable(misc, table);
  const USHORT want[KLISA_DETECTOR_WORDS] = {80, 80, 0x1234, 80, 0x78, 100, 3, 4, 150, 40, 25, 1, 2046, 30};
  for (unsigned i = 0; i < KLISA_DETECTOR_WORDS; ++i) EXPECT_EQ(table[i], want[i]) << i;
}

// Firmware 0x502 takes parameters 39 and 40: 300 and 150 pass unchanged, while 50 and 50 are
// raised to 200 and 100. Under 0x501 and 0x403 the same parameters have no effect and the words
// are 148 and 100.
TEST(IsaConfig, GeneralParamsActivityWordsDependOnBoardZerosFirmware) {
  const struct {
    USHORT firmware;
    ULONG d39, d40;
    USHORT hi, lo;
  } cases[] = {{0x502, 50, 50, 200, 100},
               {0x502, 300, 150, 300, 150},
               {0x501, 50, 50, 148, 100},
               {0x403, 300, 300, 148, 100},
               {0x600, 0, 0, 148, 100}};
  for (const auto& tc : cases) {
    KL_ISA_CONTEXT ctx{};
    KlCfg_SetDefaults(&ctx.core);
    ctx.firmwareVersion0 = tc.firmware;
    ctx.core.generalParams[39] = tc.d39;
    ctx.core.generalParams[40] = tc.d40;
    KlIsaCfg_ApplyGeneralParams(&ctx);
    EXPECT_EQ(ctx.core.cfg.actThreshHi, tc.hi) << tc.firmware << " " << tc.d39;
    EXPECT_EQ(ctx.core.cfg.actThreshLo, tc.lo) << tc.firmware << " " << tc.d40;
  }
}

TEST(IsaConfig, GeneralParamsSlotOffsetMovesEveryBusRecordsCopy) {
  KL_ISA_CONTEXT ctx{};
  KlCfg_SetDefaults(&ctx.core);
  ctx.core.busRecords = 3;
  const USHORT first[3] = {0, 8, 16};
  for (unsigned r = 0; r < 3; ++r) ctx.bus[r].firstSlot = ctx.bus[r].slotCopy = first[r];
  // The offset of 32 turns the copies 0, 8 and 16 into 32, 40 and 48; busRecords tells how many
  // records there are to move.
  ctx.core.generalParams[27] = 32;
  KlIsaCfg_ApplyGeneralParams(&ctx);
  for (unsigned r = 0; r < 3; ++r) EXPECT_EQ(ctx.bus[r].slotCopy, first[r] + 32) << r;
}

}  // namespace
