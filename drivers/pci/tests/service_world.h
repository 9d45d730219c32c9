// A driver service started on a simulated world, driven through its device
// as the board API library drives it (channel_device.h). One test
// body serves both drivers: the ZRPCI service on the default world ("\\.\ZRPCI0")
// and the KLDSP service on a world of ISA boards wired alike ("\\.\KLDSP").
// A test names the world's far ends and exchange in WorldText.
#pragma once

#include <gtest/gtest.h>

#include <kldsp/kldsp.h>
#include <win32/windows.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <kl/root.h>
#include <kl/test_wait.h>
#include <tool_runner.h>

#include "channel_device.h"
#include "install_script.h"
#include "sim/world/world_file.h"

namespace zrpci_testing {

enum class Driver { Pci, Isa };

// The ISA world of the shared body: one eight-channel trunk board (a type
// code that sets no phone-side channels) with the default PCI board's
// options and the default world's lines.
inline const char kIsaWorld[] = R"(
[isa-board board0]
port = 0x300
channels = 8
type = 40
option-word-10 = 0x0007
serial = 200768

[line trunk1]
number = 5551001
board = board0
channel = 0

[line trunk2]
number = 5551002
board = board0
channel = 1

[line trunk3]
number = 5551003
board = board0
channel = 2

[line trunk4]
number = 5551004
board = board0
channel = 3

[line trunk5]
number = 5551005
board = board0
channel = 4

[line trunk6]
number = 5551006
board = board0
channel = 5

[phone station1]
board = board0
channel = 6

[phone station2]
board = board0
channel = 7
)";

inline std::string DriverName(const ::testing::TestParamInfo<Driver>& info) {
  return info.param == Driver::Pci ? "ZRPCI" : "KLDSP";
}
#define KL_BOTH_DRIVERS(suite) \
  INSTANTIATE_TEST_SUITE_P(Drivers, suite, ::testing::Values(Driver::Pci, Driver::Isa), DriverName)

class ServiceWorld : public ::testing::TestWithParam<Driver>, public ChannelDevice {
 protected:
  using Clock = std::chrono::steady_clock;
  using ChannelDevice::State;

  // The driver's world: one board, six trunks, two phones.
  virtual std::string BaseWorld() const {
    return Isa() ? std::string(kIsaWorld) : std::string(kl::sim::world::defaultWorldText());
  }
  // Sections added to it.
  virtual std::string WorldText() const { return ""; }
  // Runs after the installation, before the service starts.
  virtual void Configure() {}

  // The suite's driver: a suite instantiated with KL_BOTH_DRIVERS runs on
  // each; a plain test (TEST_F) runs on the PCI driver.
  bool Isa() const {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return info != nullptr && info->value_param() != nullptr && GetParam() == Driver::Isa;
  }
  const char* Service() const { return Isa() ? "KLDSP" : "ZRPCI"; }
  // A channel state as the running driver reports it: the ISA driver numbers
  // the stream states one higher.
  UCHAR State(UCHAR state) const {
    return Isa() && state >= CHST_REC_STREAM && state <= CHST_REC_STREAM_WAIT ? UCHAR(state + KLDSP_ISA_STATE_OFFSET)
                                                                              : state;
  }

  void SetUp() override {
    std::ofstream(kl::root::worldFile()) << BaseWorld() << WorldText();
    ASSERT_EQ(RunInstall(), 0);
    Configure();
    if (HasFatalFailure()) return;
    auto started = kl::test::runTool("klsc", {"start", Service()});
    ASSERT_EQ(started.exitCode, 0) << started.err;
    h_ = Open(0);
    ASSERT_NE(h_, INVALID_HANDLE_VALUE) << GetLastError();
  }
  void TearDown() override {
    Close();
    kl::test::runTool("klsc", {"stop", Service()});
  }

  HANDLE Open(DWORD flags) const {
    return CreateFileA(Isa() ? "\\\\.\\KLDSP" : "\\\\.\\ZRPCI0", GENERIC_READ | GENERIC_WRITE,
                       FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, flags, nullptr);
  }
};

}  // namespace zrpci_testing
