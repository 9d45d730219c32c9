/*
 * Assembles the property sheet of one board and, on Windows NT, makes sure the PCI driver service
 * exists. The sheet owns both the store and the pages; five of the pages share that store by
 * reference, and the error log page works from the applet family instead.
 */
#include "zrdspcpl/pci_property_sheet.h"

#include "applets/driver_service.h"
#include "applets/error_log_page.h"
#include "applets/error_log_settings.h"
#include "applets/windows_version.h"
#include "board_page.h"
#include "field_pages.h"
#include "system_page.h"
#include "tone_page.h"
#include "win32/msgbox.h"
#include "zrdspcpl/applet_strings.h"

namespace kl::applet::pci {

CZRPCIPropertySheet::CZRPCIPropertySheet(int board, QWidget* parent, int selectPage)
    : CPropertySheet(QString::asprintf("Orvanta ZRPCI # %d v2.2.0", board), parent, selectPage) {
  // The key comes first, so that whatever a page loads or saves through the store belongs to this
  // board.
  store.setKey(KEY_ZRPCI_BOARD, board);
  owned.push_back(std::make_unique<CZRPCISystemPage>(store));
  owned.push_back(std::make_unique<CZRPCIBoardPage>(store));
  owned.push_back(std::make_unique<CZRPCICPMParamPage>(store));
  owned.push_back(std::make_unique<CZRPCITonePage>(store));
  owned.push_back(std::make_unique<CZRPCIParamPage>(store));
  owned.push_back(std::make_unique<CErrorLogPage>(AppletFamily::Pci));
  // AddPage gets plain pointers while owned keeps the pages alive. Their order here is the tab
  // order, so selectPage 0 is System.
  for (auto& page : owned) AddPage(page.get());
}

CZRPCIPropertySheet::~CZRPCIPropertySheet() = default;

bool CZRPCIPropertySheet::OnInitDialog() {
  if (!CPropertySheet::OnInitDialog()) return false;
  // Other Windows versions skip this step. A failed creation is reported, but the sheet still
  // opens.
  if (getWindowsVersion() == kWindowsNT && !serviceExists(kPciServiceName)) {
    MessageBoxA(nullptr, ",....", nullptr, MB_OK);
    if (!createDriverService(kPciServiceName, appletString(IDS_GROUP), appletString(IDS_IMAGE_PATH),
                             appletString(IDS_MESSAGE_FILE))) {
      MessageBoxA(nullptr, "Create Service Failed", nullptr, MB_OK);
      MessageBoxA(nullptr, "Service Creation Failed ..", nullptr, MB_OK);
    }
  }
  return true;
}

}  // namespace kl::applet::pci
