// The phone-side tone definitions the boards play to station sets, one tone
// at a time, and their defaults (dialog 148).
#pragma once

#include "register_form.h"

class StationTones;

class CToneParamsDlg : public CRegisterForm {
 public:
  explicit CToneParamsDlg(StationTones& tones, QWidget* parent = nullptr);

  int m_toneSel = 0;  // tone id m_toneSel + 2

 protected:
  void CreateControls(QDialog& window) override;
  bool OnInitDialog() override;
  void DoDataExchange(CDataExchange* dx) override;
  void OnOK() override;

 private:
  void FillToneList();
  void ShowTone();

  StationTones& tones_;
};
