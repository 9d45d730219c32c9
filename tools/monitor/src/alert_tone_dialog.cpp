/*
 * Collects four tone values and sends them to the current channel as one KL_ALERT_TONE. The
 * control ids tie the edits made in CreateControls to the members in DoDataExchange, and OnOK runs
 * that exchange before it builds the record.
 */
#include "alert_tone_dialog.h"

#include <QFormLayout>
#include <QLineEdit>
#include <QString>
#include <QVBoxLayout>

#include "channel_rows.h"
#include "dialog_buttons.h"
#include "kldspdll/kldspdll.h"
#include "ui/ui_services.h"

namespace {

constexpr unsigned kFrequencyEdit = 1280;
constexpr unsigned kAmplitudeEdit = 1282;
constexpr unsigned kDurationEdit = 1284;
constexpr unsigned kIntervalEdit = 1286;

}  // namespace

CAlertToneDlg::CAlertToneDlg(ChannelRows& rows, QWidget* parent) : CDialog(152, parent), rows_(rows) {}

void CAlertToneDlg::CreateControls(QDialog& w) {
  w.setWindowTitle("Alert Tone Params");
  auto* layout = new QVBoxLayout(&w);
  auto* form = new QFormLayout;
  form->addRow("frequency", Control(kFrequencyEdit, new QLineEdit(&w)));
  form->addRow("Amplitude", Control(kAmplitudeEdit, new QLineEdit(&w)));
  form->addRow("duration", Control(kDurationEdit, new QLineEdit(&w)));
  form->addRow("Interval", Control(kIntervalEdit, new QLineEdit(&w)));
  layout->addLayout(form);
  AddAutoDefaultOkCancel(w, layout);
}

// A range check follows directly on its field's transfer, so that it tests the value just read.
// Both ends of a range are given in the edit's own unit; amplitude is negative, from -50 up to
// -20.
void CAlertToneDlg::DoDataExchange(CDataExchange* dx) {
  DDX_Text(dx, kFrequencyEdit, m_frequency);
  DDV_MinMaxInt(dx, m_frequency, 300, 3000);
  DDX_Text(dx, kAmplitudeEdit, m_amplitude);
  DDV_MinMaxInt(dx, m_amplitude, -50, -20);
  DDX_Text(dx, kDurationEdit, m_duration);
  DDV_MinMaxInt(dx, m_duration, 100, 1000);
  DDX_Text(dx, kIntervalEdit, m_interval);
  DDV_MinMaxInt(dx, m_interval, 2, 60);
}

void CAlertToneDlg::OnOK() {
  if (!UpdateData(true)) return;
  // The cast drops no digits, because the exchange has already held the interval to 2 through 60.
  // The braces would reject the 32-bit member without it.
  const KL_ALERT_TONE tone{m_frequency, m_amplitude, m_duration, uint16_t(m_interval), 0};
  // A nonzero result is shown in hexadecimal, 26 as 0x1a. The dialog closes after the message as
  // well.
  if (const uint32_t result = KLSetAlertTone(rows_.CurrentChannel(), &tone))
    AfxMessageBox(QString("ZRSetAlertTone() fails 0x%1").arg(result, 0, 16));
  EndDialog(IDOK);
}
