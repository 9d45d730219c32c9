/*
 * Loads the ISA applet's library, sends its entry point one double-click and unloads it after that
 * call returns.
 */
#include "launch_applet.h"

#include "ui/control_panel.h"
#include "win32/winbase.h"

namespace kl::applet::launcher {

void launchIsaApplet() {
  HMODULE applet = LoadLibraryA(kIsaAppletFile);
  if (!applet) return;
  if (auto entry = AppletEntryPoint(GetProcAddress(applet, kAppletEntryPoint))) entry(nullptr, CPL_DBLCLK, 0, 0);
  FreeLibrary(applet);
}

}  // namespace kl::applet::launcher
