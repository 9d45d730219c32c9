/*
 * Sets, resets or switches a channel's route to a bus timeslot, according to the mode the caller
 * chooses before the dialog opens. Opening proposes the current channel and a matching timeslot;
 * Apply reads the edits, makes the driver call for the mode and puts a sentence about the route
 * into the status field. Apply leaves the dialog open, so several routes can be handled in a row.
 */
#include "mvip_route_dialog.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QVBoxLayout>

#include "channel_rows.h"
#include "dialog_buttons.h"
#include "kldspdll/kldspdll.h"
#include "kldspdll/klswitch.h"
#include "switching_controls.h"
#include "ui/ui_services.h"

namespace {

constexpr unsigned kRouteChannelEdit = 1016;
constexpr unsigned kRouteSlotEdit = 1015;
constexpr unsigned kRouteDirectionList = 1005;
constexpr unsigned kRouteStatusEdit = 1013;

}  // namespace

CMvipRouteDlg::CMvipRouteDlg(ChannelRows& rows, QWidget* parent) : CDialog(127, parent), rows_(rows) {}

void CMvipRouteDlg::CreateControls(QDialog& w) {
  auto* layout = new QVBoxLayout(&w);
  auto* form = new QFormLayout;
  form->addRow("Channel", Control(kRouteChannelEdit, new QLineEdit(&w)));
  form->addRow("MVIP timeslot", Control(kRouteSlotEdit, new QLineEdit(&w)));
  auto* direction = Control(kRouteDirectionList, new QComboBox(&w));
  direction->addItems({"TALK", "LISTEN"});
  form->addRow("Direction", direction);
  layout->addLayout(form);
  layout->addWidget(StatusEdit(w, kRouteStatusEdit, "Reset Route :Channel 888 Receive on MVIP timeslot 888"));
  auto* row = new QHBoxLayout;
  row->addWidget(Button(w, IDOK, "&Apply"));
  row->addWidget(Button(w, IDCANCEL, "&Close"));
  layout->addLayout(row);
}

bool CMvipRouteDlg::OnInitDialog() {
  static const char* const kCaptions[] = {"MVIP SetRoute Function", "MVIP ResetRoute Function",
                                          "MVIP SwitchRoute Function"};
  // A mode outside 0 to 2 has no caption, so the check keeps the array index in range.
  if (m_mode >= 0 && m_mode < 3) SetWindowText(kCaptions[m_mode]);
  m_channel = rows_.CurrentChannel();
  // Timeslots count from 0 and channels from 1, so channel 1 proposes timeslot 0. A channel of 0
  // would give -1, which the range check in DoDataExchange refuses on Apply.
  m_timeslot = m_channel - 1;
  m_direction = 0;
  return CDialog::OnInitDialog();
}

void CMvipRouteDlg::DoDataExchange(CDataExchange* dx) {
  DDX_Text(dx, kRouteChannelEdit, m_channel);
  DDX_Text(dx, kRouteSlotEdit, m_timeslot);
  DDV_MinMaxInt(dx, m_timeslot, 0, 255);
  DDX_CBIndex(dx, kRouteDirectionList, m_direction);
  DDX_Text(dx, kRouteStatusEdit, m_status);
}

void CMvipRouteDlg::OnOK() {
  if (!UpdateData(true)) return;
  // List position 1 means listen; position 0, and -1 for no selection, both become talk.
  const int direction = m_direction == 1 ? KL_ROUTE_LISTEN : KL_ROUTE_TALK;
  const bool talk = direction == KL_ROUTE_TALK;
  // Reset has its own status wording, and a nonzero result from it raises a message box.
  if (m_mode == 1) {
    const uint32_t result = KLResetRoute(m_channel, m_timeslot, direction);
    m_status = QString(talk ? "Reset Route : Channel %1 Transmit on MVIP timeslot %2"
                            : "Reset Route :Channel %1 Receive on MVIP timeslot %2")
                   .arg(m_channel)
                   .arg(m_timeslot);
    SetDlgItemText(kRouteStatusEdit, m_status);
    if (result != 0) AfxMessageBox("KLResetRoute() Fails..");
    return;
  }
  if (m_mode == 0)
    KLSetRoute(m_channel, m_timeslot, direction);
  else if (m_mode == 2)
    KLMVIPSwitch(m_channel, m_timeslot, direction);
  m_status = QString(talk ? "Channel %1 Transmit on MVIP timeslot %2" : "Channel %1 Receive on MVIP timeslot %2")
                 .arg(m_channel)
                 .arg(m_timeslot);
  SetDlgItemText(kRouteStatusEdit, m_status);
}
