// The system's message texts for the Win32 error codes.
#pragma once

#include "win32/wintypes.h"

namespace kl::win32 {

// The text of an error code (ending in "\r\n"), or nullptr when there is none.
const char* systemMessageText(DWORD code);

}  // namespace kl::win32
