/*
 * Asks for a tone of up to two frequencies and plays it on the current channel. The caller's tone
 * record links one opening to the next: OnInitDialog fills the edits from it, and OnOK overwrites
 * it and passes it to KLPlayUsrTone as the buffer.
 */
#include "user_tone_dialog.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "channel_rows.h"
#include "channel_state.h"
#include "dialog_buttons.h"
#include "request_result.h"
#include "ui/ui_services.h"

namespace {

constexpr unsigned kFreq1Edit = 1075;
constexpr unsigned kAmp1Edit = 1076;
constexpr unsigned kFreq2Edit = 1077;
constexpr unsigned kAmp2Edit = 1081;
constexpr unsigned kToneDurationEdit = 1078;

QWidget* EditWithUnit(QWidget* parent, unsigned id, const char* unit) {
  auto* row = new QWidget(parent);
  auto* h = new QHBoxLayout(row);
  h->setContentsMargins(0, 0, 0, 0);
  h->addWidget(Control(id, new QLineEdit(row)));
  if (unit) h->addWidget(new QLabel(unit, row));
  return row;
}

}  // namespace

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
  // Zero marks a frequency or duration that was never set, so the defaults from the header stay in
  // place.
  if (last.Frequency1 != 0) m_freq1 = last.Frequency1;
  if (last.Duration != 0) m_duration = last.Duration;
  // Amplitudes are stored as unsigned words; casting back restores the sign, so 65516 reads as
  // -20.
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
  // Stored before the call, so a tone that fails to play is still offered next time.
  tone = KL_USR_GEN{m_freq1, uint16_t(m_amp1), m_freq2, uint16_t(m_amp2), m_duration};
  KL_IO_CONTROL io{};
  // Points at the caller's record, which outlives this dialog, so the buffer remains valid if the
  // request is still running after return.
  io.buffer = &tone;
  io.Length = sizeof tone;
  const int channel = rows_.CurrentChannel();
  const uint32_t result = KLPlayUsrTone(channel, &io);
  // Only an accepted request marks the channel as playing; otherwise the hook state is restored.
  // The dialog closes either way.
  if (!Accepted(result)) {
    AfxMessageBox(" KLPlayUsrTone() Failed...");
    rows_.RestoreHookState();
  } else {
    rows_.SetOperation(channel, kOpPlayTone);
  }
  EndDialog(IDOK);
}
