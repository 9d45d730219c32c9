/*
 * Puts the shared file form in a modal dialog; OK takes the controls' values through UpdateData
 * and stores them, and a failed exchange keeps the dialog open.
 */
#include "data_files_dialog.h"

#include "page_controls.h"

CDataFilesDlg::CDataFilesDlg(SettingsBook& book, QWidget* parent) : CDialog(157, parent), form_(book) {}

void CDataFilesDlg::CreateControls(QDialog& w) {
  w.setWindowTitle("Data Files");
  form_.Create(w, *this);
  AddButtonRow(w, qobject_cast<QBoxLayout*>(w.layout()), true);
}

bool CDataFilesDlg::OnInitDialog() {
  const bool shown = CDialog::OnInitDialog();
  form_.Show(*this);
  return shown;
}

void CDataFilesDlg::OnOK() {
  if (!UpdateData(true)) return;
  form_.Store();
  EndDialog(IDOK);
}
