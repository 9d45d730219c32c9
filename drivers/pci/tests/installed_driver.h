// The PCI driver loaded in the test process over a simulated world, on a
// root installed by scripts/install: the world file written first, the
// installation run, the boards on the bus, then the driver's entry point.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include <kl/eventlog.h>
#include <kl/root.h>
#include <nt/hal_backend.h>
#include <nt/io_manager.h>

#include "install_script.h"
#include "sim/board/sim_bus.h"
#include "sim/world/world_file.h"
#include "zrpci/zrpci.h"

namespace zrpci_testing {

namespace sb = kl::sim::board;

// A board section; `extra` holds further keys, and a type key there replaces
// the default type 'A'.
inline std::string BoardSection(const std::string& name, unsigned slot, const std::string& extra = "") {
  const std::string type = extra.find("type =") == std::string::npos ? "type = A\n" : "";
  return "[pci-board " + name + "]\nbus = 0\nslot = " + std::to_string(slot) + "\n" + type +
         "serial = " + std::to_string(100000 + slot) + "\n" + extra;
}

inline const std::string kBoardKeys = "'HKLM\\SYSTEM\\CurrentControlSet\\Services\\ZRPCI\\ZRPCI";

class InstalledDriver : public ::testing::Test {
 protected:
  // Writes the world, installs, then puts the world's boards on the bus.
  void Install(const std::string& worldText) {
    std::ofstream(kl::root::worldFile()) << worldText;
    ASSERT_EQ(RunInstall(), 0);
    world_ = worldText;
  }
  void PowerUp() {
    bus_ = sb::SimBus::fromWorld(kl::sim::world::parse(world_, "test-world"));
    kl::hal::setBusBackend(bus_.get());
  }
  NTSTATUS Load() {
    if (!bus_) PowerUp();
    driver_ = kl::nt::createDriverObject("ZRPCI");
    const NTSTATUS status = kl::nt::callDriverEntry(driver_, DriverEntry, kRegistryPath);
    loaded_ = NT_SUCCESS(status);
    return status;
  }
  void Unload() {
    if (loaded_) kl::nt::unloadDriver(driver_);
    loaded_ = false;
    if (driver_) kl::nt::deleteDriverObject(driver_);
    driver_ = nullptr;
  }
  void TearDown() override {
    Unload();
    if (bus_)
      for (size_t i = 0; i < bus_->boardCount(); ++i) bus_->board(i).shutdown();
    kl::hal::setBusBackend(nullptr);
    bus_.reset();
  }

  // The board context of board n.
  PKL_CONFIG_INFO Board(USHORT n) {
    for (PDEVICE_OBJECT d = driver_->DeviceObject; d; d = d->NextDevice) {
      auto* e = static_cast<PZRPCI_DEVICE_EXTENSION>(d->DeviceExtension);
      if (e->boardNumber == n) return &e->ctx;
    }
    return nullptr;
  }
  unsigned DeviceCount() {
    unsigned n = 0;
    for (PDEVICE_OBJECT d = driver_->DeviceObject; d; d = d->NextDevice) ++n;
    return n;
  }
  // Event ids the driver wrote, oldest first.
  static std::vector<uint32_t> EventIds() {
    std::vector<uint32_t> ids;
    for (const auto& e : kl::evlog::read("ZRPCI")) ids.push_back(e.eventId);
    return ids;
  }

  static constexpr const char* kRegistryPath = "\\Registry\\Machine\\System\\CurrentControlSet\\Services\\ZRPCI";
  std::string world_;
  std::unique_ptr<sb::SimBus> bus_;
  PDRIVER_OBJECT driver_ = nullptr;
  bool loaded_ = false;
};

}  // namespace zrpci_testing
