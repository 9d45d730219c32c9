// Plays a tone of one or two frequencies on the current channel (dialog 136).
#pragma once

#include <cstdint>

#include "kldspdll/kldspdll.h"
#include "ui/dialog.h"

class ChannelRows;

class CUserToneDlg : public CDialog {
 public:
  // The last tone played pre-fills the dialog; a tone played is kept there.
  CUserToneDlg(ChannelRows& rows, KL_USR_GEN& lastTone, QWidget* parent = nullptr);

  uint16_t m_freq1 = 350;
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
  ChannelRows& rows_;
  KL_USR_GEN& lastTone_;
};
