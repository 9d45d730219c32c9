// The answer of a board API call that starts a request: 0 when it is done,
// ERROR_IO_PENDING when the driver queued it; both mean accepted.
#pragma once

#include <cstdint>

#include "win32/wintypes.h"

inline constexpr uint32_t kRequestPending = ERROR_IO_PENDING;

constexpr bool Accepted(uint32_t result) { return result == 0 || result == kRequestPending; }
