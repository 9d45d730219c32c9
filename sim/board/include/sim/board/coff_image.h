// Firmware images in the TI COFF form the drivers read, built from a small
// text description (the world-file syntax of sim/world):
//
//   [image zrpci]
//   entry = 0x0100              # entry point (optional header)
//   flags = 0x0102              # file header flags; 0x0002 = executable
//   optional-header-size = 28   # the size field written at byte 16
//   magic = 0x0108              # optional header magic
//   truncate = 0                # bytes cut from the end of the file
//
//   [section .text]             # one per section, in file order
//   name = .text                # the 8-byte header name (default: the section's)
//   page = 0                    # memory page byte
//   address = 0x0100            # load (virtual) address
//   physical = 0x0100           # physical address (default: the load address)
//   flags = 0x0020              # section flags (0x20 code, 0x40 data)
//   size = 1024                 # words (default: the number of `words`)
//   pattern = ramp 0x1000       # ramp START | constant V | random SEED
//   words = 1, 2, 3             # explicit leading words (the pattern fills the rest)
//
// Layout: 22-byte file header, 28-byte optional header at 22 (entry at byte
// 38), 40-byte section headers from byte 50, then each section's data in
// order (2 bytes a word, little-endian).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/world/world_file.h"

namespace kl::sim::board {

struct CoffSection {
  std::string name;
  unsigned page = 0;
  uint32_t address = 0;
  uint32_t physical = 0;
  uint16_t flags = 0x0020;
  std::vector<uint16_t> words;
};

struct CoffImage {
  uint32_t entry = 0;
  uint16_t fileFlags = 0x0102;
  uint16_t optionalHeaderSize = 28;
  uint16_t magic = 0x0108;
  unsigned truncate = 0;
  std::vector<CoffSection> sections;
};

inline constexpr unsigned kCoffFileHeaderBytes = 22;
inline constexpr unsigned kCoffOptionalHeaderBytes = 28;
inline constexpr unsigned kCoffSectionHeaderBytes = 40;

// The file bytes of an image.
std::vector<uint8_t> buildCoff(const CoffImage& image);
// An image from its description; throws world::WorldError.
CoffImage coffImageFrom(const world::Document& description);
// Whether the drivers load a section: size != 0, no flag of 0x13, one of 0x60.
bool coffSectionLoads(const CoffSection& s);

}  // namespace kl::sim::board
