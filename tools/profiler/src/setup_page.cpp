/*
 * Runs the shared setup form as a property page. Each activation repairs the stored channels
 * before UpdateData(false) shows them; on leaving, a failed exchange returns false before anything
 * is stored.
 */
#include "setup_page.h"

CSetupPage::CSetupPage(SettingsBook& book, const BoardState& board, bool automatic)
    : CPropertyPage(automatic ? 108 : 1166, "Setup"), form_(book, board, automatic), automatic_(automatic) {}

bool CSetupPage::OnInitDialog() {
  form_.Init(*this);
  return CPropertyPage::OnInitDialog();
}

bool CSetupPage::OnSetActive() {
  if (CPropertySheet* sheet = GetParentSheet(); sheet && sheet->IsWizard()) sheet->SetWizardButtons(PSWIZB_NEXT);
  form_.Show();
  UpdateData(false);
  return true;
}

bool CSetupPage::OnKillActive() {
  if (!UpdateData(true)) return false;
  form_.Store(automatic_ ? SetupForm::TestCopy::DialingAndSet1 : SetupForm::TestCopy::Dialing);
  return true;
}
