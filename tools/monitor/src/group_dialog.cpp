/*
 * Manages conference groups and the voice channels in them. Each button handler takes the group
 * number from the selected line, sends one request, and brings the list, the group records and the
 * channel states into line with it. The records in groups_ belong to the caller, so open groups
 * and their hold state reappear when the dialog is opened again. Membership is kept apart from
 * them, in each channel's groupId and groupDirection, where a groupId of -1 means no group.
 */
#include "group_dialog.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QVBoxLayout>

#include "channel_rows.h"
#include "dialog_buttons.h"
#include "group_status_dialog.h"
#include "kldspdll/kldspdll.h"
#include "kldspdll/klswitch.h"
#include "switching_controls.h"
#include "ui/ui_services.h"

namespace {

constexpr unsigned kGroupList = 1171;
constexpr unsigned kGroupChannelList = 1179;
constexpr unsigned kGroupDirectionList = 1180;
constexpr int32_t kGroupOnHold = 10040;
constexpr int32_t kGroupNormal = -1;
// Follows the number in a held group's line. The line text is also where the group number is read
// from, so the number must stay first.
const QString kHoldMarker = "      H";

// Returns a pointer into the vector, valid only until a group is added or removed; null when the
// number has no record.
GroupRecord* FindGroup(std::vector<GroupRecord>& groups, int32_t group) {
  for (GroupRecord& r : groups)
    if (r.group == group) return &r;
  return nullptr;
}

}  // namespace

CGroupDlg::CGroupDlg(ChannelRows& rows, std::vector<GroupRecord>& groups, QWidget* parent)
    : CDialog(140, parent), rows_(rows), groups_(groups) {}

void CGroupDlg::CreateControls(QDialog& w) {
  w.setWindowTitle("Group Related Functions");
  auto* layout = new QHBoxLayout(&w);
  auto* left = new QVBoxLayout;
  left->addWidget(new QLabel("List Of Groups", &w));
  auto* groups = Control(kGroupList, new QListWidget(&w));
  // Sorting compares text, so "10" comes before "9". A row therefore says nothing about a group's
  // place in groups_, and records are looked up by number.
  groups->setSortingEnabled(true);
  left->addWidget(groups);
  auto* form = new QFormLayout;
  form->addRow("List Of Channels", Control(kGroupChannelList, new QComboBox(&w)));
  form->addRow("Direction", Control(kGroupDirectionList, new QComboBox(&w)));
  left->addLayout(form);
  left->addWidget(StatusEdit(w, kSwitchStatusEdit, "Channel 888 has  Entered Group 888 "));
  layout->addLayout(left);
  auto* buttons = new QVBoxLayout;
  const std::pair<unsigned, const char*> kButtons[] = {
      {1172, "&Open Group"},   {1173, "&Close Group"},  {1174, "&Hold Group"},
      {1175, "&Unhold Group"}, {1176, "&Reset Group"},  {1177, "&Enter Group"},
      {1178, "&Leave Group"},  {1190, "&Group Status"}, {IDCANCEL, "Cl&ose"}};
  for (const auto& [id, text] : kButtons) buttons->addWidget(Button(w, id, text));
  layout->addLayout(buttons);
  OnButton(1172, [this] { OpenGroup(); });
  OnButton(1173, [this] { CloseGroup(); });
  OnButton(1174, [this] { HoldGroup(); });
  OnButton(1175, [this] { UnholdGroup(); });
  OnButton(1176, [this] { ResetGroup(); });
  OnButton(1177, [this] { EnterGroup(); });
  OnButton(1178, [this] { LeaveGroup(); });
  OnButton(1190, [this] { GroupStatus(); });
}

bool CGroupDlg::OnInitDialog() {
  auto* groups = Item<QListWidget>(kGroupList);
  groups->clear();
  for (const GroupRecord& r : groups_)
    groups->addItem(QString::number(r.group) + (r.state == kGroupOnHold ? kHoldMarker : QString()));
  if (groups->count() > 0) groups->setCurrentRow(0);
  // Audio channels keep no group bookkeeping and cannot enter a group: only
  // voice channels are listed.
  auto* channels = Item<QComboBox>(kGroupChannelList);
  channels->clear();
  for (int n = 1; n <= rows_.VoiceChannels(); ++n) channels->addItem(QString::number(n));
  channels->setCurrentIndex(channels->count() > 0 ? 0 : -1);
  auto* directions = Item<QComboBox>(kGroupDirectionList);
  directions->clear();
  for (const GroupDirection& d : kEnterDirections) directions->addItem(d.name);
  directions->setCurrentIndex(0);
  return CDialog::OnInitDialog();
}

