// The setup page of either wizard and of the settings sheets: Next only in
// a wizard; leaving it stores the form and gives the tests the dialing side
// (the automatic mode's set 1 too).
#pragma once

#include "setup_form.h"
#include "ui/property_sheet.h"

class CSetupPage : public CPropertyPage {
 public:
  CSetupPage(SettingsBook& book, const BoardState& board, bool automatic);

 protected:
  void CreateControls(QDialog& window) override { form_.Create(window); }
  bool OnInitDialog() override;
  void DoDataExchange(CDataExchange* dx) override { form_.Exchange(dx); }
  bool OnSetActive() override;
  bool OnKillActive() override;

 private:
  SetupForm form_;
  bool automatic_;
};
