// The ISA driver loaded in the test process over a simulated world of ISA
// boards installed as the bus backend, with its Parameters key and a
// firmware file under the test's root.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <kl/eventlog.h>
#include <kl/test_wait.h>
#include <nt/hal_backend.h>
#include <nt/io_manager.h>

#include "isa_parameters.h"
#include "klisa/klisa_entry.h"
#include "sim/board/coff_image.h"
#include "sim/board/sim_bus.h"
#include "sim/world/world_file.h"

namespace isa_testing {

namespace sb = kl::sim::board;
namespace sw = kl::sim::world;
using isa_parameters::Slot;

inline std::vector<uint16_t> Ramp(unsigned count, uint16_t start) {
  std::vector<uint16_t> w(count);
  for (unsigned i = 0; i < count; ++i) w[i] = uint16_t(start + i);
  return w;
}

// Code at 0x100 (the entry), data on page 1, the page-1 EEPROM image at
// 0xA170, a vector section at 0x800 and a copy section that is not loaded.
inline sb::CoffImage TestFirmware() {
  sb::CoffImage image;
  image.entry = 0x100;
  image.sections.push_back({".text", 0, 0x100, 0x100, 0x0020, Ramp(300, 0x1000)});
  image.sections.push_back({".data", 1, 0x400, 0x400, 0x0040, Ramp(100, 0x2000)});
  image.sections.push_back({".eedata", 1, 0xA170, 0xA170, 0x0040, std::vector<uint16_t>(64, 0)});
  image.sections.push_back({".copy", 0, 0x3000, 0x3000, 0x0030, Ramp(10, 0x3000)});
  image.sections.push_back({"vec", 0, 0x800, 0x800, 0x0020, Ramp(32, 0x4000)});
  return image;
}

inline std::u16string WriteFirmware(const std::vector<uint8_t>& bytes, const std::string& name = "klload.out") {
  const std::string path = std::string(std::getenv("KL_ROOT")) + "/" + name;
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  return std::u16string(path.begin(), path.end());
}

// "[isa-board bN]" sections: port 0x300 + 0x40 x N, the channels given.
inline std::string Boards(const std::vector<unsigned>& channels, const std::string& extra = "") {
  std::string text;
  for (size_t i = 0; i < channels.size(); ++i) {
    text += "[isa-board b" + std::to_string(i) + "]\nport = " + std::to_string(0x300 + 0x40 * i) +
            "\nchannels = " + std::to_string(channels[i]) + "\ntype = " + std::to_string(37 + i) +
            "\nfirmware-version = 0x0502\n" + (i == 0 ? extra : "");
  }
  return text;
}

// "[isa-board bN]" sections at the ports of Boards(), of the channels and
// type codes given.
struct BoardSpec {
  unsigned channels;
  unsigned type;
  const char* more = "";  // further keys of the board's section
};
inline std::string World(const std::vector<BoardSpec>& boards) {
  std::string text;
  for (size_t i = 0; i < boards.size(); ++i) {
    text += "[isa-board b" + std::to_string(i) + "]\nport = " + std::to_string(0x300 + 0x40 * i) +
            "\nchannels = " + std::to_string(boards[i].channels) + "\ntype = " + std::to_string(boards[i].type) + "\n" +
            boards[i].more;
  }
  return text;
}

// Board slots for the boards of Boards().
inline std::vector<Slot> BoardSlots(size_t count) {
  std::vector<Slot> slots;
  for (size_t i = 0; i < count; ++i) slots.push_back(Slot{0x02, uint16_t(0x300 + 0x40 * i)});
  return slots;
}

class IsaDriver : public ::testing::Test {
 protected:
  void TearDown() override {
    Unload();
    kl::hal::setBusBackend(nullptr);
    bus_.reset();
  }

