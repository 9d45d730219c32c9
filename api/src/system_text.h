// The platform's message text for a status or Win32 error code.
#pragma once

#include <cstdint>
#include <string>

namespace kldsp {

// The system's text for `code` (no inserts, default language), cut to at
// most `maxChars` characters; empty when the system has none.
std::string systemMessageText(uint32_t code, size_t maxChars);

}  // namespace kldsp
