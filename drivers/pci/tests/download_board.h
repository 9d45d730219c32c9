// A board context over one simulated board, set up as the driver entry sets
// it up before the download: the card found and its windows mapped with the
// driver kit's calls, the mailbox over the PCI register primitives, and a
// firmware file under the test's root named in the configuration.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include <nt/hal_backend.h>
#include <nt/wdk.h>

#include "hapi/hapi.h"
#include "klcore/kl_hw.h"
#include "sim/board/coff_image.h"
#include "sim/board/sim_bus.h"
#include "sim/world/world_file.h"
#include "zrpci/zrpci_dispatch.h"
#include "zrpci/zrpci_download.h"
#include "zrpci/zrpci_regs.h"

namespace zrpci_testing {

namespace sb = kl::sim::board;

// World text of one board of a type character on bus 0, slot 5.
inline std::string OneBoardWorld(unsigned type, const std::string& faults = "") {
  std::string text = "[pci-board b]\nbus = 0\nslot = 5\ntype = " + std::to_string(type) +
                     "\nhardware-id = 0x0123\nserial = 100005\nfirmware-version = 0x0300\nfirmware-type = 0x1203\n";
  if (!faults.empty()) text += "faults = " + faults + "\n";
  return text;
}

// A small firmware image: code on page 0, data on page 1.
inline sb::CoffImage SmallImage() {
  sb::CoffImage image;
  image.entry = 0x0100;
  sb::CoffSection text;
  text.name = ".text";
  text.address = 0x0100;
  text.physical = 0x0100;
  text.flags = 0x0020;
  text.words.assign(300, 0x1234);
  sb::CoffSection data;
  data.name = ".data";
  data.page = 1;
  data.address = 0x0400;
  data.physical = 0x0400;
  data.flags = 0x0040;
  data.words.assign(100, 0x5678);
  image.sections = {text, data};
  return image;
}

class DownloadBoard : public ::testing::Test {
 protected:
  void SetUpWorld(const std::string& worldText) {
    bus_ = sb::SimBus::fromWorld(kl::sim::world::parse(worldText, "test-world"));
    kl::hal::setBusBackend(bus_.get());
    ULONG slot = 0;
    ASSERT_EQ(WkPciFindCard(hapi::kPciVendorId, hapi::kPciDeviceId, 0x00011523, 0, &slot), STATUS_SUCCESS);
    ASSERT_EQ(WkPciAssignResources(0, slot, &resources_), STATUS_SUCCESS);
    ASSERT_GE(resources_.memoryCount, 3u);
    ctx_ = std::make_unique<KL_CONFIG_INFO>();
    for (unsigned w = 0; w < 3; ++w) {
      ASSERT_EQ(WkDevMapIoAddress(&resources_.memory[w]), STATUS_SUCCESS);
      ctx()->windows[w] = resources_.memory[w].base;
    }
    KlHw_InitMailbox(ctx(), &ZrpciBoardAccess);
    KlHw_Disable_KLDSP_Interrupts(ctx());
  }

  void TearDown() override {
    for (unsigned w = 0; w < 3; ++w) WkDevUnmapIoAddress(&resources_.memory[w]);
    if (bus_) bus_->board(0).shutdown();
    kl::hal::setBusBackend(nullptr);
    bus_.reset();
  }

  // Writes the image under the root and names it as the firmware file.
  void UseFirmware(const sb::CoffImage& image) { UseFirmwareBytes(sb::buildCoff(image)); }
  void UseFirmwareBytes(const std::vector<uint8_t>& bytes) {
    const char* root = std::getenv("KL_ROOT");
    ASSERT_NE(root, nullptr);
    const std::string path = std::string(root) + "/firmware-" + std::to_string(++files_) + ".out";
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    std::fill(std::begin(ctx()->firmwareFile), std::end(ctx()->firmwareFile), WCHAR(0));
    for (size_t i = 0; i < path.size(); ++i) ctx()->firmwareFile[i] = WCHAR(path[i]);
  }

  PKL_CONFIG_INFO ctx() { return ctx_.get(); }
  sb::PciBoard& board() { return bus_->board(0); }

  std::unique_ptr<sb::SimBus> bus_;
  WK_PCI_RESOURCES resources_{};
  std::unique_ptr<KL_CONFIG_INFO> ctx_;
  unsigned files_ = 0;
};

}  // namespace zrpci_testing
