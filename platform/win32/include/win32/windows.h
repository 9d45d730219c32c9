// The platform's user-mode services in one include.
#pragma once

#include "win32/fileapi.h"
#include "win32/msgbox.h"
#include "win32/status_map.h"
#include "win32/stringapi.h"
#include "win32/winbase.h"
#include "win32/winmsg.h"
#include "win32/wintypes.h"

#if __has_include("win32/winreg.h")
#include "win32/winreg.h"
#endif
#if __has_include("win32/winsvc.h")
#include "win32/winsvc.h"
#endif
#if __has_include("win32/winevt.h")
#include "win32/winevt.h"
#endif
#if __has_include("win32/eventlog.h")
#include "win32/eventlog.h"
#endif
