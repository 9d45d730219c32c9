// Conference groups: open, close, hold, unhold, reset, enter, leave (dialog 140).
#pragma once

#include <QString>

#include <cstdint>
#include <vector>

#include "channel_state.h"
#include "ui/dialog.h"

class ChannelRows;

class CGroupDlg : public CDialog {
 public:
  // The groups opened are kept in groups.
  CGroupDlg(ChannelRows& rows, std::vector<GroupRecord>& groups, QWidget* parent = nullptr);

 protected:
  void CreateControls(QDialog& window) override;
  bool OnInitDialog() override;

 private:
  // The group of the selected line; false with no line selected.
  bool SelectedGroup(int32_t& group) const;
  int SelectedChannel() const;
  void SetStatus(const QString& text);
  void ShowChannel(int channel);
  void ForgetMembers(int32_t group);
  void OpenGroup();
  void CloseGroup();
  void HoldGroup();
  void UnholdGroup();
  void ResetGroup();
  void EnterGroup();
  void LeaveGroup();
  void GroupStatus();

  ChannelRows& rows_;
  std::vector<GroupRecord>& groups_;
};
