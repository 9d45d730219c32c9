// The Data Files page of the wizards and the settings sheets.
#pragma once

#include "files_form.h"
#include "ui/property_sheet.h"

class CPpFiles : public CPropertyPage {
 public:
  explicit CPpFiles(SettingsBook& book);

 protected:
  void CreateControls(QDialog& window) override { form_.Create(window, *this); }
  void DoDataExchange(CDataExchange* dx) override { form_.Exchange(dx); }
  bool OnSetActive() override;
  bool OnKillActive() override;

 private:
  FilesForm form_;
};
