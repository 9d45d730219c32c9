// The boot programs the drivers write into a held DSP (1014 words, loaded at
// 0xF800). Their contents are board code that the drivers carry as data and
// never interpret; these are the placeholder programs of the simulated
// boards. The ISA program differs from the PCI one in its two bus words.
#pragma once

#include <array>
#include <cstdint>

#include "hapi/hapi.h"

namespace hapi {

using BootProgram = std::array<uint16_t, kBootProgramWords>;

namespace detail {

// Fills the program body with a fixed pseudo-random instruction stream.
constexpr BootProgram makeBootProgram(uint16_t busWord0, uint16_t busWord1) {
  BootProgram p{};
  uint32_t x = 0x2F6B9A31u;
  for (unsigned i = 0; i < p.size(); ++i) {
    x = x * 1664525u + 1013904223u;
    p[i] = uint16_t(x >> 16);
  }
  p[0] = 0x4B4C;  // program tag
  p[1] = 0x0101;  // program revision
  p[2] = busWord0;
  p[3] = busWord1;
  p[p.size() - 1] = 0xF800;  // branch back to the load address
  return p;
}

}  // namespace detail

inline constexpr BootProgram kPciBootProgram = detail::makeBootProgram(0x9050, 0x0001);
inline constexpr BootProgram kIsaBootProgram = detail::makeBootProgram(0x0157, 0x0002);

}  // namespace hapi
