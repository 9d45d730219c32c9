// The Windows family the applets and the tone analysis library run on.
#pragma once

namespace kl::applet {

// Family codes of getWindowsVersion, the same as the board API library's.
enum WindowsFamily : int {
  kVersionQueryFailed = -1,
  kOtherPlatform = 0,
  kWindowsNT = 100,
  kWindows98 = 101,  // the 95/98 family, minor version other than 0
  kWindows95 = 103,  // the 95/98 family, minor version 0
};

int getWindowsVersion();

}  // namespace kl::applet
