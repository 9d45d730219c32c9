// The current channel's termination event mask (dialog 139).
#pragma once

#include <cstdint>

#include "mask_dialog.h"

class CTermEventDlg : public CMaskDlg {
 public:
  CTermEventDlg(ChannelRows& rows, uint16_t& lastMask, QWidget* parent = nullptr);

 protected:
  bool OnInitDialog() override;
  void OnOK() override;
};
