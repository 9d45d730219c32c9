// One group's counts, state and members (dialog 141).
#pragma once

#include <cstdint>

#include "report_list.h"
#include "ui/dialog.h"

class ChannelRows;

class CGroupStatusDlg : public CDialog {
 public:
  explicit CGroupStatusDlg(ChannelRows& rows, QWidget* parent = nullptr);
  // Call this before DoModal: the number is read once, while the dialog opens, for the title, the
  // status request and the member list.
  void SetGroup(int32_t group) { group_ = group; }

 protected:
  void CreateControls(QDialog& window) override;
  bool OnInitDialog() override;

 private:
  ChannelRows& rows_;
  int32_t group_ = 0;
  CReportList list_;
};
