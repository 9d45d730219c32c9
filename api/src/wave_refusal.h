// What a driver refused in a play's WAVE file, in words for the text log.
#pragma once

#include <cstdint>
#include <string>

#include "win32/wintypes.h"

namespace kldsp {

// Reads the header at `start` of the file (its own current position is
// kept) and names what a play of coding format `vformat` (0: the driver's
// default) cannot play in it; empty when nothing is found to name.
std::string waveRefusalText(HANDLE file, uint32_t start, uint16_t vformat);

// The same for a file named by its path.
std::string waveRefusalText(const char16_t* path, uint32_t start, uint16_t vformat);

}  // namespace kldsp
