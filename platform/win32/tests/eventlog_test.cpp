/*
 * Sends an event through the Win32 calls and reads it back from the log underneath, then checks
 * the refusals for missing strings, a closed handle and another machine's name.
 */
#include "kl/eventlog.h"
#include "win32/winbase.h"
#include "win32/winevt.h"

#include <gtest/gtest.h>

TEST(Win32EventLog, ReportsReachTheLog) {
  // Starts from an empty log, since the test expects exactly one entry.
  ASSERT_TRUE(kl::evlog::clear());
  HANDLE h = RegisterEventSourceA(nullptr, "ZRDLL");
  ASSERT_NE(h, nullptr);
  LPCSTR strings[] = {"startService()", "Only One sevice should be Active at one Time.."};
  BYTE data[] = {0xDE, 0xAD};
  ASSERT_TRUE(ReportEventA(h, EVENTLOG_ERROR_TYPE, 2, 0xC0000101u, nullptr, 2, sizeof data, strings, data));
  // The source was registered in upper case, so this also shows that the lookup ignores case.
  auto entries = kl::evlog::read("zrdll");
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_FALSE(entries[0].fromDriver);
  EXPECT_EQ(entries[0].type, EVENTLOG_ERROR_TYPE);
  EXPECT_EQ(entries[0].category, 2);
  EXPECT_EQ(entries[0].eventId, 0xC0000101u);
  EXPECT_EQ(entries[0].strings, (std::vector<std::string>{strings[0], strings[1]}));
  EXPECT_EQ(entries[0].data, (std::vector<uint8_t>{0xDE, 0xAD}));
  // One string is announced but the array is null.
  EXPECT_FALSE(ReportEventA(h, EVENTLOG_ERROR_TYPE, 0, 1, nullptr, 1, 0, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
  ASSERT_TRUE(DeregisterEventSource(h));
  EXPECT_FALSE(ReportEventA(h, EVENTLOG_ERROR_TYPE, 0, 1, nullptr, 0, 0, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
  EXPECT_EQ(RegisterEventSourceA("\\\\elsewhere", "ZRDLL"), nullptr);
}
