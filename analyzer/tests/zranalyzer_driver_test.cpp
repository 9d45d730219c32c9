// A profiled tone written by the analysis library, as the PCI driver's
// configuration reads it back from each board's parameter key at start.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include <nt/ntddk.h>

#include "analyzer_library.h"
#include "klcore/kl_config.h"

namespace zranalyzer::test {
namespace {

constexpr const char16_t* kDriverServiceKey = u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\ZRPCI";

// The installed table of a board: record i has toneIndex i and its own freq1.
CPMTONE_PARAMS installedTable() {
  CPMTONE_PARAMS t{};
  for (int i = 0; i < CPM_TONE_TABLE_SIZE; ++i) {
    t.tones[i].toneIndex = uint16_t(i);
    t.tones[i].signalName = i < 7 ? uint16_t(250 + i) : 0;
    t.tones[i].freq1 = uint16_t(300 + i);
  }
  return t;
}

class DriverConfig : public AnalyzerLibrary {
 protected:
  // CPMTONE_PARAMS of a board as the driver's configuration queries it.
  NTSTATUS driverTable(USHORT board, CPMTONE_PARAMS* out) {
    KL_CONFIG_INFO* ctx = new KL_CONFIG_INFO{};
    ctx->boardNumber = board;
    UNICODE_STRING service;
    RtlInitUnicodeString(&service, reinterpret_cast<PCWSTR>(kDriverServiceKey));
    NTSTATUS status = KlCfg_BuildParamPath(ctx, &service);
    if (NT_SUCCESS(status)) status = KlCfg_QueryBinaryValue(ctx, KL_VALUE_CPMTONE, out, sizeof *out);
    KlCfg_FreeParamPath(ctx);
    delete ctx;
    return status;
  }
};

TEST_F(DriverConfig, ProfiledRingbackReachesEveryBoardsTable) {
  const CPMTONE_PARAMS installed = installedTable();
  for (int board : {0, 1}) {
    setParameter("ZRPCI\\ZRPCI" + std::to_string(board), "CPMTONE_PARAMS", &installed, sizeof installed);
  }
  // A single-frequency ringback of another tone plan: 1 s on, 4 s off.
  const std::string path = record("RINGBACK.VOX", ToneSpec{.f1 = 425, .on1 = 1000, .off1 = 4000, .totalMs = 16000});
  ASSERT_EQ(profile(path.c_str()), 1);
  REG_CPMTONE ringback{};
  ASSERT_EQ(gettoneForPCI(&ringback, 1), 1);
  ASSERT_EQ(setRegistryPath(0), 1);
  ASSERT_EQ(writeIntoRegistryForPCI(&ringback, CPM_RINGBACK1, 1), 1);

  for (USHORT board : {0, 1}) {
    SCOPED_TRACE(board);
    CPMTONE_PARAMS read{};
    ASSERT_EQ(driverTable(board, &read), STATUS_SUCCESS);
    const REG_CPMTONE& tone = read.tones[1];
    EXPECT_EQ(tone.toneIndex, 1);
    EXPECT_EQ(tone.signalName, CPM_RINGBACK1);
    EXPECT_EQ(tone.signalType, CPM_TONE);
    EXPECT_NEAR(tone.freq1, 425, 3);
    EXPECT_EQ(tone.freq2, 0);
    EXPECT_NEAR(tone.cadence1HiMin, 700, 40);
    EXPECT_NEAR(tone.cadence1HiMax, 1300, 40);
    EXPECT_NEAR(tone.cadence1LoMin, 2800, 60);
    EXPECT_NEAR(tone.cadence1LoMax, 5200, 60);
    EXPECT_EQ(tone.cycles, 1);
    for (int i = 0; i < CPM_TONE_TABLE_SIZE; ++i) {
      if (i == 1) continue;
      EXPECT_EQ(std::memcmp(&read.tones[i], &installed.tones[i], sizeof(REG_CPMTONE)), 0) << "record " << i;
    }
  }
  CPMTONE_PARAMS none{};
  EXPECT_NE(driverTable(2, &none), STATUS_SUCCESS) << "no board 2 is installed";
}

}  // namespace
}  // namespace zranalyzer::test
