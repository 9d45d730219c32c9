// Call Options, opened from the Summary to correct the call options.
#pragma once

#include "call_form.h"
#include "ui/dialog.h"

class CCallOptionsDlg : public CDialog {
 public:
  CCallOptionsDlg(SettingsBook& book, QWidget* parent);

 protected:
  void CreateControls(QDialog& window) override;
  bool OnInitDialog() override;
  void DoDataExchange(CDataExchange* dx) override { form_.Exchange(dx); }
  void OnOK() override;

 private:
  CallForm form_;
};
