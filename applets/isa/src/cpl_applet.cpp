// The applet's entry point: the Control Panel's messages, and on a double
// click the property sheet run modally.
#include <cstring>

#include "kldspcpl/applet_strings.h"
#include "kldspcpl/dsp_property_sheet.h"
#include "ui/control_panel.h"
#include "ui/modal_application.h"
#include "win32/msgbox.h"

namespace {

constexpr int32_t kIconId = 129;

// Shows the sheet modally; a program without an application object (a
// console launcher) gets one for the run.
void showSheet() {
  ModalRunApplication run("KlDspCpl.cpl");
  if (!run.CanShow()) return;
  kl::applet::isa::CDSPPropertySheet sheet(kl::applet::isa::appletString(kl::applet::isa::IDS_CAPTION), nullptr, 0);
  sheet.DoModal();
}

void copyString(char* target, size_t size, const char* text) {
  std::strncpy(target, text, size - 1);
  target[size - 1] = '\0';
}

}  // namespace

extern "C" __attribute__((visibility("default"))) LONG CPlApplet(HWND window, UINT message, intptr_t param1,
                                                                 intptr_t param2) {
  using namespace kl::applet::isa;
  switch (message) {
    case CPL_INIT:
    case CPL_GETCOUNT:
    case CPL_STOP:
    case CPL_EXIT:
      return 1;
    case CPL_SELECT:
      return 0;
    case CPL_INQUIRE: {
      if (auto* info = reinterpret_cast<CPLINFO*>(param2)) *info = CPLINFO{kIconId, IDS_NAME, IDS_INFO, 0};
      return 1;
    }
    case CPL_NEWINQUIRE: {
      if (auto* info = reinterpret_cast<NEWCPLINFO*>(param2)) {
        std::memset(info, 0, sizeof *info);
        info->dwSize = sizeof *info;
        info->hIcon = kIconId;
        copyString(info->szName, sizeof info->szName, appletString(IDS_NAME));
        copyString(info->szInfo, sizeof info->szInfo, appletString(IDS_INFO));
      }
      return 1;
    }
    case CPL_DBLCLK:
      showSheet();
      return 1;
    default:
      MessageBoxA(window, "Unknown uMsg in CPlApplet", "KlDspCpl.cpl", MB_OK | MB_ICONERROR);
      return 0;
  }
}
