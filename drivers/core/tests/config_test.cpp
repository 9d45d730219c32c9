// Board configuration read from the registry: the parameter path, the values
// the board set-up loads, the logging threshold and the GENERAL_PARAMS rules.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "board_fixture.h"
#include "board_registry.h"
#include "klcore/kl_api.h"
#include "klcore/kl_config.h"
#include "klcore/kl_start_tables.h"

namespace {

using board_registry::Parameters;

// Reads up to the terminating 0, so the buffer must be terminated. The cast relies on WCHAR being
// a 16-bit unit.
std::u16string Text(const WCHAR* s) { return std::u16string(reinterpret_cast<const char16_t*>(s)); }

// Loads the configuration of board 0 from the registry values each test writes first. Load leaves
// a parameter path in the context, which has to be freed before the next load and at the end.
class ConfigLoad : public ::testing::Test {
 protected:
  // Runs before the board member is destroyed, while the context that holds the path still exists.
  void TearDown() override { KlCfg_FreeParamPath(board.get()); }

  NTSTATUS Load() {
    // The descriptor is local, but the text it points to is a constant that outlives the call.
    UNICODE_STRING service = board_registry::ServicePath();
    return KlLoadConfigInfo(board.get(), &service);
  }

  TestBoard board{'A'};
};

TEST_F(ConfigLoad, ReadsTheBoardValuesAndConstants) {
  // Hardware comes after Defaults because it replaces the whole HARDW_PARAMS value, which Defaults
  // fills with zeros.
  Parameters().Defaults().Hardware(4096, 64, 0x30);
  ASSERT_EQ(Load(), STATUS_SUCCESS);
  PKL_CONFIG_INFO ctx = board.get();
  EXPECT_EQ(Text(ctx->uniParamPath.Buffer),
            u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\ZRPCI\\zrpci0\\Parameters");
  // The unary plus passes a copy of the field. The record puts ringBytes at byte 6, where the test
  // macro could not safely bind a reference to a 32-bit field.
  EXPECT_EQ(+ctx->hardwParams.ringBytes, 4096u);
  EXPECT_EQ(+ctx->hardwParams.eventCapacity, 64u);
  EXPECT_EQ(+ctx->hardwParams.boardFlags, 0x30);
  EXPECT_EQ(Text(ctx->firmwareFile), u"/opt/kl/zrpci.out");
  EXPECT_EQ(Text(ctx->additionalFile), u"/opt/kl/klfax.out");
  EXPECT_EQ(ctx->version, 0x202);
  EXPECT_STREQ(ctx->productName, "Kalorin");
  EXPECT_STREQ(ctx->digitMap, "D1234567890*#ABC");
  // Entry i has just bit i set, from 1 up to 128.
  for (unsigned i = 0; i < 8; ++i) EXPECT_EQ(ctx->bitMasks[i], 1u << i);
  EXPECT_EQ(ctx->logLevel, 1u);
  // The line-default block's documented fields.
  EXPECT_EQ(KlCfg_LineByte(ctx, 0), '&');
  EXPECT_EQ(KlCfg_LineWord(ctx, 1), 50);
  EXPECT_EQ(KlCfg_LineWord(ctx, 3), 200);
  EXPECT_EQ(KlCfg_LineWord(ctx, 5), 6000);
  EXPECT_EQ(KlCfg_LineWord(ctx, 9), 6);
  EXPECT_EQ(KlCfg_LineWord(ctx, 11), 4);
  EXPECT_EQ(KlCfg_LineWord(ctx, 13), 100);
  EXPECT_EQ(KlCfg_LineWord(ctx, 15), 5);
  EXPECT_EQ(KlCfg_LineWord(ctx, 17), 50);
  EXPECT_EQ(KlCfg_LineWord(ctx, 19), 3);
  EXPECT_EQ(KlCfg_LineWord(ctx, 21), 5);
  EXPECT_EQ(KlCfg_LineWord(ctx, 23), 80);
  EXPECT_EQ(KlCfg_LineWord(ctx, 25), 4);
  EXPECT_EQ(KlCfg_LineByte(ctx, 29), 10);
  EXPECT_EQ(KlCfg_LineWord(ctx, 34), 0xFFFF);
  EXPECT_EQ(KlCfg_LineByte(ctx, 40), 1);
}

TEST_F(ConfigLoad, ValuesThatFailTheLoad) {
  // Each case starts from a complete set of values and spoils one, so the status can be traced to
  // that value.
  struct Case {
    const char* name;
    // A plain function pointer takes only lambdas without captures, which is why the long path
    // they use is static.
    void (*spoil)(Parameters&);
    NTSTATUS expected;
  };
  const std::u16string longPath(256, u'x');  // 512 bytes before the terminator
  static std::u16string tooLong;
  tooLong = longPath;
  const Case cases[] = {
      {"missing HARDW_PARAMS", [](Parameters& p) { p.Remove("HARDW_PARAMS"); }, STATUS_OBJECT_NAME_NOT_FOUND},
      {"HARDW_PARAMS not binary",
       [](Parameters& p) {
         // The value exists but has the wrong type, so the status differs from that of a missing
         // value.
         p.Raw("HARDW_PARAMS", kl::reg::kDword, {1, 0, 0, 0});
       },
       STATUS_INVALID_PARAMETER},
      {"missing DOWNLOADFILE_PARAMS", [](Parameters& p) { p.Remove("DOWNLOADFILE_PARAMS"); },
       STATUS_OBJECT_NAME_NOT_FOUND},
      {"DOWNLOADFILE_PARAMS as a string list",
       [](Parameters& p) {
         // The explicit length keeps the 0 inside the string, and Utf16 adds a second one. The
         // list is thus well formed, and its type alone is the reason for refusal.
         p.Raw("DOWNLOADFILE_PARAMS", kl::reg::kMultiSz, board_registry::Utf16(std::u16string(u"/a.out\0", 7)));
       },
       STATUS_INVALID_PARAMETER},
      {"DOWNLOADFILE_PARAMS binary",
       [](Parameters& p) {
         // The bytes spell "/a" with its terminator, so again only the type is wrong.
         p.Raw("DOWNLOADFILE_PARAMS", kl::reg::kBinary, {'/', 0, 'a', 0, 0, 0});
       },
       STATUS_INVALID_PARAMETER},
      {"DOWNLOADFILE_PARAMS of 512 bytes and more", [](Parameters& p) { p.String("DOWNLOADFILE_PARAMS", tooLong); },
       STATUS_INVALID_PARAMETER},
      {"ADDITIONALFILE_PARAMS too long, no terminator",
       [](Parameters& p) { p.Raw("ADDITIONALFILE_PARAMS", kl::reg::kSz, board_registry::Utf16(tooLong, false)); },
       STATUS_INVALID_PARAMETER},
      {"ADDITIONALFILE_PARAMS with a 0 inside",
       [](Parameters& p) {
         // The length of 5 keeps the text after the 0. A reader that stopped at the 0 would accept
         // "/a" and lose the rest unnoticed.
         p.Raw("ADDITIONALFILE_PARAMS", kl::reg::kSz, board_registry::Utf16(std::u16string(u"/a\0/b", 5)));
       },
       STATUS_INVALID_PARAMETER},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Parameters p;
    // Writes all the values again, which undoes what the case before removed or replaced.
    p.Defaults();
    c.spoil(p);
    // Frees the path left by the round before; in the first round there is none yet.
    KlCfg_FreeParamPath(board.get());
    EXPECT_EQ(Load(), c.expected);
  }
}

TEST_F(ConfigLoad, PathsUpToTheirSizeAndExpanded) {
  Parameters p;
  p.Defaults();
  // 255 characters and the terminator fill the 512 bytes exactly; an
  // unterminated value gets its terminator.
  const std::u16string longest(255, u'y');
  // The counterpart of the failing case with 256 characters: one fewer leaves exactly enough room
  // for the terminator.
  p.String("DOWNLOADFILE_PARAMS", longest);
  p.Raw("ADDITIONALFILE_PARAMS", kl::reg::kSz, board_registry::Utf16(u"/b.out", false));
  ASSERT_EQ(Load(), STATUS_SUCCESS);
  EXPECT_EQ(Text(board.get()->firmwareFile), longest);
  EXPECT_EQ(Text(board.get()->additionalFile), u"/b.out");

  p.String("DOWNLOADFILE_PARAMS", u"%KL_CONFIG_TEST_DIR%/zrpci.out", kl::reg::kExpandSz);
  // The variable must be set before the load, because the load expands the value.
  setenv("KL_CONFIG_TEST_DIR", "/srv/fw", 1);
  KlCfg_FreeParamPath(board.get());
  ASSERT_EQ(Load(), STATUS_SUCCESS);
  const std::u16string loaded = Text(board.get()->firmwareFile);
  // The last 10 characters are "/zrpci.out". Checking this tail and the absence of '%' shows that
  // the variable was replaced, without fixing how the directory part is written.
  EXPECT_EQ(loaded.substr(loaded.size() - 10), u"/zrpci.out");
  EXPECT_EQ(loaded.find(u'%'), std::u16string::npos);
}

TEST_F(ConfigLoad, ShortBinaryValueKeepsTheRest) {
  Parameters p;
  p.Defaults();
  // The value ends after byte 7, so it supplies the low two bytes of ringBytes at offset 6 and
  // nothing of eventCapacity at offset 10. Little-endian 0x00, 0x10 is 0x1000, and the upper half
  // stays 0 from the zeroed context.
  p.Binary("HARDW_PARAMS", {0, 0, 0, 0, 0, 0, 0x00, 0x10});  // ring bytes 0x1000 only
  // A marker set before the load: it survives only if the load writes no more bytes than the value
  // holds.
  board.get()->hardwParams.eventCapacity = 77;
  ASSERT_EQ(Load(), STATUS_SUCCESS);
  EXPECT_EQ(+board.get()->hardwParams.ringBytes, 0x1000u);
  EXPECT_EQ(+board.get()->hardwParams.eventCapacity, 77u);
}

TEST_F(ConfigLoad, BoardNumbersPastTheDriverMemoryAreRefused) {
  Parameters().Defaults();
  UNICODE_STRING service = board_registry::ServicePath();
  // Board numbers run from 0, so the maximum itself is the first one refused, both when the path
  // is built directly and through the full load.
  board.get()->boardNumber = KL_MAX_BOARDS;
  EXPECT_EQ(KlCfg_BuildParamPath(board.get(), &service), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(KlLoadConfigInfo(board.get(), &service), STATUS_INVALID_PARAMETER);
  board.get()->boardNumber = KL_MAX_BOARDS - 1;
  ASSERT_EQ(KlCfg_BuildParamPath(board.get(), &service), STATUS_SUCCESS);
  const std::u16string path = Text(board.get()->uniParamPath.Buffer);
  // The last 19 characters are the board key and "\Parameters"; the number 15 shows that the limit
  // is 16 boards.
  EXPECT_EQ(path.substr(path.size() - 19), u"\\zrpci15\\Parameters");
}

TEST_F(ConfigLoad, RingAndQueueSizesOutsideTheirRangesFailTheBoardMemory) {
  struct Case {
    uint32_t ring, events;
    bool fits;
  };
  // Zeros are accepted, while other sizes must lie within their ranges. Ring and event sizes are
  // spoiled one at a time, and the last case sets both to the largest value, where size arithmetic
  // could wrap.
  const Case cases[] = {{0, 0, true},
                        {8192, 32, true},
                        {1, 32, false},
                        {0x20000, 32, false},
                        {8192, 1, false},
                        {8192, 0x10000, false},
                        {0xFFFFFFFF, 0xFFFFFFFF, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.ring << " " << c.events);
    Parameters().Defaults().Hardware(c.ring, c.events, 0);
    // Each round needs a fresh context, because Allocate attaches memory that the destructor
    // releases.
    TestBoard b('A');
    UNICODE_STRING service = board_registry::ServicePath();
    // The load takes even bad sizes; they are refused when the board memory is allocated.
    ASSERT_EQ(KlLoadConfigInfo(b.get(), &service), STATUS_SUCCESS);
    EXPECT_EQ(NT_SUCCESS(b.Allocate()), c.fits);
    // TearDown frees the path of the fixture's board only, so this local board's path is freed
    // here.
    KlCfg_FreeParamPath(b.get());
  }
}

TEST(ConfigLogLevel, TypedDwordOrTheDefault) {
  // Must come before the first SetLogLevel, which creates the key.
  EXPECT_EQ(KLQueryRegLoggingLevel(1), 1);  // no key
  board_registry::SetLogLevel(kl::reg::kDword, {3, 0, 0, 0});
  EXPECT_EQ(KLQueryRegLoggingLevel(1), 3);
  board_registry::SetLogLevel(kl::reg::kDword, {0, 0, 0, 0});
  // A stored 0 is treated like a missing value and gives the default.
  EXPECT_EQ(KLQueryRegLoggingLevel(1), 1);
  board_registry::SetLogLevel(kl::reg::kSz, board_registry::Utf16(u"3"));
  // The text "3" is not converted to a number; a wrong type gives the default.
  EXPECT_EQ(KLQueryRegLoggingLevel(1), 1);
  board_registry::SetLogLevel(kl::reg::kBinary, {3, 0, 0, 0, 0, 0, 0, 0});
  // Asks with 2 instead of 1 to show that the fallback is the argument and not a fixed level.
  EXPECT_EQ(KLQueryRegLoggingLevel(2), 2);
}

// The GENERAL_PARAMS rules, each dword alone over the defaults.
TEST(ConfigGeneralParams, RulesPerDword) {
  TestBoard board('A');
  PKL_CONFIG_INFO ctx = board.get();
  // These tests skip the registry load, so the line defaults are copied in by hand before the
  // rules are applied.
  std::memcpy(ctx->lineDefault, KlLineDefaultImage, sizeof ctx->lineDefault);
  struct Case {
    unsigned dword;
    uint32_t value;
    // The fields differ in type and place, so each case brings its own reader, which widens the
    // field to unsigned.
    unsigned (*read)(PKL_CONFIG_INFO);
    unsigned expected;
  };
  // Dword 0 is an index: 3 gives 16 and 11 gives 34, while 0 and values from 12 up give 2048.
  // Dword 27 keeps its low 16 bits, so 0x10005 gives 5. Dword 41 packs two values: 0x00320064 is
  // 100 in the low half and 50 in the high half, and a half of 0 becomes 40. Dwords 20 and 21 keep
  // a 0, while 22 turns it into 150.
  const Case cases[] = {
      {0, 0, [](PKL_CONFIG_INFO c) -> unsigned { return c->defaultFormat; }, 2048},
      {0, 11, [](PKL_CONFIG_INFO c) -> unsigned { return c->defaultFormat; }, 34},
      {0, 3, [](PKL_CONFIG_INFO c) -> unsigned { return c->defaultFormat; }, 16},
      {0, 12, [](PKL_CONFIG_INFO c) -> unsigned { return c->defaultFormat; }, 2048},
      {0, 0xFFFFFFFF, [](PKL_CONFIG_INFO c) -> unsigned { return c->defaultFormat; }, 2048},
      {1, 10, [](PKL_CONFIG_INFO c) -> unsigned { return c->defaultFormat2; }, 0x8000},
      {2, 0, [](PKL_CONFIG_INFO c) -> unsigned { return c->cfg.compandSelector; }, 1},
      {2, 1, [](PKL_CONFIG_INFO c) -> unsigned { return c->cfg.compandSelector; }, 2},
      {2, 7, [](PKL_CONFIG_INFO c) -> unsigned { return c->cfg.compandSelector; }, 1},
      {20, 0, [](PKL_CONFIG_INFO c) -> unsigned { return c->dialWaitSwitch; }, 0},
      {20, 5, [](PKL_CONFIG_INFO c) -> unsigned { return c->dialWaitSwitch; }, 5},
      {21, 0, [](PKL_CONFIG_INFO c) -> unsigned { return c->trimOptions; }, 0},
      {22, 0, [](PKL_CONFIG_INFO c) -> unsigned { return c->cfg.winkDelay; }, 150},
      {22, 300, [](PKL_CONFIG_INFO c) -> unsigned { return c->cfg.winkDelay; }, 300},
      {17, 0, [](PKL_CONFIG_INFO c) -> unsigned { return c->playMonitoring; }, 0xFFFF},
      {16, 0x102, [](PKL_CONFIG_INFO c) -> unsigned { return c->cfg.defCpmMode; }, 2},
      {25, 0, [](PKL_CONFIG_INFO c) -> unsigned { return unsigned(c->cfg.ringTrigger & 0xFF); }, 0xFF},
      {27, 0x10005, [](PKL_CONFIG_INFO c) -> unsigned { return c->switchOffset; }, 5},
      {27, 0x10000, [](PKL_CONFIG_INFO c) -> unsigned { return c->switchOffset; }, 0},
      {41, 0x00320064, [](PKL_CONFIG_INFO c) -> unsigned { return c->cfg.actMinSilence; }, 100},
      {41, 0x00320064, [](PKL_CONFIG_INFO c) -> unsigned { return c->cfg.actMinNoise; }, 50},
      {41, 0x00320000, [](PKL_CONFIG_INFO c) -> unsigned { return c->cfg.actMinSilence; }, 40},
      {41, 0x00000064, [](PKL_CONFIG_INFO c) -> unsigned { return c->cfg.actMinNoise; }, 40},
      {42, 0, [](PKL_CONFIG_INFO c) -> unsigned { return c->cfg.dtmfWord0; }, 50},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "dword " << c.dword << " = " << c.value);
    // Resetting for each case keeps the dword set in the round before from affecting this one.
    KlCfg_SetDefaults(ctx);
    ctx->generalParams[c.dword] = c.value;
    KlCfg_ApplyGeneralParams(ctx);
    EXPECT_EQ(c.read(ctx), c.expected);
  }
}

TEST(ConfigGeneralParams, SwitchingOffsetMovesTheSlotCopy) {
  TestBoard board('A');
  PKL_CONFIG_INFO ctx = board.get();
  KlCfg_SetDefaults(ctx);
  // Set after the defaults and before the rules, since applying them computes slotCopy from it: 16
  // plus the offset 3 gives 19.
  ctx->busRecord.firstSlot = 16;
  ctx->generalParams[27] = 3;
  KlCfg_ApplyGeneralParams(ctx);
  EXPECT_EQ(ctx->busRecord.slotCopy, 19);
}

TEST(ConfigTables, AllZeroGeneralParamsGiveTheDefaultLineInterfaceTable) {
  TestBoard board('A');
  PKL_CONFIG_INFO ctx = board.get();
  std::memcpy(ctx->lineDefault, KlLineDefaultImage, sizeof ctx->lineDefault);
  KlCfg_SetDefaults(ctx);
  // The order matters: the rules turn the dwords into settings, and the table builders called
  // after them read those settings.
  KlCfg_ApplyGeneralParams(ctx);
  KlApi_InitPstnDefaults(ctx);
  const USHORT expected[19] = {38, 500, 150, 150, 44, 2000, 40, 60, 1000, 50, 0, 300, 500, 8000, 2, 1, 0, 200, 500};
  for (unsigned i = 0; i < 19; ++i) EXPECT_EQ(ctx->pstnRegs[i], expected[i]) << "word " << i;
  KlApi_InitActdDefaults(ctx);
  const USHORT actd[6] = {100, 40, 60000, 148, 40, 60000};
  for (unsigned i = 0; i < 6; ++i) EXPECT_EQ(ctx->actdTable[i], actd[i]) << "word " << i;
  KlApi_InitPxdDefaults(ctx);
  const USHORT codec[5] = {1, 0, 0, 0, 0};
  for (unsigned i = 0; i < 5; ++i) EXPECT_EQ(ctx->codecTable[i], codec[i]) << "word " << i;
}

TEST(ConfigTables, CodecGainsOutsideTheirRangeAndTheNoneByte) {
  TestBoard board('A');
  PKL_CONFIG_INFO ctx = board.get();
  KlCfg_SetDefaults(ctx);
  // The gain is signed but stored in an unsigned dword, so -6 must come through as the same bit
  // pattern, 0xFFFA in the 16-bit table.
  ctx->generalParams[3] = uint32_t(-6);
  // 25 lies outside the accepted range and gives 0 instead of being cut to the nearest limit.
  ctx->generalParams[4] = 25;
  // The low byte 0xFF means none, whatever the bits above it hold, and also gives 0.
  ctx->generalParams[5] = 0x1FF;
  KlCfg_ApplyGeneralParams(ctx);
  KlApi_InitPxdDefaults(ctx);
  EXPECT_EQ(ctx->codecTable[1], USHORT(-6));
  EXPECT_EQ(ctx->codecTable[2], 0);
  EXPECT_EQ(ctx->codecTable[3], 0);
  ctx->generalParams[5] = 7;
  // Both steps run again, because a changed dword reaches the codec table only through them.
  KlCfg_ApplyGeneralParams(ctx);
  KlApi_InitPxdDefaults(ctx);
  EXPECT_EQ(ctx->codecTable[3], 7);
}

TEST(ConfigTables, FrequencyCodes) {
  const USHORT hz[12] = {0, 4000, 350, 440, 480, 620, 880, 950, 1100, 1400, 1750, 2060};
  // Codes 0 to 11 are looked up; from 12 on the number is taken as the frequency itself, so 1633
  // stays 1633.
  for (USHORT i = 0; i < 12; ++i) EXPECT_EQ(CPMConvert(i), hz[i]);
  EXPECT_EQ(CPMConvert(12), 12);
  EXPECT_EQ(CPMConvert(1633), 1633);
}

}  // namespace

namespace {

TEST(StartTables, WaveTemplatesAndPhoneTones) {
  UCHAR h[KL_WAVE_TEMPLATES][KL_WAVE_HEADER_MAX];
  KlStart_FillWaveHeaders(h);
  // WAVE headers are little-endian. Building each number from its bytes avoids unaligned reads and
  // dependence on the host's byte order.
  auto u16 = [&](unsigned t, unsigned at) { return unsigned(h[t][at] | (h[t][at + 1] << 8)); };
  auto u32 = [&](unsigned t, unsigned at) { return u16(t, at) | (u16(t, at + 2) << 16); };
  struct Expect {
    unsigned tag, bytesPerSecond, align, bits;
  };
  // The GSM row holds together as blocks of 65 bytes for 320 samples: 8000 / 320 * 65 gives 1625
  // bytes per second. It has no fixed sample size, hence 0 bits.
  const Expect e[5] = {{1, 16000, 2, 16}, {16, 3072, 1, 3}, {16, 4096, 1, 4}, {7, 8000, 1, 8}, {49, 1625, 65, 0}};
  for (unsigned t = 0; t < KL_WAVE_TEMPLATES; ++t) {
    SCOPED_TRACE(t);
    EXPECT_EQ(std::memcmp(h[t], "RIFF", 4), 0);
    EXPECT_EQ(std::memcmp(h[t] + 8, "WAVEfmt ", 8), 0);
    EXPECT_EQ(u16(t, 20), e[t].tag);
    EXPECT_EQ(u16(t, 22), 1u);
    EXPECT_EQ(u32(t, 24), 8000u);
    EXPECT_EQ(u32(t, 28), e[t].bytesPerSecond);
    EXPECT_EQ(u16(t, 32), e[t].align);
    EXPECT_EQ(u16(t, 34), e[t].bits);
    // The data chunk's tag and length are the last 8 bytes of each template, so its place follows
    // from the header size.
    const unsigned data = KlStart_WaveHeaderBytes(t) - 8;
    EXPECT_EQ(std::memcmp(h[t] + data, "data", 4), 0);
    // The templates hold a data length of 0.
    EXPECT_EQ(u32(t, data + 4), 0u);
  }
  EXPECT_EQ(KlStart_WaveHeaderBytes(KL_WAVE_GSM), 60u);
  // The GSM format chunk is 20 bytes long, with an extension of 2 bytes that holds the samples per
  // block. It starts its contents at byte 20, so the "fact" chunk follows at 40 and the data chunk
  // at 52.
  EXPECT_EQ(u32(KL_WAVE_GSM, 16), 20u);
  EXPECT_EQ(u16(KL_WAVE_GSM, 36), 2u);
  EXPECT_EQ(u16(KL_WAVE_GSM, 38), 320u);
  EXPECT_EQ(std::memcmp(h[KL_WAVE_GSM] + 40, "fact", 4), 0);

  ZRQL_TONE_PARAMS tones[ZRQL_TONE_COUNT];
  KlStart_FillZrqlTones(tones);
  // The first eight tones share the dial tone pair 350 and 440 Hz and are told apart by cadence,
  // such as 1000 on and 3000 off for tone 0.
  for (unsigned id = 0; id < 8; ++id) {
    EXPECT_EQ(tones[id].frequency1, 350);
    EXPECT_EQ(tones[id].frequency2, 440);
  }
  EXPECT_EQ(tones[0].cadence1On, 1000);
  EXPECT_EQ(tones[0].cadence1Off, 3000);
  EXPECT_EQ(tones[2].cadence1On, 500);
  EXPECT_EQ(tones[3].cadence1Off, 250);
  // Tone 6 has no off time in its first cadence.
  EXPECT_EQ(tones[6].cadence1Off, 0);
  EXPECT_EQ(tones[8].frequency1, 0);
}

}  // namespace
