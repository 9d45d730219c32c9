// The walk's call: channel 1 of a device calls the trunk line on its channel
// 2 through the simulated exchange and shows both channels' events, from
// the off hook to the clearing its line's tone plan gives.
#pragma once

#include <cstddef>

#include "win32/windows.h"

namespace klwalk {

// The call on device `h` of driver `driver` ("zrpci", "kldsp"), whose
// channels 1 and 2 are those of walked board `board`: to the given number,
// else to the world's line on channel 2. Returns the failures.
int walkCall(HANDLE h, const char* driver, size_t board, const char* given);

}  // namespace klwalk
