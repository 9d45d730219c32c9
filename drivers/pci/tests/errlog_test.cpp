// Event-log entries of the driver core and the LogLevel filter.
#include <gtest/gtest.h>

#include <cstring>

#include <kl/eventlog.h>
#include <klcore/kl_config.h>
#include <klcore/kl_errlog.h>
#include <nt/io_manager.h>

#include "install_script.h"

namespace {

// The single quotes are part of the string: RunKlreg hands its arguments to a shell, which would
// otherwise eat the backslashes.
const char kSoftwareKey[] = "'HKLM\\Software\\Kalorin\\KLDSP.SYS'";

struct Written {
  uint32_t id;
  uint32_t sequence;
};

struct LevelCase {
  int logLevel;  // -1: no value
  std::vector<Written> entries;
};

// Calls the logging functions on a hand-made board context with a real device object, without
// loading the driver. Each case sets the registry value, reads it into the context, makes the same
// six calls and compares the ids and sequence numbers that reach the log.
class LogLevels : public ::testing::TestWithParam<LevelCase> {
 protected:
  void SetUp() override {
    kl::evlog::clear();
    // Removes the value an earlier case set, so that the case without one really has none. The
    // result is ignored because the value may not exist.
    zrpci_testing::RunKlreg(std::string("delete ") + kSoftwareKey + " LogLevel");
    driver_ = kl::nt::createDriverObject("ZRPCI");
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, u"\\Device\\Zrpci00");
    ASSERT_EQ(IoCreateDevice(driver_, 0, &name, 0x8000, 0, FALSE, &device_), STATUS_SUCCESS);
    ctx_.deviceObject = device_;
    // The words differ from each other, so the dump test can tell their order and byte order.
    ctx_.hardwareWord10 = 0x0007;
    ctx_.hardwareWord11 = 0x0005;
    ctx_.boardWord[0] = 0x86A5;
    ctx_.boardWord[1] = 0x4108;
  }
  void TearDown() override {
    // TearDown also runs when the ASSERT in SetUp fails, and then there may be no device.
    if (device_) IoDeleteDevice(device_);
    kl::nt::deleteDriverObject(driver_);
  }
  PDRIVER_OBJECT driver_ = nullptr;
  PDEVICE_OBJECT device_ = nullptr;
  KL_CONFIG_INFO ctx_{};
};

TEST_P(LogLevels, FilterAndSequence) {
  const LevelCase& c = GetParam();
  if (c.logLevel >= 0) {
    const std::string set = std::string("set ") + kSoftwareKey + " LogLevel dword " + std::to_string(c.logLevel);
    ASSERT_EQ(zrpci_testing::RunKlreg(set), 0);
  }
  // With no value in the registry, the outcome has to be the same as for level 1.
  ctx_.logLevel = KLQueryRegLoggingLevel(1);
  // The third argument is the entry's own level: the same id goes out at 2 and at 3, so the filter
  // shows in how many of the two arrive.
  KlErrorLog(&ctx_, KL_EVT_STARTED, 2, STATUS_SUCCESS);
  KlErrorLog(&ctx_, KL_EVT_STARTED, 3, STATUS_SUCCESS);
  KlErrorLog(&ctx_, KL_EVT_UNLOADED, 4, STATUS_SUCCESS);
  KLLogBoardParams(&ctx_);
  KLLogBoardResetFailure(&ctx_, 1, 2, nullptr, nullptr);
  // Takes the driver object instead of the context, so neither the level nor the board's sequence
  // applies: it is expected in every case, with sequence 0.
  KlErrorLoadingDriver(KL_EVT_MISSING_PARAMETERS, STATUS_DRIVER_INTERNAL_ERROR, driver_);
  std::vector<std::pair<uint32_t, uint32_t>> got, want;
  for (const auto& e : kl::evlog::read("ZRPCI")) got.emplace_back(e.eventId, e.sequence);
  for (const auto& w : c.entries) want.emplace_back(w.id, w.sequence);
  EXPECT_EQ(got, want);
}

