/*
 * Lists the records of one kind from the shared list of joins and takes down the connections of
 * the selected channel. The kind set before the dialog opens decides the title, the rows and the
 * driver call. Rows are filtered, so a row's position is not a position in the shared list; Remove
 * therefore goes by the channel number in the row's text, and FillRows then rebuilds the rows.
 */
#include "connection_list_dialog.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "channel_rows.h"
#include "dialog_buttons.h"
#include "kldspdll/kldspdll.h"
#include "kldspdll/klswitch.h"
#include "switching_controls.h"
#include "ui/ui_services.h"

namespace {

constexpr unsigned kConnectionList = 1017;
constexpr unsigned kRemoveButton = 1018;

QString DirectionText(int32_t direction) {
  switch (direction) {
    case 1:
      return "TALK";
    case 2:
      return "LISTEN";
    case 3:
      return "BOTH";
    default:
      return {};
  }
}

}  // namespace

CConnectionListDlg::CConnectionListDlg(ChannelRows& rows, std::vector<JoinRecord>& joins, QWidget* parent)
    : CDialog(132, parent), rows_(rows), joins_(joins) {}

void CConnectionListDlg::CreateControls(QDialog& w) {
  auto* layout = new QVBoxLayout(&w);
  list_.CreateIn(&w, kConnectionList);
  layout->addWidget(list_.GetSafeHwnd());
  auto* row = new QHBoxLayout;
  row->addWidget(Button(w, kRemoveButton, "&Remove"));
  row->addWidget(Button(w, IDCANCEL, "&Close"));
  layout->addLayout(row);
  OnButton(kRemoveButton, [this] { Remove(); });
}

bool CConnectionListDlg::OnInitDialog() {
  SetWindowText(kind_ == kJoinKind ? "Split Function" : "ResetPoint Function");
  list_.InsertColumn(0, "Channel Number", LVCFMT_CENTER, 150);
  list_.InsertColumn(1, "Direction", LVCFMT_CENTER, 100);
  list_.InsertColumn(2, "Mate Channel Number", LVCFMT_CENTER, 150);
  list_.FitColumns();
  FillRows();
  return CDialog::OnInitDialog();
}

void CConnectionListDlg::FillRows() {
  list_.DeleteAllItems();
  for (const JoinRecord& r : joins_) {
    if (r.kind != kind_) continue;
    const int at = list_.InsertItem(list_.GetItemCount(), QString("%1 ").arg(r.channel));
    list_.SetItemText(at, 1, DirectionText(r.direction));
    list_.SetItemText(at, 2, QString::number(r.mate));
  }
}

// Every record of the selected first channel is taken down; a record goes
// only once its call succeeded, and the list keeps showing what remains.
void CConnectionListDlg::Remove() {
  const int selected = list_.GetNextItem(-1, LVNI_SELECTED);
  if (selected < 0) return;
  const int channel = LeadingInt(list_.GetItemText(selected, 0));
  std::vector<JoinRecord>& joins = joins_;
  for (size_t i = 0; i < joins.size();) {
    // A copy, because the mate is still needed after the record has been erased.
    const JoinRecord r = joins[i];
    if (r.kind != kind_ || r.channel != channel) {
      ++i;
      continue;
    }
    const uint32_t result = kind_ == kJoinKind ? KLSplit(channel, r.mate) : KLResetPoint(channel, r.mate);
    // The first failure ends the loop. With mates 5, 6 and 7, a failure on 6 leaves 5 removed
    // while 6 and 7 stay listed.
    if (result != 0) {
      AfxMessageBox("KLResetRoute() Function Failed");
      break;
    }
    // Erasing moves the next record to position i, so i is not advanced on this path.
    joins.erase(joins.begin() + std::ptrdiff_t(i));
    rows_.SetSwitchMode(channel, kSwitchNone);
    rows_.SetSwitchMode(r.mate, kSwitchNone);
  }
  FillRows();
}
