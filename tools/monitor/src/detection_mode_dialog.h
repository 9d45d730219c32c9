// The current channel's digit detection mode: DTMF on the trailing or the
// leading edge, or MF (dialog 153).
#pragma once

#include <QString>

#include <cstdint>

#include "ui/dialog.h"

class ChannelRows;

class CDetectionModeDlg : public CDialog {
 public:
  explicit CDetectionModeDlg(ChannelRows& rows, QWidget* parent = nullptr);

  uint16_t m_detectionMode = 0;
  QString m_modeText;

 protected:
  void CreateControls(QDialog& window) override;
  bool OnInitDialog() override;
  void DoDataExchange(CDataExchange* dx) override;
  void OnOK() override;

 private:
  ChannelRows& rows_;
};
