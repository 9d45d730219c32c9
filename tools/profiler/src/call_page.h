// The Call Options page of the wizards and the settings sheets: in a wizard
// its automatic mode follows the wizard's.
#pragma once

#include "call_form.h"
#include "ui/property_sheet.h"

class CPpCall : public CPropertyPage {
 public:
  explicit CPpCall(CProfilerApp& app);

 protected:
  void CreateControls(QDialog& window) override { form_.Create(window, *this); }
  void DoDataExchange(CDataExchange* dx) override { form_.Exchange(dx); }
  bool OnSetActive() override;
  bool OnKillActive() override;

 private:
  CProfilerApp& app_;
  CallForm form_;
};
