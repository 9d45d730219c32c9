// Creating a driver service and its event-log source through the service
// control stand-in, checked by what the registry holds and what the event
// log shows for the source.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "applets/driver_service.h"
#include "applets/service_registry.h"
#include "kl/eventlog.h"
#include "kl/root.h"
#include "services_fixture.h"
#include "win32/winsvc.h"

namespace kl::applet::test {
namespace {

// The variable stays unexpanded, because the tests compare the stored text as written.
constexpr const char* kPciMessageFile = "%SystemRoot%\\System32\\ZRPCILog.dll";

class DriverService : public ServicesKey {
 protected:
  // Holds the service database lock as another program would.
  struct HeldLock {
    // The manager is declared before the lock because members are initialised in this order and
    // the lock needs its handle. Either may be null on failure, so tests assert the lock before
    // relying on it.
    SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    SC_LOCK lock = manager ? LockServiceDatabase(manager) : nullptr;
    ~HeldLock() {
      // The lock goes first, while the manager it was taken through is still open.
      if (lock) UnlockServiceDatabase(lock);
      if (manager) CloseServiceHandle(manager);
    }
  };
};

TEST_F(DriverService, CreateWritesTheServiceThenItsSource) {
  ASSERT_EQ(createDriverService("ZRPCI", "Extended base", "%SystemRoot%\\System32\\zrpci.sys", kPciMessageFile), 1);
  // The export is searched line by line, so the test does not depend on the order of the values.
  const std::string service = exported("ZRPCI");
  for (const char* line : {"\"Type\"=dword:00000001", "\"Start\"=dword:00000003", "\"ErrorControl\"=dword:00000001",
                           "\"Group\"=\"Extended base\"", "\"DisplayName\"=\"ZRPCI\""}) {
    EXPECT_NE(service.find(line), std::string::npos) << line << "\n" << service;
  }
  DWORD type = 0;
  std::string image;
  ASSERT_EQ(readServiceString("ZRPCI", "ImagePath", &type, &image), 1);
  // The type matters as much as the text: as REG_SZ the %SystemRoot% part would not be marked for
  // expansion.
  EXPECT_EQ(type, DWORD(REG_EXPAND_SZ));
  EXPECT_EQ(image, "%SystemRoot%\\System32\\zrpci.sys");

  ASSERT_EQ(readServiceString("EventLog\\System\\ZRPCI", "EventMessageFile", &type, &image), 1);
  EXPECT_EQ(type, DWORD(REG_EXPAND_SZ));
  // Registration appends IoLogMsg.dll to the given message file, separated by a semicolon, so the
  // driver can also use the system's I/O messages.
  EXPECT_EQ(image, "%SystemRoot%\\System32\\ZRPCILog.dll;%SystemRoot%\\System32\\IoLogMsg.dll");
  DWORD types = 0;
  ASSERT_EQ(readServiceValue("EventLog\\System\\ZRPCI", "TypesSupported", &types, sizeof types), 1);
  EXPECT_EQ(types, 7u);
  // The whole string with its NUL, as one REG_EXPAND_SZ.
  kl::reg::Key source;
  ASSERT_EQ(services_.open("EventLog\\System\\ZRPCI", false, source), kl::reg::Status::Ok);
  kl::reg::Value stored;
  ASSERT_EQ(source.query("EventMessageFile", stored), kl::reg::Status::Ok);
  const std::u16string expected = u"%SystemRoot%\\System32\\ZRPCILog.dll;%SystemRoot%\\System32\\IoLogMsg.dll";
  // The registry holds UTF-16, two bytes a character: 69 characters and the NUL make 140 bytes. A
  // missing or doubled NUL would change the size.
  ASSERT_EQ(stored.data.size(), (expected.size() + 1) * 2);
  EXPECT_EQ(std::memcmp(stored.data.data(), expected.c_str(), stored.data.size()), 0);
}

TEST_F(DriverService, CreatingAnExistingServiceChangesNothing) {
  // The source key is there before the service, which must not stop the creation.
  createKey("EventLog\\System\\KLDSP");
  ASSERT_EQ(createDriverService("KLDSP", "Extended base", "%SystemRoot%\\System32\\Drivers\\kldsp.sys",
                                "%SystemRoot%\\System32\\KLDSPLog.dll"),
            1);
  // The marker replaces what creation wrote, so a second registration of the source would show
  // even if it wrote the same text as before.
  ASSERT_EQ(writeServiceString("EventLog\\System\\KLDSP", "EventMessageFile", "marker"), 1);
  const std::string before = exported("KLDSP") + exported("EventLog\\System\\KLDSP");

  // Group, image path and message file all differ from the first call, so a write of any of them
  // would change the export.
  EXPECT_EQ(createDriverService("KLDSP", "Other group", "/elsewhere.sys", "%SystemRoot%\\System32\\Other.dll"), 0);
  EXPECT_EQ(exported("KLDSP") + exported("EventLog\\System\\KLDSP"), before);
}

TEST_F(DriverService, LockedDatabaseCreatesNothing) {
  // The lock lasts until the test ends, so it covers the creation and the checks after it.
  HeldLock other;
  ASSERT_NE(other.lock, nullptr);
  EXPECT_EQ(createDriverService("ZRPCI", "Extended base", "%SystemRoot%\\System32\\zrpci.sys", kPciMessageFile), 0);
  EXPECT_EQ(serviceKeyExists("ZRPCI"), 0);
  // With the service refused, its event source must not be left behind alone.
  EXPECT_EQ(exported("EventLog\\System\\ZRPCI"), "");
}

TEST_F(DriverService, SourceNeedsTheEventLogKey) {
  // Removes the whole branch so that the first registration finds no parent key; the second call
  // differs only in that the parent exists.
  services_.removeTree("EventLog");
  EXPECT_EQ(registerEventLogSource("ZRPCI", kPciMessageFile), 0) << "EventLog\\System is not created here";
  createKey("EventLog\\System");
  EXPECT_EQ(registerEventLogSource("ZRPCI", kPciMessageFile), 1);
}

TEST_F(DriverService, ExistenceByManagerAndByKey) {
  EXPECT_EQ(serviceExistsInManager("ZRPCI"), 0);
  EXPECT_EQ(serviceExists("ZRPCI"), 0);
  ASSERT_EQ(createDriverService("ZRPCI", "Extended base", "%SystemRoot%\\System32\\zrpci.sys", kPciMessageFile), 1);
  EXPECT_EQ(serviceExistsInManager("ZRPCI"), 1);
  // Service names compare without regard to case.
  EXPECT_EQ(serviceExistsInManager("zrpci"), 1);
  EXPECT_EQ(serviceExists("ZRPCI"), 1);
  EXPECT_EQ(serviceKeyExists("ZRPCI"), 1);
  // Another program's lock does not hide the service.
  HeldLock other;
  ASSERT_NE(other.lock, nullptr);
  EXPECT_EQ(serviceExistsInManager("ZRPCI"), 1);
  // A missing service still gives 0 under the lock, so the 1 above is not just the answer to a
  // locked database.
  EXPECT_EQ(serviceExistsInManager("KLDSP"), 0);
}

// The source the service's creation registered gives the driver's entries
// their texts, from the catalog installed where EventMessageFile names it.
TEST_F(DriverService, EventLogShowsTheSourcesTexts) {
  ASSERT_EQ(createDriverService("ZRPCI", "Extended base", "%SystemRoot%\\System32\\zrpci.sys", kPciMessageFile), 1);
  const std::filesystem::path system = kl::root::systemDir();
  // The directory may not exist yet under the test's root, and the stream would not create it.
  std::filesystem::create_directories(system);
  // The file name is in lower case while EventMessageFile says ZRPCILog.dll, so the lookup has to
  // ignore case. The temporary stream closes at the end of the statement, which puts the text on
  // disk before the tool runs.
  std::ofstream(system / "zrpcilog.dll") << "0xE0002010 Board %2 did not start.\n";

  kl::evlog::Entry entry;
  entry.source = "ZRPCI";
  // Has to equal the id in the catalog line, or no text is found for the entry.
  entry.eventId = 0xE0002010;
  entry.fromDriver = true;
  // Inserts count from 1: %2 takes the second string, so the text reads Board 3.
  entry.strings = {"ZRPCI", "3"};
  std::string error;
  ASSERT_TRUE(kl::evlog::write(entry, &error)) << error;

  // The listing runs as a separate tool, so it sees just what was written to the log, the registry
  // and the catalog file.
  kl::test::ToolResult listed = kl::test::runTool("kleventlog", {"--source", "ZRPCI"});
  ASSERT_EQ(listed.exitCode, 0) << listed.err;
  EXPECT_NE(listed.out.find("text: Board 3 did not start."), std::string::npos) << listed.out;
}

}  // namespace
}  // namespace kl::applet::test
