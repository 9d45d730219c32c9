// The current channel's line interface registers (flash, wink, pause,
// pulse, loop, ring and call-progress timing), read when the dialog opens
// and written back on OK (dialog 121).
#pragma once

#include "kldspdll/kldspdll.h"
#include "register_form.h"

class ChannelRows;

class CPstnDlg : public CRegisterForm {
 public:
  explicit CPstnDlg(ChannelRows& rows, QWidget* parent = nullptr);
  KL_PSTN_REGS m_regs{};

 protected:
  bool OnInitDialog() override;
  void OnOK() override;

 private:
  ChannelRows& rows_;
};
