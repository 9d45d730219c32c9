// The frame reader's fuzz target on inputs made here, in every build: whole
// and cut frames, lengths at and around the limits, large frames within and
// past the allowance, bad magic, descriptor counts without descriptors, and
// random bytes after valid headers.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "kl/device_wire.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

std::vector<uint8_t> Frame(uint16_t type, uint32_t length, uint32_t arg2, size_t send, std::mt19937& rng,
                           uint32_t magic = kl::wire::kMagic) {
  kl::wire::FrameHeader h;
  h.magic = magic;
  h.type = type;
  h.length = length;
  h.arg2 = arg2;
  std::vector<uint8_t> out(sizeof h);
  std::memcpy(out.data(), &h, sizeof h);
  for (size_t i = 0; i < send; ++i) out.push_back(uint8_t(rng()));
  return out;
}

TEST(FrameReaderFuzzTarget, MadeInputs) {
  using namespace kl::wire;
  std::mt19937 rng(7);
  const uint32_t lengths[] = {0,
                              8,
                              kHeaderSize - 1,
                              kHeaderSize,
                              kHeaderSize + 1,
                              kHeaderSize + 64,
                              kHeaderSize + 65,
                              kHeaderSize + 4096,
                              kHeaderSize + kMaxPayload,
                              kHeaderSize + kMaxPayload + 1,
                              0xFFFFFFFF};
  for (uint16_t type : {uint16_t(kOpen), uint16_t(kAttach), uint16_t(kIoctl), uint16_t(kCancel), uint16_t(kOpened),
                        uint16_t(kReply), uint16_t(99)}) {
    for (uint32_t length : lengths) {
      for (uint32_t arg2 : {0u, 1u, kMaxDescriptors + 1}) {
        const size_t body = length >= kHeaderSize ? std::min<size_t>(length - kHeaderSize, 5000) : 0;
        for (size_t send : {size_t(0), body / 2, body, body + 40}) {
          auto bytes = Frame(type, length, arg2, send, rng);
          LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
          // Two frames back to back, the second cut short.
          auto two = bytes;
          auto second = Frame(type, length, arg2, send / 3, rng);
          two.insert(two.end(), second.begin(), second.end());
          LLVMFuzzerTestOneInput(two.data(), two.size());
        }
      }
    }
  }
  // Large frames whole, within the allowance and past it, and one cut short.
  for (uint32_t body : {70000u, 300000u}) {
    auto large = Frame(kIoctl, kHeaderSize + body, 0, body, rng);
    auto next = Frame(kIoctl, kHeaderSize + 8, 0, 8, rng);
    large.insert(large.end(), next.begin(), next.end());
    LLVMFuzzerTestOneInput(large.data(), large.size());
    large.resize(kHeaderSize + body / 2);
    LLVMFuzzerTestOneInput(large.data(), large.size());
  }
  auto badMagic = Frame(kIoctl, kHeaderSize, 0, 0, rng, 0x12345678);
  LLVMFuzzerTestOneInput(badMagic.data(), badMagic.size());
  for (int i = 0; i < 2000; ++i) {
    std::vector<uint8_t> noise(rng() % 300);
    for (auto& b : noise) b = uint8_t(rng());
    LLVMFuzzerTestOneInput(noise.data(), noise.size());
  }
}

}  // namespace
