// A simulated bus of boards from world text, installed as the bus backend.
#pragma once

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "board_driver.h"
#include "kl/clock.h"
#include "kl/root.h"
#include "kl/test_wait.h"
#include "sim/board/coff_image.h"
#include "sim/board/sim_bus.h"
#include "sim/world/world_file.h"

namespace kl::sim::board::testing {

// A firmware image with a code section holding the entry point, a data
// section on page 1, a 20000-word section and a vector section.
inline const char* kTestImage = R"(
[image test]
entry = 0x0120
[section .text]
page = 0
address = 0x0100
flags = 0x0020
size = 300
pattern = ramp 0x1000
[section .data]
page = 1
address = 0x0400
flags = 0x0040
size = 40
pattern = constant 0x5555
[section .big]
page = 1
address = 0x1000
flags = 0x0040
size = 20000
pattern = random 7
[section .skip]
page = 0
address = 0x3000
flags = 0x0012
size = 10
[section vectors]
name = vec
page = 0
address = 0x0000
physical = 0x0800
flags = 0x0020
size = 64
pattern = ramp 0xF000
)";

inline std::vector<uint8_t> testImage(const char* text = kTestImage) {
  return buildCoff(coffImageFrom(world::parse(text, "test-image")));
}

class SimFixture : public ::testing::Test {
 protected:
  void install(const std::string& worldText) {
    bus_ = SimBus::fromWorld(world::parse(worldText, "test-world"));
    kl::hal::setBusBackend(bus_.get());
  }
  void TearDown() override {
    driver_.reset();
    kl::hal::setBusBackend(nullptr);
    bus_.reset();
  }
  // Maps the first board found.
  BoardDriver& driver() {
    if (!driver_) {
      auto found = scanPciBoards();
      EXPECT_FALSE(found.empty());
      driver_ = std::make_unique<BoardDriver>(found.at(0));
    }
    return *driver_;
  }
  PciBoard& board() { return bus_->board(0); }

  std::unique_ptr<SimBus> bus_;
  std::unique_ptr<BoardDriver> driver_;
};

}  // namespace kl::sim::board::testing
