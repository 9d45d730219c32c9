/*
 * Shows the volume or gain held in the current channel's registers and sends the edited value back
 * through the KLDSP driver. OnInitDialog reads m_mode to pick the caption, the text and the
 * register, and OnOK reads it again to pick the driver call, so the mode has to be set before the
 * dialog opens and stay the same while it is up. Values pass between the members and the controls
 * in DoDataExchange.
 */
#include "volume_gain_dialog.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QVBoxLayout>

#include "channel_rows.h"
#include "dialog_buttons.h"
#include "kldspdll/kldspdll.h"
#include "ui/ui_services.h"

namespace {

constexpr unsigned kValueEdit = 1010;
constexpr unsigned kDescriptionGroup = 1008;
constexpr unsigned kDescriptionEdit = 1013;

}  // namespace

CVolumeGainDlg::CVolumeGainDlg(ChannelRows& rows, QWidget* parent) : CDialog(124, parent), rows_(rows) {}

void CVolumeGainDlg::CreateControls(QDialog& w) {
  w.setWindowTitle("Volume/Gain");
  auto* layout = new QVBoxLayout(&w);
  auto* group = Control(kDescriptionGroup, new QGroupBox("Volume/Gain", &w));
  auto* inGroup = new QVBoxLayout(group);
  auto* description = Control(kDescriptionEdit, new QPlainTextEdit(group));
  description->setReadOnly(true);
  description->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  inGroup->addWidget(description);
  layout->addWidget(group);
  auto* form = new QFormLayout;
  form->addRow("Value (dB)", Control(kValueEdit, new QLineEdit(&w)));
  layout->addLayout(form);
  AddAutoDefaultOkCancel(w, layout);
}

bool CVolumeGainDlg::OnInitDialog() {
  KL_PXD_REGS regs{};
  KLGetPxdRegs(rows_.CurrentChannel(), &regs);
  if (m_mode == kVolume) {
    SetDlgItemText(kDescriptionGroup, "Volume");
    SetWindowText("Volume");
    m_description =
        "The function KLSetVolume() sets a playback or output,gain value for the channel ranging from -35db to +20db";
    m_value = regs.volume;
  } else if (m_mode == kGain) {
    SetDlgItemText(kDescriptionGroup, "Gain");
    SetWindowText("Gain");
    m_description =
        "The function KLSetGain() sets a gain value for the channel input gain ,ranging from -35db to +20db";
    m_value = regs.gain;
  }
  // The members are filled before this call because nothing after it in the method would bring
  // them into the controls.
  return CDialog::OnInitDialog();
}

void CVolumeGainDlg::DoDataExchange(CDataExchange* dx) {
  DDX_Text(dx, kDescriptionEdit, m_description);
  DDX_Text(dx, kValueEdit, m_value);
  // Has to follow the DDX_Text of m_value, so that on the way in it tests the number just read
  // from the edit.
  DDV_MinMaxInt(dx, m_value, -100, 20);
}

void CVolumeGainDlg::OnOK() {
  // A refused value returns before the driver call and before EndDialog, so the channel keeps its
  // setting and the dialog stays open.
  if (!UpdateData(true)) return;
  const int channel = rows_.CurrentChannel();
  if (m_mode == kVolume) {
    if (KLSetVolume(channel, int16_t(m_value)) != 0) AfxMessageBox("KLSetVolume() Failed");
  } else if (m_mode == kGain) {
    if (KLSetGain(channel, m_value) != 0) AfxMessageBox("KLSetGain() Failed");
  }
  EndDialog(IDOK);
}
