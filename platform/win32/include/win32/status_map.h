// Kernel status to Win32 error, as the platform maps a completed request's
// status into the caller's last error.
#pragma once

#include "win32/wintypes.h"

#ifdef __cplusplus
extern "C" {
#endif

// Customer statuses (bit 0x20000000 set) pass unchanged; kernel statuses map
// to their Win32 codes; a status without a code gives ERROR_MR_MID_NOT_FOUND.
ULONG RtlNtStatusToDosError(LONG status);

#ifdef __cplusplus
}
#endif