// Reads the number back from the line's text: both "12" and "12      H" give 12. The output is
// left unchanged when false is returned.
bool CGroupDlg::SelectedGroup(int32_t& group) const {
  const QListWidgetItem* item = Item<QListWidget>(kGroupList)->currentItem();
  if (!item) return false;
  group = LeadingInt(item->text());
  return true;
}

// Gives 0 when the list is empty, as channel numbers start at 1.
int CGroupDlg::SelectedChannel() const { return Item<QComboBox>(kGroupChannelList)->currentText().toInt(); }

void CGroupDlg::SetStatus(const QString& text) { SetDlgItemText(kSwitchStatusEdit, text); }

// A channel that is not in the list clears the selection, since findText then returns -1.
void CGroupDlg::ShowChannel(int channel) {
  auto* channels = Item<QComboBox>(kGroupChannelList);
  channels->setCurrentIndex(channels->findText(QString::number(channel)));
}

// Clears the bookkeeping of every voice channel in the group and sends no request to leave it.
// CloseGroup and ResetGroup use it because they affect the whole group at once, unlike LeaveGroup,
// which handles one channel.
void CGroupDlg::ForgetMembers(int32_t group) {
  for (int n = 1; n <= rows_.VoiceChannels(); ++n) {
    ChannelState* s = rows_.State(n);
    if (!s || s->groupId != group) continue;
    s->groupId = -1;
    s->groupDirection = 0;
    rows_.SetSwitchMode(n, kSwitchNone);
  }
}

void CGroupDlg::OpenGroup() {
  int32_t group = -1;
  if (KLOpenGroup(&group) != 0) {
    AfxMessageBox(" KLOpenGroup() Failed ..");
    return;
  }
  auto* groups = Item<QListWidget>(kGroupList);
  groups->addItem(QString::number(group));
  groups->setCurrentRow(0);
  groups_.push_back({group, kGroupNormal, 0});
  SetStatus(QString("Group %1 is opened").arg(group));
}

void CGroupDlg::CloseGroup() {
  auto* groups = Item<QListWidget>(kGroupList);
  if (groups->count() == 0) return;
  int32_t group = 0;
  if (!SelectedGroup(group)) {
    AfxMessageBox("Please select the group number..");
    return;
  }
  const int row = groups->currentRow();
  // takeItem hands the line over to the caller, so it has to be deleted here. The group number was
  // read earlier because the selected line is gone after this.
  delete groups->takeItem(row);
  // The line that moves up into the gap becomes current: with three lines, closing row 1 selects
  // the new row 1. Closing the last row leaves none selected.
  groups->setCurrentRow(row < groups->count() ? row : -1);
  std::erase_if(groups_, [group](const GroupRecord& r) { return r.group == group; });
  ForgetMembers(group);
  if (KLCloseGroup(group) != 0) AfxMessageBox(" KLCloseGroup() Failed ..");
}

// The hold marker shows what the board did: a line changes only once its
// request succeeded.
void CGroupDlg::HoldGroup() {
  int32_t group = 0;
  if (!SelectedGroup(group)) return;
  GroupRecord* record = FindGroup(groups_, group);
  // A group already on hold gets no second request. A group without a record is still sent one.
  if (record && record->state == kGroupOnHold) return;
  if (KLHoldGroup(group) != 0) {
    AfxMessageBox(" KLHoldGroup() Failed ..");
    return;
  }
  auto* groups = Item<QListWidget>(kGroupList);
  QListWidgetItem* item = groups->currentItem();
  // Changing the text can move the line in the sorted list. The item pointer stays valid through
  // the move, so the selection is set by item and not by the old row.
  item->setText(QString::number(group) + kHoldMarker);
  groups->setCurrentItem(item);
  if (record) record->state = kGroupOnHold;
  SetStatus(QString("Group %1 is on Hold").arg(group));
}

