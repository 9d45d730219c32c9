// A board context over a simulated board of the default world, reached only
// through the HAL: the board is found in configuration space, its windows
// mapped, its DSPs booted with a test firmware image, and the mailbox set up
// with the PCI board-access operations. The interrupt routine and deferred
// routine can be connected on request.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <kl/test_wait.h>
#include <nt/io_manager.h>

#include "board_driver.h"
#include "board_fixture.h"
#include "klcore/kl_hw.h"
#include "klcore/kl_lock.h"
#include "klcore/kl_queue.h"
#include "sim/board/coff_image.h"
#include "sim/board/line/line_functions.h"
#include "sim/board/sim_bus.h"
#include "sim/board/simulated_world.h"
#include "sim/line/exchange.h"
#include "sim/world/world_file.h"
#include "sim_fixture.h"
#include "zrpci/zrpci_isr.h"
#include "zrpci/zrpci_regs.h"

namespace zrpci_testing {

namespace sb = kl::sim::board;

// Until `pred` holds, for at most `ms` milliseconds.
template <typename Pred>
bool WaitFor(Pred pred, int ms = 5000) {
  return kl::testing::waitUntil(pred, std::chrono::milliseconds(ms));
}

// Test commands the firmware of these tests understands:
//   TEST_BURST {p1 = n, p2 = first code}: posts n messages {code + i, local, 0, i, 0};
//   TEST_ASK_DTMF_BACK {p1, p2}: posts a digit-register reply {0x1103, local, 1}
//     with the words p1 and p2, asking the host to write them back.
inline constexpr USHORT TEST_BURST = 0x7E01;
inline constexpr USHORT TEST_ASK_DTMF_BACK = 0x7E02;

class TestFirmware : public sb::FirmwareModule {
 public:
  bool onCommand(sb::FirmwareContext& fw, const sb::Command& cmd) override {
    switch (cmd.code()) {
      case TEST_BURST:
        for (uint16_t i = 0; i < cmd.p1(); ++i) fw.post(uint16_t(cmd.p2() + i), cmd.local(), 0, i, 0);
        return true;
      case TEST_ASK_DTMF_BACK:
        fw.post(sb::Message{
            {hapi::HAPI_DTMF_REGS_GET, cmd.local(), 1, 0, 0}, uint16_t(hapi::kMessageData), {cmd.p1(), cmd.p2()}});
        return true;
      default:
        return false;
    }
  }
};

class SimBoard : public ::testing::Test {
 public:
  // The default world's board, or the world text given.
  void SetUpBoard(const std::string& worldText = std::string(kl::sim::world::defaultWorldText())) {
    sb::registerFirmwareModule("mailbox-test", [](sb::FirmwareContext&) { return std::make_unique<TestFirmware>(); });
    ownBus_ = sb::SimBus::fromWorld(kl::sim::world::parse(worldText, "test-world"));
    bus_ = ownBus_.get();
    kl::hal::setBusBackend(bus_);
    BringUp();
  }

  // The default world with its lines, phones and exchange running, and the
  // firmware's line functions on every DSP.
  void SetUpWorld() {
    sb::registerLineFunctions();
    lineFunctions_ = true;
    world_ = std::make_unique<sb::SimulatedWorld>(
        kl::sim::world::parse(std::string(kl::sim::world::defaultWorldText()), "test-world"));
    std::string error;
    ASSERT_TRUE(world_->start(&error)) << error;
    bus_ = &world_->bus();
    BringUp();
  }

  void BringUp() {
    auto found = sb::testing::scanPciBoards();
    ASSERT_FALSE(found.empty());
    found_ = found.at(0);
    driver_ = std::make_unique<sb::testing::BoardDriver>(found_);
    std::string failure;
    ASSERT_TRUE(driver_->bringUp(sb::testing::testImage(), board().dualDsp(), &failure)) << failure;
    driver_->plxWrite(hapi::PLX_INTCSR, hapi::INTCSR_DISABLED);
    // The board context lives in the device extension, as the board set-up
    // leaves it.
    driverObject_ = kl::nt::createDriverObject("ZRPCITEST");
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, u"\\Device\\ZrpciTest0");
    ASSERT_EQ(IoCreateDevice(driverObject_, sizeof(ZRPCI_DEVICE_EXTENSION), &name, 0x8000, 0, FALSE, &device_),
              STATUS_SUCCESS);
    extension_ = static_cast<PZRPCI_DEVICE_EXTENSION>(device_->DeviceExtension);
    extension_->kit.deviceObject = device_;
    board_ = std::make_unique<TestBoard>(&extension_->ctx, char(board().identity().type));
    board_->Start();
    ctx()->deviceObject = device_;
    IoInitializeDpcRequest(device_, ZrpciDpcForIsr);
    for (unsigned w = 0; w < 3; ++w) ctx()->windows[w] = driver_->window(w);
    KlHw_InitMailbox(ctx(), &ZrpciBoardAccess);
    board().log().clear();
  }

