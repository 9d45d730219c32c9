// The driver control codes as the text log prints them: each code's name
// and the fields of its input block, in one table.
#pragma once

#include <cstdint>
#include <span>

#include "request_fields.h"

namespace kldsp {

// The name of a control code, or null when the code has none.
const char* ioctlName(uint32_t code);

// The fields of a control code's input that the log prints (none when the
// code has none).
std::span<const DumpField> ioctlDumpFields(uint32_t code);

}  // namespace kldsp
