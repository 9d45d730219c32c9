// The current channel's call-progress monitor mask (dialog 115).
#pragma once

#include <cstdint>

#include "mask_dialog.h"

class CMonitorEventDlg : public CMaskDlg {
 public:
  CMonitorEventDlg(ChannelRows& rows, uint16_t& lastMask, QWidget* parent = nullptr);

 protected:
  bool OnInitDialog() override;
  void OnOK() override;
};