// Sends the request whatever the recorded state is; on success the marker goes and the record
// returns to normal.
void CGroupDlg::UnholdGroup() {
  int32_t group = 0;
  if (!SelectedGroup(group)) return;
  if (KLUnholdGroup(group) != 0) {
    AfxMessageBox(" KLUnholdGroup() Failed ..");
    return;
  }
  auto* groups = Item<QListWidget>(kGroupList);
  QListWidgetItem* item = groups->currentItem();
  item->setText(QString::number(group));
  groups->setCurrentItem(item);
  if (GroupRecord* record = FindGroup(groups_, group)) record->state = kGroupNormal;
  SetStatus(QString("Group %1 is Unhold").arg(group));
}

// A successful reset takes the group off hold and empties it in the local records, but keeps its
// line and its record, unlike CloseGroup.
void CGroupDlg::ResetGroup() {
  int32_t group = 0;
  if (!SelectedGroup(group)) return;
  if (KLResetGroup(group) != 0) {
    AfxMessageBox(" KLResetGroup() Failed ..");
    return;
  }
  GroupRecord* record = FindGroup(groups_, group);
  if (!record) return;
  record->state = kGroupNormal;
  Item<QListWidget>(kGroupList)->currentItem()->setText(QString::number(group));
  ForgetMembers(group);
  SetStatus(QString("Group %1 is reset").arg(group));
}

void CGroupDlg::EnterGroup() {
  int32_t group = 0;
  if (!SelectedGroup(group)) return;
  const QString name = Item<QComboBox>(kGroupDirectionList)->currentText();
  // The first direction serves as the default, so the pointer is valid even if the list's text
  // matches no name.
  const GroupDirection* direction = &kEnterDirections[0];
  for (const GroupDirection& d : kEnterDirections)
    if (name == d.name) direction = &d;
  const int channel = SelectedChannel();
  // The bound keeps channels above the voice range out, and State may still return null. Both
  // cases end in the same message as a channel that is already in a group.
  ChannelState* s = channel <= rows_.VoiceChannels() ? rows_.State(channel) : nullptr;
  if (!s || s->groupId != -1) {
    AfxMessageBox("This channel is already in one of the group");
    return;
  }
  if (KLEnterGroup(group, channel, direction->direction) != 0) {
    AfxMessageBox("KLEnterGroup() Failed ....");
    return;
  }
  // The channel state changes only after the request succeeded, so a refused channel stays free to
  // enter a group. The direction and the switch mode come from the same table row and have to be
  // set together.
  s->groupId = group;
  s->groupDirection = direction->direction;
  rows_.SetSwitchMode(channel, direction->switchCode);
  SetStatus(QString("Channel %1 has  Entered Group %2 ").arg(channel).arg(group));
  ShowChannel(channel);
}

void CGroupDlg::LeaveGroup() {
  int32_t group = 0;
  if (!SelectedGroup(group)) return;
  const int channel = SelectedChannel();
  ChannelState* s = channel <= rows_.VoiceChannels() ? rows_.State(channel) : nullptr;
  if (!s || s->groupId == -1) {
    AfxMessageBox("This channel does not belong to any group");
    return;
  }
  if (KLLeaveGroup(group, channel) != 0) {
    AfxMessageBox(" KLLeaveGroup() Failed ..");
    return;
  }
  SetStatus(QString("Channel %1 has left Group %2 ").arg(channel).arg(group));
  ShowChannel(channel);
  // Puts back the values that EnterGroup tests for, so the channel can join a group again.
  s->groupId = -1;
  s->groupDirection = 0;
  rows_.SetSwitchMode(channel, kSwitchNone);
}

void CGroupDlg::GroupStatus() {
  if (Item<QListWidget>(kGroupList)->count() == 0) {
    AfxMessageBox("No Available Groups in the System");
    return;
  }
  int32_t group = 0;
  if (!SelectedGroup(group)) return;
  // The status dialog reads its group number while opening, so it is set before DoModal, which
  // returns once that dialog is closed.
  CGroupStatusDlg status(rows_, Window());
  status.SetGroup(group);
  status.DoModal();
}
