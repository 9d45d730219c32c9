// The KLDSP service on a machine whose world has ISA boards: installed by
// scripts/install, started with klsc, its one device opened, stopped.
#include <gtest/gtest.h>

#include <win32/windows.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include <kl/eventlog.h>
#include <kl/root.h>
#include <kl/service_state.h>
#include <tool_runner.h>

namespace {

using kl::test::runTool;

// Board first's type 41 and 8 channels come back in the driver's event data, so a change here must
// be matched in the expected report word. Channels count from 0: trunk2 sits on the last of the
// second board's 16.
const char kWorld[] =
    "[isa-board first]\nport = 0x300\nchannels = 8\ntype = 41\nfirmware-version = 0x0403\n"
    "[isa-board second]\nport = 0x340\nchannels = 16\ntype = 72\n"
    "[line trunk1]\nnumber = 5551001\nboard = first\nchannel = 0\n"
    "[line trunk2]\nnumber = 5551002\nboard = second\nchannel = 15\n";

class IsaService : public ::testing::Test {
 protected:
  // The world file is written before the install runs; the temporary stream closes it at the end
  // of its statement. The event log is cleared last, so the entry counts in the tests start from
  // zero after installation.
  void SetUp() override {
    std::ofstream(std::string(std::getenv("KL_ROOT")) + "/world.conf") << kWorld;
    ASSERT_EQ(kl::test::runInstall(), 0);
    ASSERT_EQ(runTool("klreg", {"set", "HKLM\\Software\\Kalorin\\KLDSP.SYS", "LogLevel", "dword", "3"}).exitCode, 0);
    kl::evlog::clear();
  }
  // Runs even when an assertion ended the test early, so no started service is left for the next
  // one. The result is ignored because the test may have stopped it already.
  void TearDown() override { runTool("klsc", {"stop", "KLDSP"}); }
};

TEST_F(IsaService, StartsOnTheInstalledWorldOpensAndStops) {
  HANDLE before = CreateFileA("\\\\.\\KLDSP", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_EQ(before, INVALID_HANDLE_VALUE);

  auto started = runTool("klsc", {"start", "KLDSP"});
  ASSERT_EQ(started.exitCode, 0) << started.err;
  EXPECT_NE(runTool("klsc", {"query", "KLDSP"}).out.find("RUNNING"), std::string::npos);
  EXPECT_GT(kl::svc::livePid("KLDSP"), 0);

  // The lower-case name checks that the device is found whatever the case of its name.
  HANDLE h = CreateFileA("\\\\.\\kldsp", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
  CloseHandle(h);

  // Both boards were loaded and reset; board 0's report is in the board
  // parameters entry: type 41 and 8 channels in report word 13.
  auto entries = kl::evlog::read("KLDSP");
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].eventId, 0x40040042u);
  ASSERT_EQ(entries[0].data.size(), 12u);
  uint16_t dump[6];
  std::memcpy(dump, entries[0].data.data(), sizeof dump);
  // Type in the high byte, channels in the low byte: 41 * 256 + 8 = 0x2908.
  EXPECT_EQ(dump[5], (41 << 8) | 8);
  EXPECT_EQ(entries[1].eventId, 0x40040040u);

  auto stopped = runTool("klsc", {"stop", "KLDSP"});
  ASSERT_EQ(stopped.exitCode, 0) << stopped.err;
  EXPECT_NE(runTool("klsc", {"query", "KLDSP"}).out.find("STOPPED"), std::string::npos);
  entries = kl::evlog::read("KLDSP");
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[2].eventId, 0x40040041u);
  // Read only after the stop, so that messages from the unload are searched too.
  std::ifstream log(kl::root::runDir() + "/svc-KLDSP.log");
  const std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text.find("ERROR"), std::string::npos) << text;
  EXPECT_EQ(text.find("Sanitizer"), std::string::npos) << text;
}

TEST_F(IsaService, AWorldWithoutIsaBoardsDoesNotStart) {
  // Opening the stream truncates the file, so the ISA boards written by SetUp are gone.
  std::ofstream(std::string(std::getenv("KL_ROOT")) + "/world.conf") << "[pci-board p]\nslot = 5\n";
  // SetUp has already installed once with ISA boards; their hardware value is removed before the
  // second install.
  ASSERT_EQ(runTool("klreg", {"delete", "HKLM\\SYSTEM\\CurrentControlSet\\Services\\KLDSP\\Parameters", "HARDW_PARAMS"})
                .exitCode,
            0);
  ASSERT_EQ(kl::test::runInstall(), 0);
  auto started = runTool("klsc", {"start", "KLDSP"});
  EXPECT_NE(started.exitCode, 0);
  EXPECT_NE(runTool("klsc", {"query", "KLDSP"}).out.find("STOPPED"), std::string::npos);
  const auto entries = kl::evlog::read("KLDSP");
  ASSERT_FALSE(entries.empty());
  EXPECT_EQ(entries.back().eventId, 0xC0040007u);
}

}  // namespace
