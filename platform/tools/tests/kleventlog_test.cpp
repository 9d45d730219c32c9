/*
 * Writes three driver entries to the event log through the library, then runs the kleventlog
 * program and checks its output and exit status. The message texts come from a file in the system
 * directory that a registry value names. The steps build on each other: the listings need the
 * entries, and clearing comes last because the final check expects an empty log.
 */
#include "kl/eventlog.h"
#include "kl/registry.h"
#include "kl/root.h"
#include "tool_runner.h"

#include <gtest/gtest.h>

#include <fstream>

using kl::test::runTool;

TEST(Kleventlog, ListsEntriesWithTextsAndDumpData) {
  kl::reg::Key k;
  ASSERT_EQ(kl::reg::Key::createPath("HKLM\\SYSTEM\\CurrentControlSet\\Services\\EventLog\\System\\KLDSP", k),
            kl::reg::Status::Ok);
  // Only KLDSP is given message files; ZRPCI gets none, which the check for a missing text relies
  // on.
  std::u16string files = u"%SystemRoot%\\System32\\KLDSPLog.dll;%SystemRoot%\\System32\\IoLogMsg.dll";
  // The size is in bytes and includes the closing zero, two bytes for each UTF-16 unit.
  ASSERT_EQ(k.set("EventMessageFile", kl::reg::kExpandSz, files.c_str(), (files.size() + 1) * 2), kl::reg::Status::Ok);
  // The temporary stream is closed at the end of the statement, so the file is complete before the
  // tool runs.
  std::ofstream(kl::root::systemDir() + "/kldsplog.dll") << "0x40040001 %2\n0xC004000A The board did not "
                                                            "answer the reset.\n";
  // Entry 1 belongs to ZRPCI, the others to KLDSP; entry 2 alone has the error id, a status and
  // dump data.
  for (uint32_t i = 0; i < 3; ++i) {
    kl::evlog::Entry e;
    e.source = i == 1 ? "ZRPCI" : "KLDSP";
    e.fromDriver = true;
    e.eventId = i == 2 ? 0xC004000Au : 0x40040001u;
    e.finalStatus = i == 2 ? 0xC0000185u : 0;
    e.sequence = i;
    e.strings = {"KLDSP", "Board 0 has no firmware"};
    if (i == 2) e.data = {0xFF, 0xFF, 0xFF, 0xFF, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13};
    ASSERT_TRUE(kl::evlog::write(e));
  }
  // The lower-case name checks that the source filter ignores case.
  auto all = runTool("kleventlog", {"--source", "kldsp"});
  ASSERT_EQ(all.exitCode, 0) << all.err;
  EXPECT_NE(all.out.find("KLDSP  0x40040001  Information"), std::string::npos) << all.out;
  EXPECT_NE(all.out.find("text: Board 0 has no firmware"), std::string::npos) << all.out;
  EXPECT_NE(all.out.find("KLDSP  0xC004000A  Error"), std::string::npos) << all.out;
  EXPECT_NE(all.out.find("status 0xC0000185  sequence 2"), std::string::npos) << all.out;
  EXPECT_NE(all.out.find("text: The board did not answer the reset."), std::string::npos) << all.out;
  // 18 bytes make one full row of 16 and a second with two.
  EXPECT_NE(all.out.find("data 0000: ff ff ff ff 00 01 02 03 04 05 06 07 08 09 0a 0b\n    data 0010: 0c 0d"),
            std::string::npos)
      << all.out;
  EXPECT_EQ(all.out.find("ZRPCI"), std::string::npos);
  auto last = runTool("kleventlog", {"--count", "1"});
  EXPECT_EQ(last.out.find("0x40040001"), std::string::npos) << last.out;
  EXPECT_NE(last.out.find("0xC004000A"), std::string::npos);
  auto pci = runTool("kleventlog", {"--source", "ZRPCI"});
  EXPECT_NE(pci.out.find("(no message text for event 0x40040001 of source ZRPCI)"), std::string::npos) << pci.out;
  EXPECT_EQ(runTool("kleventlog", {"--count", "0"}).exitCode, 2);
  ASSERT_EQ(runTool("kleventlog", {"--clear"}).exitCode, 0);
  EXPECT_EQ(runTool("kleventlog", {}).out, "");
}
