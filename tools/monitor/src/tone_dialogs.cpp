/*
 * Handles two dialogs for the current channel: one edits its alert tone, the other plays a tone of
 * up to two frequencies. The menu handlers fill or construct a dialog and run it modally; the
 * dialog's OnOK then pulls the edits into members with UpdateData, packs them into a driver record
 * and makes the call. The alert tone is read from the channel before each opening, whereas the
 * user tone is remembered in a record owned by the caller.
 */
#include "tone_dialogs.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "channel_book.h"
#include "channel_state.h"
#include "commands.h"
#include "dialog_buttons.h"
#include "dialog_commands.h"
#include "ui/ui_services.h"

namespace {

constexpr unsigned kFrequencyEdit = 1280;
constexpr unsigned kAmplitudeEdit = 1282;
constexpr unsigned kDurationEdit = 1284;
constexpr unsigned kIntervalEdit = 1286;

constexpr unsigned kFreq1Edit = 1075;
constexpr unsigned kAmp1Edit = 1076;
constexpr unsigned kFreq2Edit = 1077;
constexpr unsigned kAmp2Edit = 1081;
constexpr unsigned kToneDurationEdit = 1078;

// A request that returns this code has been started but not finished; CUserToneDlg::OnOK counts it
// as success.
constexpr uint32_t kPending = 997;

QString Hex(uint32_t code) { return QString::number(code, 16); }

// The edit is registered under its control id, so data exchange finds it by id although it sits
// inside a nested row widget. A null unit leaves out the trailing label.
QWidget* EditWithUnit(QWidget* parent, unsigned id, const char* unit) {
  auto* row = new QWidget(parent);
  auto* h = new QHBoxLayout(row);
  h->setContentsMargins(0, 0, 0, 0);
  h->addWidget(Control(id, new QLineEdit(row)));
  if (unit) h->addWidget(new QLabel(unit, row));
  return row;
}

void AlertParams(ChannelBook& app) {
  KL_ALERT_TONE tone{};
  // A failed read is reported but does not stop the dialog. The record was zeroed above, so
  // whatever the call leaves unset shows as 0.
  if (const uint32_t result = KLGetAlertTone(app.m_currentChannel, &tone))
    AfxMessageBox(QString("KLGetAlertTone() fails 0x%1").arg(Hex(result)));
  CAlertToneDlg dlg(app, app.FrameWindow());
  dlg.m_frequency = tone.frequency;
  dlg.m_amplitude = tone.amplitude;
  dlg.m_duration = tone.duration;
  // Joins two 16-bit words into one number, reserved on top: interval 10 with reserved 0 shows 10,
  // but with reserved 1 it would show 65546. The casts to unsigned keep the shift out of signed
  // arithmetic.
  dlg.m_interval = int32_t(uint32_t(tone.interval) | uint32_t(tone.reserved) << 16);
  dlg.DoModal();
}

void PlayUserTone(ChanscopeCommands& commands, ChannelBook& app) {
  const int n = commands.Sync();
  // The dialog opens only if the channel that Sync returned passes the voice check.
  if (!commands.VoiceChecked(n)) return;
  app.m_channelList.Invalidate(true);
  CUserToneDlg dlg(app, app.m_lastUserTone, app.FrameWindow());
  dlg.DoModal();
}

}  // namespace

void AddToneCommands(ChanscopeCommands& commands, ChannelBook& app) {
  commands.Add(ID_ALERT_PARAMS, [&app] { AlertParams(app); });
  commands.Add(ID_PLAY_USR_TONE, [&commands, &app] { PlayUserTone(commands, app); });
}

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

// Each range check comes straight after the transfer of its own field, so that a rejected value is
// tied to the edit just read. A frequency of 250 is below 300 and makes UpdateData(true) fail,
// which keeps OnOK from sending anything.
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
  // The interval was checked to lie within 2 to 60, so narrowing it to 16 bits loses nothing. The
  // reserved word is written as 0.
  const KL_ALERT_TONE tone{m_frequency, m_amplitude, m_duration, uint16_t(m_interval), 0};
  if (const uint32_t result = KLSetAlertTone(rows_.CurrentChannel(), &tone))
    AfxMessageBox(QString("ZRSetAlertTone() fails 0x%1").arg(Hex(result)));
  EndDialog(IDOK);
}

CUserToneDlg::CUserToneDlg(ChannelRows& rows, KL_USR_GEN& lastTone, QWidget* parent)
    : CDialog(136, parent), rows_(rows), lastTone_(lastTone) {}

void CUserToneDlg::CreateControls(QDialog& w) {
  w.setWindowTitle("UsrTone Table");
  auto* layout = new QVBoxLayout(&w);
  auto* form = new QFormLayout;
  form->addRow("Frequency 1", EditWithUnit(&w, kFreq1Edit, "Hertz"));
  form->addRow("Frequency 1 Amp", EditWithUnit(&w, kAmp1Edit, "DB"));
  form->addRow("Frequency 2", EditWithUnit(&w, kFreq2Edit, "Hertz"));
  form->addRow("Frequency 2 Amp", EditWithUnit(&w, kAmp2Edit, "DB"));
  form->addRow("Duration", EditWithUnit(&w, kToneDurationEdit, "ms"));
  layout->addLayout(form);
  AddAutoDefaultOkCancel(w, layout);
}

bool CUserToneDlg::OnInitDialog() {
  const KL_USR_GEN& last = lastTone_;
  // A zero frequency or duration in the record means there is nothing to restore, so the member
  // defaults of 350 and 1000 stay. Amplitudes and the second frequency are copied even when 0,
  // since 0 is also their default.
  if (last.Frequency1 != 0) m_freq1 = last.Frequency1;
  if (last.Duration != 0) m_duration = last.Duration;
  // The record keeps amplitudes as unsigned words; the cast brings the sign back, so 65526 shows
  // as -10.
  m_amp1 = int16_t(last.Amplitude1);
  m_freq2 = last.Frequency2;
  m_amp2 = int16_t(last.Amplitude2);
  return CDialog::OnInitDialog();
}

void CUserToneDlg::DoDataExchange(CDataExchange* dx) {
  DDX_Text(dx, kFreq1Edit, m_freq1);
  DDX_Text(dx, kAmp1Edit, m_amp1);
  DDX_Text(dx, kFreq2Edit, m_freq2);
  DDX_Text(dx, kAmp2Edit, m_amp2);
  DDX_Text(dx, kToneDurationEdit, m_duration);
}

void CUserToneDlg::OnOK() {
  if (!UpdateData(true)) return;
  KL_USR_GEN& tone = lastTone_;
  // Overwrites the caller's record before the call, so the entered tone is remembered even if
  // playing it fails.
  tone = KL_USR_GEN{m_freq1, uint16_t(m_amp1), m_freq2, uint16_t(m_amp2), m_duration};
  KL_IO_CONTROL io{};
  // The buffer is the caller's record and not a local, so it stays valid after this method returns
  // with the request still pending.
  io.buffer = &tone;
  io.Length = sizeof tone;
  const int channel = rows_.CurrentChannel();
  const uint32_t result = KLPlayUsrTone(channel, &io);
  if (result != 0 && result != kPending) {
    AfxMessageBox(" KLPlayUsrTone() Failed...");
    rows_.RestoreHookState();
  } else {
    // The operation is recorded only for a started tone; the failure branch restores the hook
    // state instead. Both paths close the dialog.
    rows_.SetOperation(channel, kOpPlayTone);
  }
  EndDialog(IDOK);
}
