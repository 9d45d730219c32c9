// The applet's entry point: the Control Panel's messages, and on a double
// click the device tree dialog run modally.
#include <cstring>

#include "ui/control_panel.h"
#include "ui/modal_application.h"
#include "win32/msgbox.h"
#include "zrdspcpl/applet_strings.h"
#include "zrdspcpl/device_tree_dialog.h"

namespace {

constexpr int32_t kInquireIconId = 129;
constexpr uint32_t kNewInquireIconId = 144;

void copyString(char* target, size_t size, const char* text) {
  std::strncpy(target, text, size - 1);
  target[size - 1] = '\0';
}

}  // namespace

extern "C" __attribute__((visibility("default"))) LONG CPlApplet(HWND window, UINT message, intptr_t param1,
                                                                 intptr_t param2) {
  using namespace kl::applet::pci;
  CZRPCIDeviceTreeDialog idle;  // built on every call, as the applet always did; no window
  (void)idle;
  switch (message) {
    case CPL_INIT:
    case CPL_GETCOUNT:
    case CPL_SELECT:
    case CPL_STOP:
    case CPL_EXIT:
      break;
    case CPL_INQUIRE:
      if (auto* info = reinterpret_cast<CPLINFO*>(param2)) *info = CPLINFO{kInquireIconId, IDS_NAME, IDS_INFO, 0};
      break;
    case CPL_NEWINQUIRE:
      if (auto* info = reinterpret_cast<NEWCPLINFO*>(param2)) {
        std::memset(info, 0, sizeof *info);
        info->dwSize = sizeof *info;
        info->hIcon = kNewInquireIconId;
        copyString(info->szName, sizeof info->szName, appletString(IDS_NAME));
        copyString(info->szInfo, sizeof info->szInfo, appletString(IDS_INFO));
      }
      break;
    case CPL_DBLCLK: {
      // A program without an application object (a console launcher) gets
      // one for the run.
      ModalRunApplication run("ZrDspCpl.cpl");
      if (!run.CanShow()) break;
      CZRPCIDeviceTreeDialog dialog;  // goes before the application object
      dialog.DoModal();
      break;
    }
    default:
      MessageBoxA(window, "Unknown uMsg in CPlApplet", "KlDspCpl.cpl", MB_OK | MB_ICONERROR);
      break;
  }
  return 1;
}
