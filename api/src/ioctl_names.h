// Names of the driver control codes, as the text log prints them.
#pragma once

#include <cstdint>

namespace kldsp {

// The name of a control code, or null when the code has none.
const char* ioctlName(uint32_t code);

}  // namespace kldsp
