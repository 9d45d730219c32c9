/*
 * Builds the sheet's eleven pages and loads the driver's parameters before they are shown. The
 * constructor gives the pages a reference to the sheet, whose IsaParameters base holds the shared
 * values, and OnInitDialog fills those values from the registry before the base class opens the
 * dialog.
 */
#include "kldspcpl/dsp_property_sheet.h"

#include "applets/driver_service.h"
#include "applets/error_log_page.h"
#include "field_pages.h"
#include "firmware_page.h"
#include "hardware_page.h"
#include "kldspcpl/applet_strings.h"
#include "pattern_page.h"
#include "user_tone_page.h"
#include "win32/msgbox.h"

namespace kl::applet::isa {

CDSPPropertySheet::CDSPPropertySheet(const QString& caption, QWidget* parent, int selectPage)
    : CPropertySheet(caption, parent, selectPage) {
  // The error log page is the exception: it takes the applet family and no parameters.
  owned.push_back(std::make_unique<CPropPageFirmware>(*this));
  owned.push_back(std::make_unique<CPropPageHardware>(*this));
  owned.push_back(std::make_unique<CPatternPage>(*this));
  owned.push_back(std::make_unique<CPropertyPageGeneral>(*this));
  owned.push_back(std::make_unique<CPropPageRing>(*this));
  owned.push_back(std::make_unique<CDTMFPropPage>(*this));
  owned.push_back(std::make_unique<CPropPageLoop>(*this));
  owned.push_back(std::make_unique<CPropPageActivity>(*this));
  owned.push_back(std::make_unique<CPropPageCPM>(*this));
  owned.push_back(std::make_unique<CUsrTonePatternPage>(*this));
  owned.push_back(std::make_unique<CErrorLogPage>(AppletFamily::Isa));
  // AddPage gets plain pointers; ownership stays with owned.
  for (auto& page : owned) AddPage(page.get());
}

CDSPPropertySheet::~CDSPPropertySheet() = default;

bool CDSPPropertySheet::OnInitDialog() {
  // A failed creation is reported but does not end the sheet; the loads below decide that.
  if (!serviceExistsInManager(kServiceName) &&
      !createDriverService(kServiceName, appletString(IDS_GROUP), appletString(IDS_IMAGE_PATH),
                           appletString(IDS_MESSAGE_FILE)))
    MessageBoxA(nullptr, "Service Creation Failed ..", nullptr, MB_OK);
  // The first load that fails stops the ones after it.
  if (!loadFileNames() || !loadHardware() || !loadPatterns() || !loadGeneral()) {
    MessageBoxA(nullptr, appletString(IDS_REGISTRY_INVALID), nullptr, MB_OK | MB_ICONERROR);
    return false;
  }
  return CPropertySheet::OnInitDialog();
}

}  // namespace kl::applet::isa
