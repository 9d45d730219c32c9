// Win32 error codes for Linux errno values.
#pragma once

#include "win32/wintypes.h"

namespace kl::win32 {

DWORD errorFromErrno(int error);

// Sets the last error from errno and returns FALSE.
BOOL failFromErrno();

}  // namespace kl::win32
