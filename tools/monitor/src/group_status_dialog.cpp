/*
 * Shows a snapshot of one group, taken when the dialog opens; nothing refreshes it afterwards. The
 * counts and the state come from a status request, while the list of channels is built from the
 * program's own channel records. CreateControls makes the fields and the list window first, and
 * OnInitDialog then fills them.
 */
#include "group_status_dialog.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QLineEdit>
#include <QVBoxLayout>

#include "channel_rows.h"
#include "dialog_buttons.h"
#include "kldspdll/kldspdll.h"
#include "kldspdll/klswitch.h"
#include "switching_controls.h"
#include "ui/ui_services.h"

CGroupStatusDlg::CGroupStatusDlg(ChannelRows& rows, QWidget* parent) : CDialog(141, parent), rows_(rows) {}

void CGroupStatusDlg::CreateControls(QDialog& w) {
  w.setWindowTitle("Group Description in Detail");
  auto* layout = new QVBoxLayout(&w);
  auto* box = Control(1186, new QGroupBox(&w));
  auto* form = new QFormLayout(box);
  const std::pair<unsigned, const char*> kEdits[] = {{1183, "Total Channels in Group"},
                                                     {1184, "Talking Channels in Group"},
                                                     {1185, "Listening Channels in Group"},
                                                     {1191, "Group Status"}};
  for (const auto& [id, label] : kEdits) {
    auto* edit = Control(id, new QLineEdit(box));
    edit->setReadOnly(true);
    form->addRow(label, edit);
  }
  layout->addWidget(box);
  list_.CreateIn(&w, 1193);
  layout->addWidget(list_.GetSafeHwnd());
  layout->addWidget(Button(w, IDCANCEL, "&Close"));
}

bool CGroupStatusDlg::OnInitDialog() {
  SetDlgItemText(1186, QString("Status Information For Group %1").arg(group_));
  list_.InsertColumn(0, "Channel Number", LVCFMT_CENTER, 150);
  list_.InsertColumn(1, "Direction", LVCFMT_CENTER, 120);
  list_.FitColumns();
  KL_GROUP_STATUS status{};
  // A failed request is shown as an empty group: all counts are 0 and the state reads GROUP_NONE.
  // Clearing again drops whatever the call may have written before failing.
  if (KLStatusGroup(group_, &status) != 0) status = {};
  static const char* const kStates[] = {"GROUP_NONE", "GROUP_ACTIVE", "GROUP_HOLD"};
  SetDlgItemInt(1183, int(status.members));
  SetDlgItemInt(1184, int(status.talking));
  SetDlgItemInt(1185, int(status.listening));
  // State 1 shows GROUP_ACTIVE; 3 or more has no name and shows nothing, which also keeps the
  // index inside the table.
  SetDlgItemText(1191, status.state < 3 ? kStates[status.state] : "");
  for (int n = 1; n <= rows_.VoiceChannels(); ++n) {
    const ChannelState* s = rows_.State(n);
    // A channel is listed only if its record names this group and has a direction set.
    if (!s || s->groupDirection == 0 || s->groupId != group_) continue;
    // Inserting at the current count appends, so channels appear in rising order; the returned row
    // then receives the direction.
    const int at = list_.InsertItem(list_.GetItemCount(), QString("%1 ").arg(n));
    list_.SetItemText(at, 1, GroupDirectionName(s->groupDirection));
  }
  return CDialog::OnInitDialog();
}
