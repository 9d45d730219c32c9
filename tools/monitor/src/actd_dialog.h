// The current channel's activity detector registers, read when the dialog
// opens and written back on OK (dialog 138).
#pragma once

#include "kldspdll/kldspdll.h"
#include "register_form.h"

class ChannelRows;

class CActdDlg : public CRegisterForm {
 public:
  explicit CActdDlg(ChannelRows& rows, QWidget* parent = nullptr);
  KL_ACTD_REGS m_regs{};

 protected:
  bool OnInitDialog() override;
  void OnOK() override;

 private:
  ChannelRows& rows_;
};
