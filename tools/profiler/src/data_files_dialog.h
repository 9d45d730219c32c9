// Data Files, opened from the Summary to correct the data files.
#pragma once

#include "files_form.h"
#include "ui/dialog.h"

class CDataFilesDlg : public CDialog {
 public:
  CDataFilesDlg(SettingsBook& book, QWidget* parent);

 protected:
  void CreateControls(QDialog& window) override;
  bool OnInitDialog() override;
  void DoDataExchange(CDataExchange* dx) override { form_.Exchange(dx); }
  void OnOK() override;

 private:
  FilesForm form_;
};