// Level 1 lets none of the context's entries through; from 2 up, an entry passes when its own
// level is at least the set one. At level 3 the first call is dropped, the second gets sequence 0
// and the unload entry 1: a filtered call uses up no number. The two board dumps pass at 3 but not
// at 4.
INSTANTIATE_TEST_SUITE_P(Levels, LogLevels,
                         ::testing::Values(LevelCase{-1, {{KL_EVT_MISSING_PARAMETERS, 0}}},
                                           LevelCase{1, {{KL_EVT_MISSING_PARAMETERS, 0}}},
                                           LevelCase{2,
                                                     {{KL_EVT_STARTED, 0},
                                                      {KL_EVT_STARTED, 1},
                                                      {KL_EVT_UNLOADED, 2},
                                                      {KL_EVT_BOARD_PARAMS, 3},
                                                      {KL_EVT_RESET_FAILURE, 4},
                                                      {KL_EVT_MISSING_PARAMETERS, 0}}},
                                           LevelCase{3,
                                                     {{KL_EVT_STARTED, 0},
                                                      {KL_EVT_UNLOADED, 1},
                                                      {KL_EVT_BOARD_PARAMS, 2},
                                                      {KL_EVT_RESET_FAILURE, 3},
                                                      {KL_EVT_MISSING_PARAMETERS, 0}}},
                                           LevelCase{4, {{KL_EVT_UNLOADED, 0}, {KL_EVT_MISSING_PARAMETERS, 0}}}),
                         [](const auto& test) {
                           // A minus sign is not allowed in a test name, so -1 needs a word.
                           return test.param.logLevel < 0 ? std::string("Absent")
                                                          : "Level" + std::to_string(test.param.logLevel);
                         });

// Reuses the set-up only. Its tests are not parameterized and must not call GetParam.
class DumpData : public LogLevels {};

TEST_F(DumpData, BoardParametersAndResetFailureLayouts) {
  ctx_.logLevel = 2;
  KLLogBoardParams(&ctx_);
  const UCHAR block2[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  KLLogBoardResetFailure(&ctx_, 0x0102, 0x0304, nullptr, block2);
  const auto entries = kl::evlog::read("ZRPCI");
  ASSERT_EQ(entries.size(), 2u);
  // After the first four bytes come hardwareWord11, hardwareWord10 and the two board words, low
  // byte first: 0x86A5 appears as A5 86.
  EXPECT_EQ(entries[0].data, (std::vector<uint8_t>{0xFF, 0xFF, 0, 0, 0x05, 0, 0x07, 0, 0xA5, 0x86, 0x08, 0x41}));
  EXPECT_EQ(entries[0].finalStatus, 0u);
  // The two numbers passed in follow the first four FF bytes, low byte first, so 0x0102 reads 02
  // 01. A null first block still takes its 10 bytes, as zeros, which keeps the second block at a
  // fixed place; the whole dump is 12 + 10 + 4 + 16 + 4 = 46 bytes.
  std::vector<uint8_t> reset = {0xFF, 0xFF, 0xFF, 0xFF, 0x02, 0x01, 0x04, 0x03, 0xFF, 0xFF, 0xFF, 0xFF};
  reset.insert(reset.end(), 10, 0);  // no first block
  reset.insert(reset.end(), {0xFF, 0xFF, 0xFF, 0xFF});
  reset.insert(reset.end(), block2, block2 + 16);
  reset.insert(reset.end(), {0xFF, 0xFF, 0xFF, 0xFF});
  EXPECT_EQ(entries[1].data, reset);
  EXPECT_EQ(entries[1].finalStatus, uint32_t(KL_STATUS_RESET_FAILURE));
  EXPECT_EQ(entries[1].uniqueValue, 1u);
}

TEST_F(DumpData, NoObjectWritesNothing) {
  ctx_.logLevel = 2;
  ctx_.deviceObject = nullptr;
  KlErrorLog(&ctx_, KL_EVT_STARTED, 3, STATUS_SUCCESS);
  KLLogBoardParams(&ctx_);
  KLLogBoardResetFailure(nullptr, 0, 0, nullptr, nullptr);
  KlErrorLoadingDriver(KL_EVT_MISSING_PARAMETERS, STATUS_DRIVER_INTERNAL_ERROR, nullptr);
  EXPECT_TRUE(kl::evlog::read("ZRPCI").empty());
  // An entry that cannot be written must not advance the sequence, or the log would show a gap.
  EXPECT_EQ(ctx_.logSequence, 0u);
}

}  // namespace
