/*
 * Connects the two channels typed into a form, in full duplex or one way, and records each success
 * in the shared list of joins. OnInitDialog proposes a pair from the current channel. Apply reads
 * the fields, Refusal tests the pair against the channel range and the shared records, and Connect
 * calls the driver only when there is no objection. Because the form stays open, each Apply is
 * tested against the records that earlier ones added.
 */
#include "connect_dialog.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "channel_rows.h"
#include "dialog_buttons.h"
#include "kldspdll/kldspdll.h"
#include "kldspdll/klswitch.h"
#include "switching_controls.h"
#include "ui/ui_services.h"

namespace {

constexpr unsigned kFirstEdit = 1023;
constexpr unsigned kSecondEdit = 1024;
constexpr unsigned kSetPointClose = 1211;

// Highest channel number Refusal accepts: with 24 voice and 6 audio channels, 1 to 30 are valid.
int TotalChannels(const ChannelRows& rows) { return rows.VoiceChannels() + rows.AudioChannels(); }

}  // namespace

CConnectDlg::CConnectDlg(ChannelRows& rows, std::vector<JoinRecord>& joins, int32_t kind, QWidget* parent)
    : CDialog(kind == kJoinKind ? 125 : 126, parent), rows_(rows), joins_(joins), kind_(kind) {}

void CConnectDlg::CreateControls(QDialog& w) {
  const bool join = kind_ == kJoinKind;
  w.setWindowTitle(join ? "Join Function" : "SetPoint");
  auto* layout = new QVBoxLayout(&w);
  if (join) layout->addWidget(new QLabel("Join establishes full duplex connection", &w));
  auto* form = new QFormLayout;
  form->addRow(join ? "First Channel " : "Listening Channel", Control(kFirstEdit, new QLineEdit(&w)));
  form->addRow(join ? "Second Channel " : "Talking Channel", Control(kSecondEdit, new QLineEdit(&w)));
  layout->addLayout(form);
  layout->addWidget(StatusEdit(w, kSwitchStatusEdit, "Channel 888 is in Conference with Channel 888"));
  auto* row = new QHBoxLayout;
  row->addWidget(Button(w, IDOK, "&Apply"));
  auto* close = Button(w, join ? unsigned(IDCANCEL) : kSetPointClose, "&Close");
  // This Close button has its own identifier instead of IDCANCEL, so it is tied to OnCancel here.
  if (!join) OnButton(kSetPointClose, [this] { OnCancel(); });
  row->addWidget(close);
  layout->addLayout(row);
}

bool CConnectDlg::OnInitDialog() {
  const int current = rows_.CurrentChannel();
  m_first = current;
  // From channel 5 the form proposes 5 and 7 for a join, 5 and 6 for a listen point. The sum is
  // not limited here; Refusal checks it on Apply.
  m_second = current + (kind_ == kJoinKind ? 2 : 1);
  return CDialog::OnInitDialog();
}

void CConnectDlg::DoDataExchange(CDataExchange* dx) {
  DDX_Text(dx, kFirstEdit, m_first);
  DDX_Text(dx, kSecondEdit, m_second);
  DDX_Text(dx, kSwitchStatusEdit, m_status);
}

QString CConnectDlg::Refusal() const {
  const int total = TotalChannels(rows_);
  for (int channel : {m_first, m_second})
    if (channel < 1 || channel > total) return QString("Valid channels number between 1 and %1").arg(total);
  if (m_first == m_second) return "Please enter different channels";
  for (const JoinRecord& r : joins_)
    if (r.channel == m_first && r.mate == m_second)
      return kind_ == kJoinKind ? "These two channels are already in Join Operation.."
                                : "These two channels are already in SetPoint Operation..";
  // A channel is the first channel of records of one kind only.
  const int32_t other = kind_ == kJoinKind ? kPointKind : kJoinKind;
  // Both typed channels are tested: with a listen point recorded for first channel 4, a join of 4
  // with 9 is refused, and so is one of 9 with 4.
  for (int channel : {m_first, m_second})
    for (const JoinRecord& r : joins_)
      if (r.kind == other && r.channel == channel)
        return QString("Channel %1 is not available for this operation.").arg(channel);
  return {};
}

void CConnectDlg::Connect() {
  if (kind_ == kJoinKind) {
    if (KLJoin(m_first, m_second) != 0) {
      AfxMessageBox(FailedWithReason("KLJoin() Function Failed "));
      return;
    }
    // Reached only when the driver returned 0, so a failed call leaves the records, the switch
    // modes and the status line as they were. Direction 3 is listed as BOTH.
    joins_.push_back({m_first, m_second, 3, kJoinKind, -1});
    rows_.SetSwitchMode(m_first, kSwitchBoth);
    rows_.SetSwitchMode(m_second, kSwitchBoth);
    m_status = QString("Channel %1 is in Conference with Channel %2").arg(m_first).arg(m_second);
  } else {
    if (KLSetPoint(m_first, m_second) != 0) {
      AfxMessageBox(FailedWithReason("KLSetPoint Function Failed "));
      return;
    }
    // Direction 2 is listed as LISTEN, seen from the first channel; the second one gets the
    // talking mode below.
    joins_.push_back({m_first, m_second, 2, kPointKind, -1});
    m_status = QString("Channel %1 Listen Channel %2").arg(m_first).arg(m_second);
    rows_.SetSwitchMode(m_first, kSwitchListen);
    rows_.SetSwitchMode(m_second, kSwitchTalk);
  }
  SetDlgItemText(kSwitchStatusEdit, m_status);
}

void CConnectDlg::OnOK() {
  // A field that is not a number stops Apply with its message: nothing is
  // connected on values the user did not enter.
  if (!UpdateData(true)) return;
  const QString refusal = Refusal();
  if (refusal.isEmpty()) {
    Connect();
    return;
  }
  AfxMessageBox(refusal);
  // A refused pair is replaced by 1 and 2 in the fields, so the user has to enter the numbers
  // again.
  m_first = 1;
  m_second = 2;
  UpdateData(false);
}
