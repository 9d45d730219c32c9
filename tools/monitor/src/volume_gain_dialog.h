// The current channel's play volume or record gain alone, in dB (dialog 124).
#pragma once

#include <QString>

#include "ui/dialog.h"

class ChannelRows;

class CVolumeGainDlg : public CDialog {
 public:
  static constexpr int kVolume = 500;
  static constexpr int kGain = 501;

  explicit CVolumeGainDlg(ChannelRows& rows, QWidget* parent = nullptr);
  int m_mode = kVolume;  // kVolume or kGain
  int m_value = 0;       // dB
  QString m_description;

 protected:
  void CreateControls(QDialog& window) override;
  bool OnInitDialog() override;
  void DoDataExchange(CDataExchange* dx) override;
  void OnOK() override;

 private:
  ChannelRows& rows_;
};
