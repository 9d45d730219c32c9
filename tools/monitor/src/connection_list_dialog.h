// The joins or the listen points, each removable (dialog 132).
#pragma once

#include <cstdint>
#include <vector>

#include "channel_state.h"
#include "report_list.h"
#include "ui/dialog.h"

class ChannelRows;

class CConnectionListDlg : public CDialog {
 public:
  CConnectionListDlg(ChannelRows& rows, std::vector<JoinRecord>& joins, QWidget* parent = nullptr);
  // Call before the dialog opens, since the title and rows are made from the kind at that point.
  // Without a call the joins are listed.
  void SetMode(int32_t kind) { kind_ = kind; }

 protected:
  void CreateControls(QDialog& window) override;
  bool OnInitDialog() override;

 private:
  void FillRows();
  void Remove();

  ChannelRows& rows_;
  // Held by reference: Remove erases from the owner's list.
  std::vector<JoinRecord>& joins_;
  int32_t kind_ = kJoinKind;
  CReportList list_;
};
