// Thread ids of the process: every thread gets one the first time it asks;
// threads made by CreateThread get theirs before they start.
#pragma once

#include "win32/wintypes.h"

namespace kl::win32 {

DWORD newThreadId();
void adoptThreadId(DWORD id);  // at the start of a thread made by CreateThread
DWORD currentThreadId();

}  // namespace kl::win32
