/*
 * Sorts the running Windows into families by platform id.
 */
#include "applets/windows_version.h"

#include "win32/winbase.h"

namespace kl::applet {

int getWindowsVersion() {
  OSVERSIONINFOA info{};
  // The API rejects a structure whose size is not set.
  info.dwOSVersionInfoSize = sizeof info;
  if (!GetVersionExA(&info)) return kVersionQueryFailed;
  // Windows 95 has minor version 0.
  if (info.dwPlatformId == VER_PLATFORM_WIN32_WINDOWS) return info.dwMinorVersion != 0 ? kWindows98 : kWindows95;
  if (info.dwPlatformId == VER_PLATFORM_WIN32_NT) return kWindowsNT;
  return kOtherPlatform;
}

}  // namespace kl::applet
