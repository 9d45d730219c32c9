/*
 * Gives each start-up test a clean surrounding and scripted drivers. SetUp() hooks message boxes,
 * moves into a temporary directory, resets the app and removes the service keys; TearDown() undoes
 * this after ending the app. The board helpers build handlers that answer the start-up requests
 * from a board description and pass other requests to the test's handler or echo them.
 */
#include "startup_fixture.h"

#include <unistd.h>

#include <atomic>
#include <cstring>

#include "kldsp/kldsp.h"
#include "text_log.h"
#include "win32/msgbox.h"
#include "win32/winreg.h"

namespace kltest {
namespace {

// The hook is a plain function with no context argument, so the count lives here and SetUp()
// resets it.
std::atomic<int> gMessageBoxes{0};

int countMessageBox(HWND, LPCSTR, LPCSTR, UINT) {
  ++gMessageBoxes;
  return IDOK;
}

DeviceReply echo(const DeviceRequest& request) { return {0, request.input, false}; }

}  // namespace

void StartupTest::SetUp() {
  gMessageBoxes = 0;
  klSetMessageBoxHook(countMessageBox);
  previousDir_ = std::filesystem::current_path();
  dir_ = std::filesystem::temp_directory_path() / ("kldspstart." + std::to_string(getpid()) + "." +
                                                   testing::UnitTest::GetInstance()->current_test_info()->name());
  // A parameterised test's name contains a slash, as in "SwitchOnlyForExactlyOne/0", so more than
  // one directory level may have to be made.
  std::filesystem::create_directories(dir_);
  std::filesystem::current_path(dir_);
  app() = kldsp::CBoardApiApp{};
  // Every test starts without driver services.
  for (const char* name : {"ZRPCI", "KLDSP"}) removeServiceKey(name);
}

void StartupTest::TearDown() {
  // The app shuts down while the fake devices and services still exist; they are dropped further
  // down.
  app().ExitInstance();
  app() = kldsp::CBoardApiApp{};
  kldsp::setLogSwitches({});
  kldsp::setLogFileName("ZRDLL.log");
  devices_.clear();
  services_.clear();
  klSetMessageBoxHook(nullptr);
  std::filesystem::current_path(previousDir_);
  std::filesystem::remove_all(dir_);
}

void StartupTest::runService(const std::string& name) {
  services_.push_back(std::make_unique<RunningService>(name));
  // A failed ASSERT here returns from this helper only, and the test body carries on.
  ASSERT_TRUE(services_.back()->ok()) << name;
}

FakeDevice& StartupTest::addPciBoard(int slot, const PciBoard& board, const FakeDevice::Handler& requests) {
  // The board and the handler are captured by value, since the device outlives this call and its
  // arguments may be temporaries.
  auto handler = [board, requests](const DeviceRequest& request) -> DeviceReply {
    std::vector<uint8_t> out = request.input;
    switch (request.code) {
      case IOCTL_KLDSP_L_GET_BOARDINFO:
        out.resize(34);
        putU16(out, 10, static_cast<uint16_t>(board.channels));
        return {0, out, false};
      case IOCTL_KLDSP_L_GET_BOARD_SERIAL_NUMBER:
        out.resize(10);
        std::memcpy(out.data() + 2, board.serial.data(), std::min<size_t>(8, board.serial.size()));
        return {0, out, false};
      case IOCTL_ZRQL_CONTROL:
        out.resize(10);
        putU16(out, 6, board.lineType);
        return {0, out, false};
      default:
        return requests ? requests(request) : echo(request);
    }
  };
  devices_.push_back(std::make_unique<FakeDevice>("Zrpci" + std::to_string(slot), handler));
  // The reference stays valid when more devices are added, because the vector moves the pointers
  // and not the devices.
  return *devices_.back();
}

FakeDevice& StartupTest::addIsaSystem(const std::vector<IsaBoard>& boards, const FakeDevice::Handler& requests) {
  int channels = 0;
  for (const IsaBoard& b : boards) channels += b.channels;
  auto handler = [boards, channels, requests](const DeviceRequest& request) -> DeviceReply {
    std::vector<uint8_t> out = request.input;
    switch (request.code) {
      case IOCTL_KLDSP_L_CHECK:
        out.assign(15, 0);
        out[4] = static_cast<uint8_t>(boards.size());
        out[6] = static_cast<uint8_t>(channels);
        out[7] = 1;
        return {0, out, false};
      case IOCTL_KLDSP_L_GET_BOARD_SERIAL_NUMBER: {
        const size_t b = u16At(request.input, 0);
        if (b >= boards.size()) return {KL_RET_INVALID_PARAM, {}, false};
        out.resize(10);
        out[2 + 2] = boards[b].channelDigits;  // serial number bytes 2 and 3
        out[2 + 3] = boards[b].kind;
        return {0, out, false};
      }
      case IOCTL_KLDSP_L_GET_BOARDINFO: {
        const size_t b = u16At(request.input, 0);
        int first = 0;
        // Sums the channels of the boards before this one, giving a zero-based start: with boards
        // of 10 and 4 channels, board 1 gets 10.
        for (size_t i = 0; i < b && i < boards.size(); ++i) first += boards[i].channels;
        out.resize(34);
        putU16(out, 6, 0x300);  // base port
        putU16(out, 8, static_cast<uint16_t>(first));
        // A board number past the end reports zero channels, not an error as the serial number
        // request does.
        putU16(out, 10, static_cast<uint16_t>(b < boards.size() ? boards[b].channels : 0));
        return {0, out, false};
      }
      default:
        return requests ? requests(request) : echo(request);
    }
  };
  devices_.push_back(std::make_unique<FakeDevice>("KLDSP", handler));
  return *devices_.back();
}

BOOL StartupTest::start() { return app().InitInstance(); }

int StartupTest::messageBoxes() const { return gMessageBoxes; }

}  // namespace kltest
