/*
 * Hosts the shared file form as a property page: activation loads the controls, and leaving stores
 * them unless the exchange fails, which keeps the page active.
 */
#include "files_page.h"

CPpFiles::CPpFiles(SettingsBook& book) : CPropertyPage(133, "Data Files"), form_(book) {}

bool CPpFiles::OnSetActive() {
  if (CPropertySheet* sheet = GetParentSheet(); sheet && sheet->IsWizard())
    sheet->SetWizardButtons(PSWIZB_BACK | PSWIZB_NEXT);
  UpdateData(false);
  form_.Show(*this);
  return true;
}

bool CPpFiles::OnKillActive() {
  if (!UpdateData(true)) return false;
  form_.Store();
  return true;
}
