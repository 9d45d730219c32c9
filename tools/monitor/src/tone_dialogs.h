// The dialogs that set the current channel's alert tone and play a
// two-frequency tone on it.
#pragma once

#include <cstdint>

#include "ui/dialog.h"

class CChanscopeApp;

class CAlertToneDlg : public CDialog {
 public:
  explicit CAlertToneDlg(CChanscopeApp& app, QWidget* parent = nullptr);

  uint16_t m_frequency = 0;
  int16_t m_amplitude = 0;
  uint16_t m_duration = 0;
  // Wider than the record's 16-bit interval because the caller puts the record's reserved word in
  // the upper half.
  int32_t m_interval = 0;

 protected:
  void CreateControls(QDialog& window) override;
  void DoDataExchange(CDataExchange* dx) override;
  void OnOK() override;

 private:
  // Held by reference, so the application object must outlive the dialog.
  CChanscopeApp& app_;
};

class CUserToneDlg : public CDialog {
 public:
  explicit CUserToneDlg(CChanscopeApp& app, QWidget* parent = nullptr);

  // This default and the one for m_duration survive initialization only when the remembered tone
  // holds 0 there.
  uint16_t m_freq1 = 350;
  // Signed here, but stored as an unsigned word in the tone record; -10 travels as 65526.
  int16_t m_amp1 = 0;
  uint16_t m_freq2 = 0;
  int16_t m_amp2 = 0;
  uint16_t m_duration = 1000;

 protected:
  void CreateControls(QDialog& window) override;
  bool OnInitDialog() override;
  void DoDataExchange(CDataExchange* dx) override;
  void OnOK() override;

 private:
  CChanscopeApp& app_;
};
