#include "call_page.h"

#include "profiler_app.h"
#include "profiler_commands.h"

CPpCall::CPpCall(CProfilerApp& app) : CPropertyPage(134, "Call Options"), app_(app), form_(app) {}

bool CPpCall::OnSetActive() {
  if (CPropertySheet* sheet = GetParentSheet(); sheet && sheet->IsWizard())
    sheet->SetWizardButtons(PSWIZB_BACK | PSWIZB_NEXT);
  // The page runs automatically exactly in the automatic wizard.
  app_.settings.call.autoMode = app_.wizardMode == WIZARD_AUTOMATIC ? 1 : 0;
  UpdateData(false);
  return true;
}

bool CPpCall::OnKillActive() {
  if (!UpdateData(true)) return false;
  form_.Store();
  return true;
}
