// The current channel's codec registers: signal format, play volume, record
// gain and echo cancellation, read when the dialog opens and written back
// on OK (dialog 129).
#pragma once

#include "kldspdll/kldspdll.h"
#include "register_form.h"

class ChannelRows;

class CPxdDlg : public CRegisterForm {
 public:
  explicit CPxdDlg(ChannelRows& rows, QWidget* parent = nullptr);
  KL_PXD_REGS m_regs{};
  int m_formatIndex = -1;  // list position: 0 "ULaw" (1), 1 "ALaw" (2)
  int m_echoCancel = 0;
  int m_echoTraining = 0;

 protected:
  void CreateControls(QDialog& window) override;
  bool OnInitDialog() override;
  void DoDataExchange(CDataExchange* dx) override;
  void OnOK() override;

 private:
  ChannelRows& rows_;
  bool readValid_ = false;  // the codec's registers were read and shown
};