  // A world with no Parameters key yet.
  void SetUpWorld(const std::string& worldText) {
    kl::evlog::clear();
    kl::reg::Key services;
    if (kl::reg::Key::openPath(isa_parameters::kServiceKey, true, services) == kl::reg::Status::Ok)
      services.removeTree("Parameters");
    isa_parameters::SetLogLevel(0);
    bus_ =
        std::make_unique<sb::SimBus>(std::vector<sw::PciBoardConfig>{}, sw::isaBoards(sw::parse(worldText, "t.conf")));
    kl::hal::setBusBackend(bus_.get());
  }
  // A world, its Parameters key (interrupt or polling) and the test firmware.
  void SetUpBoards(const std::vector<unsigned>& channels, uint8_t interruptInUse = 1, uint8_t irq = 10,
                   const std::string& extra = "") {
    SetUpWorld(Boards(channels, extra));
    isa_parameters::Parameters().Boards(interruptInUse, irq, BoardSlots(channels.size()),
                                        WriteFirmware(sb::buildCoff(TestFirmware())));
  }

  NTSTATUS Load() {
    driver_ = kl::nt::createDriverObject("KLDSP");
    const NTSTATUS status = kl::nt::callDriverEntry(driver_, DriverEntry,
                                                    "\\Registry\\Machine\\System\\CurrentControlSet\\Services\\KLDSP");
    loaded_ = NT_SUCCESS(status);
    return status;
  }
  void Unload() {
    if (!driver_) return;
    if (loaded_) kl::nt::unloadDriver(driver_);
    loaded_ = false;
    kl::nt::deleteDriverObject(driver_);
    driver_ = nullptr;
  }
  // Every fitted DSP of every board has taken (and logged) the last command
  // the driver wrote to it.
  bool CommandsTaken() {
    return kl::testing::waitUntil([&] {
      for (size_t b = 0; b < bus_->isaBoardCount(); ++b)
        if (!board(b).commandsTaken()) return false;
      return true;
    });
  }
  // A control request through the device, answered at once; its output
  // bytes into *output when asked.
  NTSTATUS Control(ULONG code, const std::vector<uint8_t>& block, std::vector<uint8_t>* output = nullptr) {
    auto opened = kl::nt::openDevice("KLDSP", kl::nt::hostIdentity());
    if (!NT_SUCCESS(opened.status)) return opened.status;
    kl::nt::DeviceControlRequest r;
    r.ioControlCode = code;
    r.input = block;
    r.outputLength = ULONG(block.size());
    r.client = kl::nt::hostIdentity();
    NTSTATUS status = STATUS_PENDING;
    kl::nt::deviceControl(opened.file, std::move(r), [&](kl::nt::IoResult&& result) {
      status = result.status;
      if (output) *output = std::move(result.output);
    });
    kl::nt::cleanupDevice(opened.file);
    kl::nt::closeDevice(opened.file);
    return status;
  }
  template <typename Block>
  NTSTATUS Control(ULONG code, const Block& block, Block* out = nullptr) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(&block);
    std::vector<uint8_t> output;
    const NTSTATUS status = Control(code, std::vector<uint8_t>(bytes, bytes + sizeof block), &output);
    if (out && output.size() == sizeof block) std::memcpy(out, output.data(), sizeof block);
    return status;
  }
  PKL_ISA_CONTEXT ctx() { return static_cast<PKL_ISA_CONTEXT>(driver_->DeviceObject->DeviceExtension); }
  sb::IsaBoard& board(size_t i) { return bus_->isaBoard(i); }

  static std::vector<kl::evlog::Entry> Entries() { return kl::evlog::read("KLDSP"); }
  static std::vector<uint32_t> Codes() {
    std::vector<uint32_t> codes;
    for (const auto& e : Entries()) codes.push_back(e.eventId);
    return codes;
  }
  static std::vector<std::string> Texts() {
    std::vector<std::string> texts;
    for (const auto& e : Entries())
      if (e.eventId == 0x40040001 && e.strings.size() >= 2) texts.push_back(e.strings[1]);
    return texts;
  }

  std::unique_ptr<sb::SimBus> bus_;
  PDRIVER_OBJECT driver_ = nullptr;
  bool loaded_ = false;
};

}  // namespace isa_testing
