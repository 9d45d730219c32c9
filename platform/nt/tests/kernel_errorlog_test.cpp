/*
 * Sends two driver error packets, one well formed and one whose counts overrun it, then reads both
 * back from the event log by driver name. The log is cleared first, so the entry count and the
 * order are exact.
 */
#include "nt/io_manager.h"
#include "nt/ntddk.h"

#include "kl/eventlog.h"

#include <gtest/gtest.h>

#include <cstring>

TEST(KernelErrorLog, PacketsReachTheEventLog) {
  ASSERT_TRUE(kl::evlog::clear());
  PDRIVER_OBJECT driver = kl::nt::createDriverObject("ZRPCI");
  ASSERT_NE(driver, nullptr);
  // One byte below the bare packet or one above the maximum is refused with null.
  EXPECT_EQ(IoAllocateErrorLogEntry(driver, sizeof(IO_ERROR_LOG_PACKET) - 1), nullptr);
  EXPECT_EQ(IoAllocateErrorLogEntry(driver, ERROR_LOG_MAXIMUM_SIZE + 1), nullptr);

  const char16_t text[] = u"Zrpci0";
  // The string takes 14 bytes, seven UTF-16 units with the terminator, directly behind the fixed
  // packet.
  UCHAR size = UCHAR(sizeof(IO_ERROR_LOG_PACKET) + sizeof text);
  auto* p = static_cast<PIO_ERROR_LOG_PACKET>(IoAllocateErrorLogEntry(driver, size));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->ErrorCode, 0);
  p->ErrorCode = NTSTATUS(0xC0070002);
  p->FinalStatus = NTSTATUS(0xC0000183);
  p->UniqueErrorValue = 1;
  p->SequenceNumber = 5;
  p->DumpDataSize = 4;
  p->DumpData[0] = 0xFFFFFFFF;
  p->NumberOfStrings = 1;
  p->StringOffset = sizeof(IO_ERROR_LOG_PACKET);
  std::memcpy(reinterpret_cast<char*>(p) + p->StringOffset, text, sizeof text);
  IoWriteErrorLogEntry(p);

  // A packet that claims more dump data and strings than it holds is cut at its end.
  auto* q = static_cast<PIO_ERROR_LOG_PACKET>(IoAllocateErrorLogEntry(driver, sizeof(IO_ERROR_LOG_PACKET)));
  ASSERT_NE(q, nullptr);
  q->ErrorCode = NTSTATUS(0x40040040);
  q->DumpDataSize = 400;
  q->NumberOfStrings = 3;
  q->StringOffset = 200;
  IoWriteErrorLogEntry(q);

  auto entries = kl::evlog::read("ZRPCI");
  ASSERT_EQ(entries.size(), 2u);
  const auto& e = entries[0];
  EXPECT_TRUE(e.fromDriver);
  EXPECT_EQ(e.eventId, 0xC0070002u);
  // The top two bits of the code give the type: 0xC0070002 is an error, 0x40040040 informational.
  EXPECT_EQ(e.type, kl::evlog::kError);
  EXPECT_EQ(e.finalStatus, 0xC0000183u);
  EXPECT_EQ(e.sequence, 5u);
  EXPECT_EQ(e.uniqueValue, 1u);
  EXPECT_EQ(e.data, (std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(e.strings, (std::vector<std::string>{"ZRPCI", "Zrpci0"}));
  // Of the 400 bytes claimed, the 8 up to the packet's end survive; string offset 200 lies
  // outside, leaving just the driver name.
  EXPECT_EQ(entries[1].data.size(), 8u);
  EXPECT_EQ(entries[1].strings, std::vector<std::string>{"ZRPCI"});
  EXPECT_EQ(entries[1].type, kl::evlog::kInformation);
  kl::nt::deleteDriverObject(driver);
}
