/*
 * Shows the shared call form as a property page, loading it on activation and storing it on
 * leaving; a failed exchange refuses to leave.
 */
#include "call_page.h"

#include "profiler_commands.h"
#include "settings_book.h"

CPpCall::CPpCall(SettingsBook& book) : CPropertyPage(134, "Call Options"), book_(book), form_(book) {}

bool CPpCall::OnSetActive() {
  if (CPropertySheet* sheet = GetParentSheet(); sheet && sheet->IsWizard())
    sheet->SetWizardButtons(PSWIZB_BACK | PSWIZB_NEXT);
  // The page runs automatically exactly in the automatic wizard.
  book_.settings.call.autoMode = book_.wizardMode == WIZARD_AUTOMATIC ? 1 : 0;
  // Refreshing after the assignment makes the box show the new mode.
  UpdateData(false);
  return true;
}

bool CPpCall::OnKillActive() {
  if (!UpdateData(true)) return false;
  form_.Store();
  return true;
}
