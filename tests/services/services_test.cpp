// Driver services end to end: klsc starts the test driver's host, whose
// DriverEntry succeeds or fails by its registry value.
#include "kl/eventlog.h"
#include "kl/registry.h"
#include "kl/service_state.h"
#include "kl/test_wait.h"
#include "tool_runner.h"
#include "win32/fileapi.h"
#include "win32/winbase.h"
#include "win32/winsvc.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

using kl::test::runTool;

namespace {

// Ends in a backslash so that a service name can be appended directly.
const std::string kServices = "HKLM\\SYSTEM\\CurrentControlSet\\Services\\";

// Gives klreg's printed text, not the bare value, so callers search it for a part such as "0x1
// (1)". A failed query gives an empty string, which the tests take to mean that the value is
// absent.
std::string value(const std::string& service, const char* name) {
  auto r = runTool("klreg", {"query", kServices + service, name});
  return r.exitCode == 0 ? r.out : "";
}

// A failed ASSERT here returns from this helper only; the calling test is marked failed but goes
// on. Each test needs service names of its own, since creating an existing one is refused.
void create(const std::string& service) {
  auto r = runTool("klsc", {"create", service, "--image", "%SystemRoot%\\System32\\Drivers\\kltest.sys"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
}

// Waits until a killed process has exited (its locks go with it).
void waitGone(int pid) {
  kl::testing::waitUntil([&] {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string s;
    std::getline(stat, s);
    // The program name stands in parentheses and may itself hold spaces or a parenthesis, so the
    // last one is taken. In "12 (kltest) Z 1" it is at index 10 and the state letter at 12.
    size_t close = s.rfind(')');
    // Z is a process that has exited but that its parent has not yet reaped: its entry in /proc
    // remains, while its locks are already released. A stat file that cannot be read means the
    // process is gone altogether.
    return !stat || (close != std::string::npos && s.size() > close + 2 && s[close + 2] == 'Z');
  });
}

}  // namespace

TEST(Services, StartQueryStopRunsDriverEntryAndUnload) {
  create("KLTESTDRV_OK");
  auto start = runTool("klsc", {"start", "KLTESTDRV_OK"});
  ASSERT_EQ(start.exitCode, 0) << start.err;
  // Asked for in lower case on purpose: service names match whatever their case.
  auto q = runTool("klsc", {"query", "kltestdrv_ok"});
  ASSERT_EQ(q.exitCode, 0);
  EXPECT_NE(q.out.find("RUNNING"), std::string::npos) << q.out;
  EXPECT_NE(value("KLTESTDRV_OK", "EntryRegistryPath")
                .find("\\Registry\\Machine\\System\\CurrentControlSet\\Services\\KLTESTDRV_OK"),
            std::string::npos);
  // Its device exists once it runs.
  HANDLE device =
      CreateFileA("\\\\.\\KLTESTDRV_OK0", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(device, INVALID_HANDLE_VALUE) << GetLastError();
  CloseHandle(device);
  auto again = runTool("klsc", {"start", "KLTESTDRV_OK"});
  EXPECT_EQ(again.exitCode, 1);
  // 1056 is ERROR_SERVICE_ALREADY_RUNNING.
  EXPECT_NE(again.err.find("error 1056"), std::string::npos) << again.err;
  // Checked before the stop, so that the 0x1 found after it can only come from this stop.
  EXPECT_EQ(value("KLTESTDRV_OK", "Unloaded"), "");

  auto stop = runTool("klsc", {"stop", "KLTESTDRV_OK"});
  ASSERT_EQ(stop.exitCode, 0) << stop.err;
  EXPECT_NE(value("KLTESTDRV_OK", "Unloaded").find("0x1 (1)"), std::string::npos);
  q = runTool("klsc", {"query", "KLTESTDRV_OK"});
  EXPECT_NE(q.out.find("STOPPED"), std::string::npos) << q.out;
  EXPECT_EQ(CreateFileA("\\\\.\\KLTESTDRV_OK0", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
            INVALID_HANDLE_VALUE);
  auto stopped = runTool("klsc", {"stop", "KLTESTDRV_OK"});
  EXPECT_EQ(stopped.exitCode, 1);
  // 1062 is ERROR_SERVICE_NOT_ACTIVE.
  EXPECT_NE(stopped.err.find("error 1062"), std::string::npos) << stopped.err;
  // It starts again after a stop.
  ASSERT_EQ(runTool("klsc", {"start", "KLTESTDRV_OK"}).exitCode, 0);
  ASSERT_EQ(runTool("klsc", {"stop", "KLTESTDRV_OK"}).exitCode, 0);
}

// One call acts on each service it names, in order, and fails when one
// failed, the others done all the same.
TEST(Services, OneCallStartsQueriesAndStopsSeveralServices) {
  create("KLTESTDRV_ONE");
  create("KLTESTDRV_TWO");
  auto start = runTool("klsc", {"start", "KLTESTDRV_ONE", "KLTESTDRV_TWO"});
  ASSERT_EQ(start.exitCode, 0) << start.err;
  // The whole output is compared, so the order of the services counts too.
  EXPECT_EQ(start.out, "KLTESTDRV_ONE: RUNNING\nKLTESTDRV_TWO: RUNNING\n");
  // The missing service stands in the middle: the answer for the one after it shows that the call
  // went on past the failure.
  auto q = runTool("klsc", {"query", "KLTESTDRV_ONE", "KLTESTDRV_MISSING", "KLTESTDRV_TWO"});
  EXPECT_EQ(q.exitCode, 1);
  EXPECT_NE(q.out.find("KLTESTDRV_TWO: RUNNING"), std::string::npos) << q.out;
  EXPECT_NE(q.err.find("open KLTESTDRV_MISSING"), std::string::npos) << q.err;
  auto stop = runTool("klsc", {"stop", "KLTESTDRV_ONE", "KLTESTDRV_TWO"});
  EXPECT_EQ(stop.exitCode, 0) << stop.err;
  EXPECT_EQ(stop.out, "KLTESTDRV_ONE: STOPPED\nKLTESTDRV_TWO: STOPPED\n");
}

TEST(Services, FailedDriverEntryLeavesItStoppedWithTheStatusLogged) {
  create("KLTESTDRV_BAD");
  // Must come after the create, which makes the key, and before the start, when DriverEntry takes
  // its status from it.
  ASSERT_EQ(runTool("klreg", {"set", kServices + "KLTESTDRV_BAD", "EntryStatus", "dword", "0xC0000182"}).exitCode, 0);
  auto start = runTool("klsc", {"start", "KLTESTDRV_BAD"});
  EXPECT_EQ(start.exitCode, 1);
  auto q = runTool("klsc", {"query", "KLTESTDRV_BAD"});
  EXPECT_NE(q.out.find("STOPPED"), std::string::npos) << q.out;
  // 1066, ERROR_SERVICE_SPECIFIC_ERROR, says that the reason is in the second code, which carries
  // the driver's NTSTATUS unchanged.
  EXPECT_NE(q.out.find("win32 exit code 1066, service exit code 0xC0000182"), std::string::npos) << q.out;
  // The filter is by source, not by service, so the message looked for below names the service.
  auto log = runTool("kleventlog", {"--source", "Service Control Manager"});
  ASSERT_EQ(log.exitCode, 0) << log.err;
  EXPECT_NE(log.out.find("The KLTESTDRV_BAD service failed to start due to the following error:"), std::string::npos)
      << log.out;
  EXPECT_NE(log.out.find("0xC0000182"), std::string::npos) << log.out;
}

TEST(Services, AKilledHostIsStoppedAtOnce) {
  create("KLTESTDRV_KILL");
  ASSERT_EQ(runTool("klsc", {"start", "KLTESTDRV_KILL"}).exitCode, 0);
  int pid = kl::svc::livePid("KLTESTDRV_KILL");
  // Guards the kill below: a pid of 0 would signal this test's own process group, and -1 every
  // process it may signal.
  ASSERT_GT(pid, 0);
  ASSERT_EQ(kill(pid, SIGKILL), 0);
  // kill returns before the process has gone; a query made at once could still find the host's
  // lock held and report it running.
  waitGone(pid);
  auto q = runTool("klsc", {"query", "KLTESTDRV_KILL"});
  EXPECT_NE(q.out.find("STOPPED"), std::string::npos) << q.out;
  // 1067 is ERROR_PROCESS_ABORTED, which tells this end from an ordinary stop.
  EXPECT_NE(q.out.find("win32 exit code 1067"), std::string::npos) << q.out;
  // Nothing was unloaded; a new start works.
  EXPECT_EQ(value("KLTESTDRV_KILL", "Unloaded"), "");
  ASSERT_EQ(runTool("klsc", {"start", "KLTESTDRV_KILL"}).exitCode, 0);
  ASSERT_EQ(runTool("klsc", {"stop", "KLTESTDRV_KILL"}).exitCode, 0);
}

TEST(Services, CreateRefusesAnExistingServiceAndChangesNothing) {
  SC_HANDLE m = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  ASSERT_NE(m, nullptr);
  SC_HANDLE s = CreateServiceA(m, "KLTESTDRV_X", "First", SERVICE_ALL_ACCESS, SERVICE_KERNEL_DRIVER,
                               SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, "%SystemRoot%\\System32\\a.sys",
                               "Extended base", nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(s, nullptr);
  CloseServiceHandle(s);
  // The same name in other case, with another display name, start type, image and no group, so
  // that an overwrite would show in the values read below. Start, for one, would turn from 0x3
  // (demand) to 0x2 (auto).
  EXPECT_EQ(CreateServiceA(m, "kltestdrv_x", "Second", SERVICE_ALL_ACCESS, SERVICE_KERNEL_DRIVER, SERVICE_AUTO_START,
                           SERVICE_ERROR_NORMAL, "b.sys", nullptr, nullptr, nullptr, nullptr, nullptr),
            nullptr);
  // Read before any other call, as later ones may set the last error anew.
  EXPECT_EQ(GetLastError(), DWORD(ERROR_SERVICE_EXISTS));
  EXPECT_NE(value("KLTESTDRV_X", "DisplayName").find("First"), std::string::npos);
  EXPECT_NE(value("KLTESTDRV_X", "Start").find("0x3"), std::string::npos);
  EXPECT_NE(value("KLTESTDRV_X", "Group").find("Extended base"), std::string::npos);
  EXPECT_NE(value("KLTESTDRV_X", "Type").find("0x1"), std::string::npos);
  EXPECT_NE(value("KLTESTDRV_X", "ErrorControl").find("0x1"), std::string::npos);
  // The variable is stored unexpanded, as the type REG_EXPAND_SZ requires.
  EXPECT_NE(value("KLTESTDRV_X", "ImagePath").find("REG_EXPAND_SZ    %SystemRoot%\\System32\\a.sys"),
            std::string::npos);
  EXPECT_EQ(OpenServiceA(m, "NOSUCHSERVICE", SERVICE_ALL_ACCESS), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_SERVICE_DOES_NOT_EXIST));
  CloseServiceHandle(m);
}

TEST(Services, TheDatabaseLockIsExclusiveAcrossProcesses) {
  SC_HANDLE m = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  ASSERT_NE(m, nullptr);
  SC_LOCK l = LockServiceDatabase(m);
  ASSERT_NE(l, nullptr);
  // The lock is not recursive: even the process that holds it is refused a second one.
  EXPECT_EQ(LockServiceDatabase(m), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_SERVICE_DATABASE_LOCKED));
  auto other = runTool("klsc", {"lock", "0"});
  EXPECT_EQ(other.exitCode, 1);
  // 1055 is ERROR_SERVICE_DATABASE_LOCKED, the error this process got above.
  EXPECT_NE(other.err.find("error 1055"), std::string::npos) << other.err;
  ASSERT_TRUE(UnlockServiceDatabase(l));
  // A lock handle is good for one unlock.
  EXPECT_FALSE(UnlockServiceDatabase(l));
  EXPECT_EQ(runTool("klsc", {"lock", "0"}).exitCode, 0);
  CloseServiceHandle(m);
}

TEST(Services, DeleteWaitsForTheStopAndOnlyKnownProgramsRun) {
  create("KLTESTDRV_DEL");
  ASSERT_EQ(runTool("klsc", {"start", "KLTESTDRV_DEL"}).exitCode, 0);
  // Deleting a running service succeeds but only marks it; the key stays until the stop, after
  // which the query for it fails.
  ASSERT_EQ(runTool("klsc", {"delete", "KLTESTDRV_DEL"}).exitCode, 0);
  EXPECT_NE(value("KLTESTDRV_DEL", "DeleteFlag"), "");
  auto r = runTool("klsc", {"start", "KLTESTDRV_DEL"});
  // 1072 is ERROR_SERVICE_MARKED_FOR_DELETE; the mark is reported although the service still runs,
  // where an unmarked one gives 1056.
  EXPECT_NE(r.err.find("error 1072"), std::string::npos) << r.err;
  ASSERT_EQ(runTool("klsc", {"stop", "KLTESTDRV_DEL"}).exitCode, 0);
  EXPECT_EQ(runTool("klreg", {"query", kServices + "KLTESTDRV_DEL"}).exitCode, 1);

  // ImagePath is never run: a service without a host program fails to start.
  ASSERT_EQ(runTool("klsc", {"create", "OTHERDRV", "--image", "/bin/true"}).exitCode, 0);
  r = runTool("klsc", {"start", "OTHERDRV"});
  EXPECT_EQ(r.exitCode, 1);
  // Error 2 is ERROR_FILE_NOT_FOUND, given although /bin/true is a real program: the image path
  // does not decide what is run.
  EXPECT_NE(r.err.find("error 2"), std::string::npos) << r.err;
  // A name that could climb out of a folder is refused at creation, since service names become
  // parts of file names such as the liveness lock's.
  ASSERT_EQ(runTool("klsc", {"create", "KLTEST../../x", "--image", "x"}).exitCode, 1);
}