  // The device, its deferred routine and the interrupt (served by `isr`);
  // enables the board interrupt.
  void ConnectInterrupt(PKSERVICE_ROUTINE isr = ZrpciIsr) {
    KIRQL irql;
    KAFFINITY affinity;
    ULONG vector = HalGetInterruptVector(PCIBus, found_.bus, found_.config.u.type0.InterruptLine, 0, &irql, &affinity);
    ASSERT_EQ(IoConnectInterrupt(&interrupt_, isr, extension_, NULL, vector, irql, irql, LevelSensitive, TRUE, affinity,
                                 FALSE),
              STATUS_SUCCESS);
    ASSERT_EQ(KlHw_Enable_KLDSP_Interrupts(ctx()), STATUS_SUCCESS);
  }

  void TearDown() override {
    // Runs again after a set-up that failed part-way: nothing is released twice.
    if (board_) KlHw_Disable_KLDSP_Interrupts(ctx());
    if (interrupt_) IoDisconnectInterrupt(interrupt_);
    interrupt_ = nullptr;
    KeFlushQueuedDpcs();
    board_.reset();
    if (device_) IoDeleteDevice(device_);
    device_ = nullptr;
    extension_ = nullptr;
    if (driverObject_) kl::nt::deleteDriverObject(driverObject_);
    driverObject_ = nullptr;
    driver_.reset();
    if (world_) {
      world_.reset();
    } else if (ownBus_) {
      ownBus_->board(0).shutdown();
      kl::hal::setBusBackend(nullptr);
      ownBus_.reset();
    }
    bus_ = nullptr;
    sb::unregisterFirmwareModule("mailbox-test");
    if (lineFunctions_) sb::unregisterFirmwareModule("line");
  }

  // Runs one message through the dispatcher as the deferred routine does.
  void Dispatch(ULONG channel, ULONG dsp, std::vector<USHORT> words) {
    words.resize(5, 0);
    KlDispatchHold hold(ctx());
    InterruptSVC(ctx(), channel, dsp, words.data());
  }

  // Every event queued on a channel, in order.
  std::vector<KLDSP_QUEUE_EVENT> Events(ULONG channel) {
    std::vector<KLDSP_QUEUE_EVENT> out;
    KLDSP_QUEUE_EVENT e;
    while (KlQueue_DeqEvent(ctx(), channel, &e)) out.push_back(e);
    return out;
  }

  // Firmware commands the DSPs took with this code.
  std::vector<sb::CommandRecord> Commands(uint16_t code) { return board().log().commandsWithCode(code); }

  PKL_CONFIG_INFO ctx() { return board_->get(); }
  PKL_CHANNEL_EXT ext(ULONG channel) { return board_->ext(channel); }
  sb::PciBoard& board() { return bus_->board(0); }
  // Every command sent to the board so far has been taken, and logged.
  bool CommandsTaken() {
    return WaitFor([&] { return board().commandsTaken(); });
  }
  sb::testing::BoardDriver& hal() { return *driver_; }

  std::unique_ptr<sb::SimulatedWorld> world_;
  std::unique_ptr<sb::SimBus> ownBus_;
  sb::SimBus* bus_ = nullptr;
  bool lineFunctions_ = false;
  sb::testing::FoundBoard found_;
  std::unique_ptr<sb::testing::BoardDriver> driver_;
  std::unique_ptr<TestBoard> board_;
  PDRIVER_OBJECT driverObject_ = nullptr;
  PDEVICE_OBJECT device_ = nullptr;
  PZRPCI_DEVICE_EXTENSION extension_ = nullptr;
  PKINTERRUPT interrupt_ = nullptr;
};

}  // namespace zrpci_testing
