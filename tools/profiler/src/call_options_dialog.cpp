/*
 * Wraps the shared call form in a modal dialog; OK moves the checks into the settings, then stores
 * them, and stays open if the exchange fails.
 */
#include "call_options_dialog.h"

#include "page_controls.h"

CCallOptionsDlg::CCallOptionsDlg(SettingsBook& book, QWidget* parent) : CDialog(156, parent), form_(book) {}

void CCallOptionsDlg::CreateControls(QDialog& w) {
  w.setWindowTitle("Call Options");
  form_.Create(w, *this);
  AddButtonRow(w, qobject_cast<QBoxLayout*>(w.layout()), true);
}

bool CCallOptionsDlg::OnInitDialog() { return CDialog::OnInitDialog(); }

void CCallOptionsDlg::OnOK() {
  if (!UpdateData(true)) return;
  form_.Store();
  EndDialog(IDOK);
}
