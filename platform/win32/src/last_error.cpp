/*
 * Keeps a last error code for each thread, initially ERROR_SUCCESS.
 */
#include "win32/winbase.h"

namespace {
thread_local DWORD lastError = ERROR_SUCCESS;
}

extern "C" DWORD GetLastError(void) { return lastError; }
extern "C" void SetLastError(DWORD error) { lastError = error; }
