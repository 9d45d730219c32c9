// "Setup For Automatic" and "Setup For Manual", opened from the Summary to
// correct the setup; the automatic one keeps the test settings as they are.
#pragma once

#include "setup_form.h"
#include "ui/dialog.h"

class CSetupDlg : public CDialog {
 public:
  CSetupDlg(SettingsBook& book, const BoardState& board, bool automatic, QWidget* parent);

 protected:
  void CreateControls(QDialog& window) override;
  bool OnInitDialog() override;
  void DoDataExchange(CDataExchange* dx) override { form_.Exchange(dx); }
  void OnOK() override;

 private:
  SetupForm form_;
  bool automatic_;
};
