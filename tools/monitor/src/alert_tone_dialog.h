// The current channel's alert tone: frequency, amplitude, duration and
// interval (dialog 152).
#pragma once

#include <cstdint>

#include "ui/dialog.h"

class ChannelRows;

class CAlertToneDlg : public CDialog {
 public:
  explicit CAlertToneDlg(ChannelRows& rows, QWidget* parent = nullptr);

  uint16_t m_frequency = 0;
  int16_t m_amplitude = 0;
  uint16_t m_duration = 0;
  int32_t m_interval = 0;

 protected:
  void CreateControls(QDialog& window) override;
  void DoDataExchange(CDataExchange* dx) override;
  void OnOK() override;

 private:
  ChannelRows& rows_;
};
