// The current channel's line event mask, set with a ring count (dialog 116).
#pragma once

#include <cstdint>

#include "mask_dialog.h"

class CLineEventDlg : public CMaskDlg {
 public:
  CLineEventDlg(ChannelRows& rows, uint16_t& lastMask, QWidget* parent = nullptr);
  int m_ringCount = 1;

 protected:
  bool OnInitDialog() override;
  void OnOK() override;
};
