// The ZRPCI service on a freshly installed machine: started with klsc, its
// board device answering through the device transport, stopped cleanly.
#include <gtest/gtest.h>

#include <kl/service_state.h>
#include <kl/test_wait.h>
#include <kldsp/kldsp.h>
#include <win32/windows.h>

#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <kl/root.h>
#include <tool_runner.h>

#include "install_script.h"

namespace {

using kl::test::runTool;

// A process that exists and is not a zombie waiting for its parent.
bool Running(int pid) {
  // A process that has been reaped has no stat entry, so the read fails and it counts as not
  // running.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  // The process name stands in parentheses and may itself hold spaces or ')', so the last ')' ends
  // it. In "42 (a) b) S 1" the state letter S is two characters after that one.
  const size_t paren = line.rfind(')');
  return paren != std::string::npos && paren + 2 < line.size() && line[paren + 2] != 'Z';
}

class Service : public ::testing::Test {
 protected:
  // The installation runs again before each test; if it fails, the test body is skipped but
  // TearDown still runs.
  void SetUp() override { ASSERT_EQ(zrpci_testing::RunInstall(), 0); }
  // The exit code is ignored, since a test may have stopped the service already or never started
  // it.
  void TearDown() override { runTool("klsc", {"stop", "ZRPCI"}); }

  static HANDLE Open(const char* name) {
    return CreateFileA(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                       0, nullptr);
  }
  // One request with one buffer for input and output, as the library sends it.
  template <typename Block>
  static bool Call(HANDLE h, DWORD code, Block& block) {
    // An answer shorter or longer than the block counts as a failure, even when the request itself
    // succeeded.
    DWORD n = 0;
    return DeviceIoControl(h, code, &block, sizeof block, &block, sizeof block, &n, nullptr) && n == sizeof block;
  }
};

TEST_F(Service, StartsOnTheDefaultWorldAnswersAndStops) {
  auto started = runTool("klsc", {"start", "ZRPCI"});
  ASSERT_EQ(started.exitCode, 0) << started.err;
  EXPECT_NE(runTool("klsc", {"query", "ZRPCI"}).out.find("RUNNING"), std::string::npos);
  // Taken while the service runs: after the stop livePid gives 0, and the exit check below still
  // needs the number.
  const int host = kl::svc::livePid("ZRPCI");
  ASSERT_GT(host, 0);

  HANDLE h = Open("\\\\.\\ZRPCI0");
  ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();

  KLDSP_VERSION_REQUEST version{};
  ASSERT_TRUE(Call(h, IOCTL_KLDSP_L_VERSION, version)) << GetLastError();
  EXPECT_EQ(version.word[0], 0x202);
  EXPECT_EQ(version.word[1], 0x0100);  // the default board's hardware identifier
  EXPECT_EQ(version.word[2], 0x0300);  // its firmware version

  KLDSP_CHECK_REQUEST check{};
  ASSERT_TRUE(Call(h, IOCTL_KLDSP_L_CHECK, check)) << GetLastError();
  EXPECT_EQ(check.channels, 8);
  EXPECT_EQ(check.boardChannels, 1);
  EXPECT_EQ(check.extraChannels, 1);
  EXPECT_EQ(check.status, 0);

  KLDSP_BOARDINFO_REQUEST info{};
  ASSERT_TRUE(Call(h, IOCTL_KLDSP_L_GET_BOARDINFO, info)) << GetLastError();
  EXPECT_EQ(info.info[0], 0x0100);
  EXPECT_EQ(info.info[1], 0x0300);
  EXPECT_EQ(info.info[3], 0);     // first channel
  EXPECT_EQ(info.info[4], 8);     // channels
  // EXPECT_EQ binds its arguments by reference, which a packed field does not allow, so a copy is
  // compared.
  const uint32_t one = info.one;  // a packed field
  EXPECT_EQ(one, 1u);

  KLDSP_SERIAL_REQUEST serial{};
  ASSERT_TRUE(Call(h, IOCTL_KLDSP_L_GET_BOARD_SERIAL_NUMBER, serial)) << GetLastError();
  // The low byte comes first. 100005 is 0x186A5, so its low 16 bits, 0x86A5, arrive as 0xA5 and
  // 0x86; the upper bits are not in these two bytes.
  uint16_t low = uint16_t(serial.serialNumber[0] | serial.serialNumber[1] << 8);
  EXPECT_EQ(low, 100005 & 0xFFFF);
  EXPECT_EQ(serial.serialNumber[3], 'A');  // report word 13: type and channel count
  EXPECT_EQ(serial.serialNumber[2], 8);

  KLDSP_XBOARDINFO_REQUEST x{};
  ASSERT_TRUE(Call(h, IOCTL_KLDSP_L_XBOARDINFO, x)) << GetLastError();
  EXPECT_EQ(x.hardware1, 0x0007);
  EXPECT_EQ(x.hardware2, 0x0007);
  EXPECT_EQ(x.pciSlot, 5);
  EXPECT_EQ(x.pciBus, 0);

  KLDSP_OEM_REQUEST oem{};
  ASSERT_TRUE(Call(h, IOCTL_KLDSP_L_OEM, oem)) << GetLastError();
  EXPECT_STREQ(oem.text, "Simulated voice board");
  CloseHandle(h);

  auto stopped = runTool("klsc", {"stop", "ZRPCI"});
  ASSERT_EQ(stopped.exitCode, 0) << stopped.err;
  EXPECT_NE(runTool("klsc", {"query", "ZRPCI"}).out.find("STOPPED"), std::string::npos);
  EXPECT_EQ(kl::svc::livePid("ZRPCI"), 0);
  // Nothing is left running (the host's exit may follow its last report).
  EXPECT_TRUE(kl::testing::waitUntil([&] { return !Running(host); }));
  // Read after the wait for the host's exit, so that what it logs while shutting down is searched
  // as well.
  std::ifstream log(kl::root::runDir() + "/svc-ZRPCI.log");
  const std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text.find("ERROR"), std::string::npos) << text;
  EXPECT_EQ(text.find("Sanitizer"), std::string::npos) << text;
}

// A plain install must leave a changed parameter alone, while one with --defaults must put the
// installed value back. The service is never started here.
TEST_F(Service, SecondInstallKeepsWhatTheUserChanged) {
  const std::string key = "HKLM\\SYSTEM\\CurrentControlSet\\Services\\ZRPCI\\ZRPCI0\\Parameters";
  ASSERT_EQ(runTool("klreg", {"set", key, "DOWNLOADFILE_PARAMS", "sz", "/elsewhere/zrpci.out"}).exitCode, 0);
  ASSERT_EQ(zrpci_testing::RunInstall(), 0);
  EXPECT_NE(runTool("klreg", {"query", key, "DOWNLOADFILE_PARAMS"}).out.find("/elsewhere/zrpci.out"),
            std::string::npos);
  ASSERT_EQ(zrpci_testing::RunInstall("--defaults"), 0);
  EXPECT_NE(runTool("klreg", {"query", key, "DOWNLOADFILE_PARAMS"}).out.find("Drivers/Etc/zrpci.out"),
            std::string::npos);
}

}  // namespace
