// The Call Options page of the wizards and the settings sheets: as it shows,
// its automatic mode is set on exactly when the wizard in use is the
// automatic one.
#pragma once

#include "call_form.h"
#include "ui/property_sheet.h"

class CPpCall : public CPropertyPage {
 public:
  explicit CPpCall(SettingsBook& book);

 protected:
  void CreateControls(QDialog& window) override { form_.Create(window, *this); }
  void DoDataExchange(CDataExchange* dx) override { form_.Exchange(dx); }
  bool OnSetActive() override;
  bool OnKillActive() override;

 private:
  SettingsBook& book_;
  CallForm form_;
};
