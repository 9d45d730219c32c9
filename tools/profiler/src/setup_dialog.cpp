/*
 * Runs the shared setup form as a modal dialog. Stored channels are corrected before the base
 * class's OnInitDialog, and OK reads the controls back, stores the setup and closes with IDOK only
 * when that exchange succeeds.
 */
#include "setup_dialog.h"

#include "page_controls.h"

CSetupDlg::CSetupDlg(SettingsBook& book, const BoardState& board, bool automatic, QWidget* parent)
    : CDialog(automatic ? 154 : 164, parent), form_(book, board, automatic), automatic_(automatic) {}

void CSetupDlg::CreateControls(QDialog& w) {
  w.setWindowTitle(automatic_ ? "Setup For Automatic" : "Setup For Manual");
  form_.Create(w);
  AddButtonRow(w, qobject_cast<QBoxLayout*>(w.layout()), true);
}

bool CSetupDlg::OnInitDialog() {
  form_.Init(*this);
  form_.Show();
  return CDialog::OnInitDialog();
}

void CSetupDlg::OnOK() {
  if (!UpdateData(true)) return;
  // The automatic dialog keeps the test settings as they are.
  form_.Store(automatic_ ? SetupForm::TestCopy::None : SetupForm::TestCopy::Dialing);
  EndDialog(IDOK);
}
