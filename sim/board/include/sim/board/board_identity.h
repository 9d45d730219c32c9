// What a board tells about itself: the EEPROM image its boot program reads
// and the words of its reset and version replies.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "hapi/hapi.h"
#include "sim/world/boards.h"

namespace kl::sim::board {

struct BoardIdentity {
  unsigned type = 'A';           // board type character
  unsigned channels = 8;         // voice channels
  unsigned dsps = 2;             // DSPs that run firmware
  std::vector<uint16_t> eeprom;  // the image the boot program reads
  std::array<uint16_t, hapi::kReportWords> report{};
  std::array<uint16_t, hapi::kOemTextWords> oemText{};
  uint16_t firmwareVersion = 0;
  uint16_t firmwareType = 0;
  // The firmware confirms an off-hook at once (the ISA boards, whose driver
  // times a hook command out after 100 ms), not after the line's off-hook delay.
  bool confirmsHookAtOnce = false;
};

// The identity of a PCI board of the world file. Report words: 9 the board
// identifier byte-swapped, 10 and 11 the option words, 12/14/15 the serial
// number (low word first), 13 the type character << 8 | the channel count.
// The OEM text goes two characters a word, the first in the low byte.
BoardIdentity pciIdentity(const world::PciBoardConfig& c);

// The identity of an ISA board: report words as the PCI board's, with word
// 13 = the type code << 8 | the channel byte (2, 4, 8, 0x16).
BoardIdentity isaIdentity(const world::IsaBoardConfig& c);

// Packs text two characters a word, low byte first, zero-padded.
std::array<uint16_t, hapi::kOemTextWords> packOemText(const std::string& text);

}  // namespace kl::sim::board
