// Scripted driver services and board devices for start-up tests: services
// created in the registry whose running state the test holds, and fake
// devices that answer the start-up requests of PCI boards and ISA systems.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "board_api_app.h"
#include "fake_device.h"
#include "running_service.h"

namespace kltest {

// A fake PCI board: its channel count, serial number and channel line types.
struct PciBoard {
  int channels = 4;
  std::string serial = "12&45678";
  uint16_t lineType = 0;
};

// A fake ISA system: per board the serial bytes 2 (channel count written in
// hexadecimal digits) and 3 (board kind).
struct IsaBoard {
  uint8_t channelDigits = 0x04;
  uint8_t kind = 'A';
  int channels = 4;  // what the driver reports for the board
};

class StartupTest : public testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A service key with its "running" state held for the test.
  void runService(const std::string& name);

  // Device "ZRPCI<slot>" answering as one PCI board; the requests start-up
  // does not make go to `requests` when given, else are echoed.
  FakeDevice& addPciBoard(int slot, const PciBoard& board, const FakeDevice::Handler& requests = {});
  // Device "KLDSP" answering as an ISA system of these boards; the requests
  // start-up does not make go to `requests` when given, else are echoed.
  FakeDevice& addIsaSystem(const std::vector<IsaBoard>& boards, const FakeDevice::Handler& requests = {});

  kldsp::CBoardApiApp& app() { return kldsp::theApp(); }
  BOOL start();
  int messageBoxes() const;

  std::filesystem::path dir_;
  std::filesystem::path previousDir_;
  std::vector<std::unique_ptr<RunningService>> services_;
  std::vector<std::unique_ptr<FakeDevice>> devices_;
};

}  // namespace kltest
