/*
 * Exercises the event log from writing to rendered text: entries go through write() and come back
 * from read() filtered by source or count, and messageText() turns an entry's id and strings into
 * text. The text lookup depends on state set up first: a registry value naming the catalogs, and
 * the catalog files in the system directory. The log outlives a single call, so the first test
 * clears it before counting entries and again at the end.
 */
#include "kl/eventlog.h"
#include "kl/registry.h"
#include "kl/root.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace kl::evlog;

TEST(EventLog, EntriesPersistAndFilter) {
  ASSERT_TRUE(clear());
  for (int i = 0; i < 5; ++i) {
    Entry e;
    // Odd i gives ZRPCI, so that source owns sequences 1 and 3 and KLDSP owns 0, 2 and 4.
    e.source = i % 2 ? "ZRPCI" : "KLDSP";
    e.eventId = 0xC0040006u;
    e.type = typeOfId(e.eventId);
    e.finalStatus = 0xC0000183u;
    e.sequence = uint32_t(i);
    // The empty middle string must survive storage; dropping it would shift the later insertion
    // numbers.
    e.strings = {"one", "", "three"};
    e.data = {1, 2, uint8_t(i)};
    std::string err;
    ASSERT_TRUE(write(e, &err)) << err;
    EXPECT_GT(e.record, 0);
  }
  auto all = read();
  ASSERT_EQ(all.size(), 5u);
  EXPECT_LT(all[0].record, all[4].record);
  EXPECT_EQ(all[4].strings, (std::vector<std::string>{"one", "", "three"}));
  EXPECT_EQ(all[4].data, (std::vector<uint8_t>{1, 2, 4}));
  EXPECT_EQ(all[4].type, kError);
  // The source filter ignores case: "zrpci" finds the entries written as "ZRPCI".
  auto pci = read("zrpci");
  ASSERT_EQ(pci.size(), 2u);
  EXPECT_EQ(pci[1].sequence, 3u);
  // An empty source matches every entry, and the count keeps the newest ones, still oldest first:
  // sequences 3 and 4.
  auto last = read("", 2);
  ASSERT_EQ(last.size(), 2u);
  EXPECT_EQ(last[1].sequence, 4u);
  ASSERT_TRUE(clear());
  EXPECT_TRUE(read().empty());
}

TEST(EventLog, SeverityComesFromTheTopBits) {
  struct {
    uint32_t id;
    const char* name;
  } cases[] = {
      {0x00000001u, "Success"}, {0x40040040u, "Information"}, {0x80000005u, "Warning"}, {0xC0070004u, "Error"}};
  for (auto& c : cases) EXPECT_STREQ(severityName(c.id), c.name);
}

TEST(EventLog, FormatSubstitutesInsertionStrings) {
  std::vector<std::string> s{"\\Device\\Zrpci00", "0xE0000000", "4096"};
  EXPECT_EQ(formatMessage("The device %2 failed to map the address %3 for a length of %4.", {"drv", s[0], s[1], s[2]}),
            "The device \\Device\\Zrpci00 failed to map the address 0xE0000000 for a length of 4096.");
  // With one string, %9 has nothing to insert and stays as written, as does the lone % at the end.
  EXPECT_EQ(formatMessage("100%% %1%n%t%9 %", {"a"}), "100% a\n\t%9 %");
}

TEST(EventLog, TextsComeFromTheRegisteredCatalogs) {
  // The source names two files; the first lacks the id, the second (spelled
  // in another case than on disk) has it.
  kl::reg::Key k;
  ASSERT_EQ(kl::reg::Key::createPath("HKLM\\SYSTEM\\CurrentControlSet\\Services\\EventLog\\System\\ZRPCI", k),
            kl::reg::Status::Ok);
  auto files = kl::reg::stringValueBytes("%SystemRoot%\\System32\\ZRPCILog.dll;%SystemRoot%\\System32\\IoLogMsg.dll");
  ASSERT_EQ(k.set("EventMessageFile", kl::reg::kExpandSz, files.data(), files.size()), kl::reg::Status::Ok);
  {
    // The temporary stream closes at the end of the statement, so the catalog is on disk before
    // messageText() reads it. The indented line continues the message above it.
    std::ofstream(kl::root::systemDir() + "/ZRPCILog.dll") << "# PCI driver messages\n"
                                                              "0xC0070004 The hardware failed to initialize properly.\n"
                                                              "0xC0070001 Information needed to start device %2 is "
                                                              "missing.\n  The key missing is %3.\n";
    // Ids may be decimal too: 3221225475 is 0xC0000003.
    std::ofstream(kl::root::systemDir() + "/iologmsg.dll") << "3221225475 Generic failure on %1.\n";
  }
  Entry e;
  e.source = "ZRPCI";
  e.eventId = 0xC0070001u;
  e.strings = {"ZRPCI", "Zrpci0", "Parameters"};
  EXPECT_EQ(messageText(e), "Information needed to start device Zrpci0 is missing.\nThe key missing is Parameters.");
  e.eventId = 0xC0000003u;
  EXPECT_EQ(messageText(e), "Generic failure on ZRPCI.");
  e.eventId = 0xC0000999u;
  EXPECT_EQ(messageText(e), "");
  // A malformed catalog is reported with its line.
  std::ofstream(kl::root::systemDir() + "/bad.cat") << "0x1 fine\nnot an id\n";
  Catalog c;
  std::string err;
  EXPECT_FALSE(loadCatalog(kl::root::systemDir() + "/bad.cat", c, &err));
  EXPECT_NE(err.find(":2:"), std::string::npos) << err;
}
