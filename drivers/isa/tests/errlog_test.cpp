// The ISA driver's own event-log entries: a failure text and a value pair.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include <kl/eventlog.h>
#include <nt/io_manager.h>
#include <nt/ntddk.h>

#include "klisa/klisa_errlog.h"

namespace {

// The context is filled by hand and no driver is loaded: the logging functions get just a device
// object and a log level.
class IsaErrorLog : public ::testing::Test {
 protected:
  void SetUp() override {
    // Entries left by an earlier test would upset the exact counts checked below.
    kl::evlog::clear();
    driver_ = kl::nt::createDriverObject("KLDSP");
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, u"\\Device\\KLDSP");
    ASSERT_EQ(IoCreateDevice(driver_, 0, &name, 0x8057, 0, FALSE, &device_), STATUS_SUCCESS);
    std::memset(static_cast<void*>(&ctx_), 0, sizeof ctx_);
    ctx_.core.deviceObject = device_;
    ctx_.core.logLevel = 1;  // these entries pass every LogLevel
  }
  void TearDown() override {
    IoDeleteDevice(device_);
    kl::nt::deleteDriverObject(driver_);
  }
  PDRIVER_OBJECT driver_ = nullptr;
  PDEVICE_OBJECT device_ = nullptr;
  KL_ISA_CONTEXT ctx_;
};

TEST_F(IsaErrorLog, TextsUpToTheEntrySizeAreWrittenLongerOnesReplaced) {
  // The two lengths sit on either side of the limit: 50 characters are logged unchanged, while 51
  // are replaced as a whole by a fixed text, not cut short.
  const std::u16string fits(50, u'x'), tooLong(51, u'y');
  KlErrorLogText(&ctx_, reinterpret_cast<PCWSTR>(fits.c_str()));
  KlErrorLogText(&ctx_, reinterpret_cast<PCWSTR>(tooLong.c_str()));
  KlErrorLogText(&ctx_, u"Unable to start DSP1");
  const auto entries = kl::evlog::read("KLDSP");
  ASSERT_EQ(entries.size(), 3u);
  // The null stands for the 50-character text, which the comparison below builds itself.
  const char* want[3] = {nullptr, "entrySize >= ERROR_LOG_MAXIMUM_SIZE", "Unable to start DSP1"};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(entries[i].eventId, 0x40040001u);
    EXPECT_EQ(entries[i].finalStatus, 0u);
    EXPECT_EQ(entries[i].uniqueValue, 0u);
    EXPECT_TRUE(entries[i].data.empty());
    // The first string is the driver's name, so the text is at index 1.
    ASSERT_EQ(entries[i].strings.size(), 2u);
    EXPECT_EQ(entries[i].strings[1], want[i] ? std::string(want[i]) : std::string(50, 'x'));
  }
}

TEST_F(IsaErrorLog, ValueEntryCarriesTheFirstValueAndDumpsTheSecond) {
  KlErrorLogValue(&ctx_, 3, 22);
  const auto entries = kl::evlog::read("KLDSP");
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].eventId, 0x40040002u);
  EXPECT_EQ(entries[0].uniqueValue, 3u);
  // The second value travels as four raw bytes of dump data; memcpy reads them back without
  // relying on the buffer's alignment.
  ASSERT_EQ(entries[0].data.size(), 4u);
  uint32_t second = 0;
  std::memcpy(&second, entries[0].data.data(), 4);
  EXPECT_EQ(second, 22u);
  EXPECT_EQ(entries[0].strings.size(), 1u);  // the driver's name only
}

}  // namespace
