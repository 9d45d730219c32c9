// The control switch's fuzz target on inputs made here, in every build:
// every control code of the interface with input lengths around its
// minimum, channels in and out of range, output capacities from none to
// large, and random bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

std::vector<uint8_t> Input(uint16_t selector, uint16_t capacity, size_t length, uint16_t channel, std::mt19937& rng) {
  std::vector<uint8_t> out(4 + length);
  std::memcpy(out.data(), &selector, 2);
  std::memcpy(out.data() + 2, &capacity, 2);
  for (size_t i = 0; i < length; ++i) out[4 + i] = uint8_t(rng());
  if (length >= 2) std::memcpy(out.data() + 4, &channel, 2);
  return out;
}

TEST(ControlRequestFuzzTarget, MadeInputs) {
  std::mt19937 rng(11);
  for (uint16_t selector = 0; selector < 0x140; ++selector) {
    for (size_t length : {size_t(0), size_t(1), size_t(2), size_t(3), size_t(15), size_t(34), size_t(98), size_t(104),
                          size_t(226), size_t(616), size_t(620), size_t(700)}) {
      for (uint16_t channel : {uint16_t(0), uint16_t(8), uint16_t(9), uint16_t(0xFFFF)}) {
        const uint16_t capacity = uint16_t(rng() % 3 == 0 ? 0 : rng() % 5000);
        auto bytes = Input(selector, capacity, length, channel, rng);
        LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
      }
    }
  }
  for (int i = 0; i < 3000; ++i) {
    auto bytes = Input(uint16_t(rng()), uint16_t(rng()), rng() % 800, uint16_t(rng() % 12), rng);
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
  }
}

}  // namespace
