// A profiled tone written by the analysis library into the ISA driver's
// table, as the ISA driver's configuration reads it and turns it into the
// DSP's tone record.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include <nt/ntddk.h>

#include "analyzer_library.h"
#include "klcore/kl_config.h"
#include "klisa/klisa_config.h"

namespace zranalyzer::test {
namespace {

// Follows one busy tone from a synthesised recording to the words meant for the DSP. The library
// profiles the recording and writes its record into the PATTERN_PARAMS table under KLDSP; the
// driver's configuration code then reads that value back and converts record 3. The table must be
// stored and the registry path chosen before the write, which replaces a single record.
constexpr const char16_t* kIsaServiceKey = u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\KLDSP";

using IsaDriverConfig = AnalyzerLibrary;

TEST_F(IsaDriverConfig, ProfiledBusyToneBecomesTheDspsRecord) {
  PATTERN_PARAMS installed{};
  for (int i = 0; i < CPM_TONE_TABLE_SIZE; ++i) installed.tones[i].toneIndex = i;
  installed.tones[3].threshold = 200;
  setParameter("KLDSP", "PATTERN_PARAMS", &installed, sizeof installed);

  const std::string path = record("BUSY.VOX", ToneSpec{.f1 = 480, .f2 = 620, .on1 = 500, .off1 = 500, .totalMs = 6000});
  ASSERT_EQ(profile(path.c_str()), 1);
  TONE_PARAMS busy{};
  ASSERT_EQ(gettoneForISA(&busy, 2), 1);
  ASSERT_EQ(setRegistryPath(2), 1);
  ASSERT_EQ(writeIntoRegistryForISA(&busy, CPM_BUSY1, 3), 1);

  auto ctx = std::make_unique<KL_ISA_CONTEXT>();
  std::memset(static_cast<void*>(ctx.get()), 0, sizeof *ctx);
  UNICODE_STRING service;
  RtlInitUnicodeString(&service, reinterpret_cast<PCWSTR>(kIsaServiceKey));
  ASSERT_EQ(KlIsaCfg_BuildParamPath(ctx.get(), &service), STATUS_SUCCESS);
  KL_TONE_PARAMS table[KLISA_TONE_RECORDS] = {};
  const NTSTATUS status = KlCfg_QueryBinaryValue(&ctx->core, KL_VALUE_PATTERN, table, sizeof table);
  // Freed before the status is asserted, because a failing ASSERT returns from the test at once.
  KlIsaCfg_FreeParamPath(ctx.get());
  ASSERT_EQ(status, STATUS_SUCCESS);

  USHORT dsp[KLISA_DSP_TONE_WORDS] = {};
  ASSERT_TRUE(KlIsaCfg_ToneRecord(&table[3], dsp));
  EXPECT_EQ(dsp[0], 3);
  EXPECT_EQ(dsp[1], CPM_BUSY1);
  EXPECT_EQ(dsp[2], CPM_TONE);
  // Slot 2 was read with gettoneForISA, and its rules give a busy tone 3 cycles.
  EXPECT_EQ(dsp[3], 3) << "busy cycles";
  EXPECT_NEAR(dsp[4], 480, 3);
  EXPECT_NEAR(dsp[5], 620, 3);
  EXPECT_EQ(dsp[6], 0);
  for (int word : {7, 9}) EXPECT_NEAR(dsp[word], 350, 30) << word;   // 500 ms - 30 %
  for (int word : {8, 10}) EXPECT_NEAR(dsp[word], 650, 30) << word;  // 500 ms + 30 %
  EXPECT_EQ(dsp[19], 200) << "the stored threshold is kept";
  for (int i = 0; i < CPM_TONE_TABLE_SIZE; ++i) {
    if (i == 3) continue;
    // Comparing bytes across the two types relies on the library's and the driver's records having
    // the same layout.
    EXPECT_EQ(std::memcmp(&table[i], &installed.tones[i], sizeof(KL_TONE_PARAMS)), 0) << "record " << i;
  }
}

}  // namespace
}  // namespace zranalyzer::test
