/*
 * Shows a channel's registers in modal dialogs and writes them back on OK. The tables tie each
 * edit id to a byte offset in a library record, and CRegisterForm moves values between record,
 * members and edits. On opening, a dialog reads its record and fills the members before the base
 * OnInitDialog runs. On OK, UpdateData(true) must succeed before the members go into the record
 * and the record to the library. The channel is asked from rows_ at both moments, not remembered.
 * The volume and gain dialog has no table and picks its value by m_mode.
 */
#include "register_dialogs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QVBoxLayout>

#include <cstddef>
#include <cstring>

#include "channel_book.h"
#include "commands.h"
#include "dialog_commands.h"
#include "ui/ui_services.h"

namespace {

using F = RegisterField;
constexpr int kWordMax = 65535;  // every register field is 16 bits wide

// A table row for an ungrouped unsigned word with its full range. The offset is computed from the
// record type, so it follows the member if the record's layout changes.
#define WORD_FIELD(id, label, unit, record, field) \
  F { id, label, unit, offsetof(record, field), F::kWord, 0, kWordMax, nullptr }

const RegisterField kActdFields[] = {
    WORD_FIELD(1105, "Activity Thresh Low", nullptr, KL_ACTD_REGS, act_thresh_lo),
    WORD_FIELD(1106, "ActivityThresh high", nullptr, KL_ACTD_REGS, act_thresh_hi),
    WORD_FIELD(1107, "Activity Min Silence", "ms", KL_ACTD_REGS, act_min_silence),
    WORD_FIELD(1108, "Activity Max Silence", "ms", KL_ACTD_REGS, act_max_silence),
    WORD_FIELD(1109, "Activity Min Noise", "ms", KL_ACTD_REGS, act_min_noise),
    WORD_FIELD(1110, "Activity Max Noise", "ms", KL_ACTD_REGS, act_max_noise),
};

constexpr const char* kGeneration = "DTMF Generation";
// The byte steps 0, 2, 4 and 6 reach words[0] to words[3], two bytes each, so "High Gain" is
// words[3]. Rows of one group must stay next to each other, because AddFields opens a new box
// where the name changes.
const RegisterField kDtmfFields[] = {
    {1025, "Width", nullptr, offsetof(DtmfSettings, words) + 0, F::kWord, 0, kWordMax, kGeneration},
    {1116, "Gap", "ms", offsetof(DtmfSettings, words) + 2, F::kWord, 0, kWordMax, kGeneration},
    {1117, "Low Gain", nullptr, offsetof(DtmfSettings, words) + 4, F::kWord, 0, kWordMax, kGeneration},
    {1118, "High Gain", nullptr, offsetof(DtmfSettings, words) + 6, F::kWord, 0, kWordMax, kGeneration},
    {1120, "Trigger", nullptr, offsetof(DtmfSettings, trigger), F::kWord, 0, kWordMax, "DTMF/MF Detection"},
};

// Row order is display order, and the ids need not follow it. These 22 ungrouped rows fill two
// columns of 11. The 0 to 0 range of the character rows is not checked, while "Ring Auto" takes
// just 0 or 1.
const RegisterField kPstnFields[] = {
    {1082, "Flash Char", nullptr, offsetof(KL_PSTN_REGS, flash_char), F::kChar, 0, 0, nullptr},
    WORD_FIELD(1083, "Flash Time", "ms", KL_PSTN_REGS, flash_time),
    WORD_FIELD(1084, "Wink Delay", "ms", KL_PSTN_REGS, wink_delay),
    WORD_FIELD(1085, "Wink Time", "ms", KL_PSTN_REGS, wink_time),
    {1086, "Pause Char", nullptr, offsetof(KL_PSTN_REGS, pause_char), F::kChar, 0, 0, nullptr},
    WORD_FIELD(1087, "Pause Time", "ms", KL_PSTN_REGS, pause_time),
    WORD_FIELD(1088, "Pulse On", "ms", KL_PSTN_REGS, pulse_on),
    WORD_FIELD(1089, "Pulse Off", "ms", KL_PSTN_REGS, pulse_off),
    WORD_FIELD(1090, "Pulse Delay", "ms", KL_PSTN_REGS, pulse_delay_time),
    WORD_FIELD(1091, "Loop Deglitch", "ms", KL_PSTN_REGS, loop_deglitch),
    WORD_FIELD(1092, "Loop delay", "ms", KL_PSTN_REGS, loop_delay),
    WORD_FIELD(1093, "Ring On", "ms", KL_PSTN_REGS, ring_on_time),
    WORD_FIELD(1104, "Ring Off", "ms", KL_PSTN_REGS, ring_off_time),
    WORD_FIELD(1095, "Ring Reset", "ms", KL_PSTN_REGS, ring_reset),
    WORD_FIELD(1096, "Ring Count", nullptr, KL_PSTN_REGS, ring_count),
    WORD_FIELD(1097, "Ring Trigger", nullptr, KL_PSTN_REGS, ring_trigger),
    {1098, "Ring Auto", nullptr, offsetof(KL_PSTN_REGS, ring_autoanswer), F::kWord, 0, 1, nullptr},
    WORD_FIELD(1099, "CPM Start Delay", "ms", KL_PSTN_REGS, cpm_start_delay),
    WORD_FIELD(1100, "OffHook Delay", "ms", KL_PSTN_REGS, offhook_delay),
    WORD_FIELD(1101, "Min Rings No Answer", nullptr, KL_PSTN_REGS, min_rings_no_answer),
    WORD_FIELD(1102, "Max Noise No Answer", nullptr, KL_PSTN_REGS, max_sig_time),
    WORD_FIELD(1103, "Max Silence No Answer", nullptr, KL_PSTN_REGS, max_sil_time),
};

// These two need kSignedWord: -35 is stored as 0xFFDD, which a plain word field would show as
// 65501.
const RegisterField kPxdFields[] = {
    {1112, "Volume", "dB", offsetof(KL_PXD_REGS, volume), F::kSignedWord, -35, 20, nullptr},
    {1113, "Gain", "dB", offsetof(KL_PXD_REGS, gain), F::kSignedWord, -35, 20, nullptr},
};

#undef WORD_FIELD

constexpr unsigned kFormatCombo = 1111;
constexpr unsigned kEchoCancelCheck = 1114;
constexpr unsigned kEchoTrainingCheck = 1115;
constexpr unsigned kValueEdit = 1010;
constexpr unsigned kDescriptionGroup = 1008;
constexpr unsigned kDescriptionEdit = 1013;
// The two values m_mode may hold; the header's default of 500 has to stay equal to kModeVolume.
constexpr int kModeVolume = 500;
constexpr int kModeGain = 501;

// Gives the digits without a prefix, so callers write the "0x" themselves: 258 becomes "102".
QString Hex(uint32_t code) { return QString::number(code, 16); }

template <typename Dialog>
void Open(ChannelBook& app) {
  Dialog dlg(app, app.FrameWindow());
  dlg.DoModal();
}

void VolumeGain(ChanscopeCommands& commands, ChannelBook& app, int mode) {
  commands.Sync();
  CVolumeGainDlg dlg(app, app.FrameWindow());
  // Must be set before DoModal, since OnInitDialog chooses the title, description and value by it.
  dlg.m_mode = mode;
  dlg.DoModal();
}

}  // namespace

// The handlers keep references to commands and app, which must therefore live as long as the
// commands can run.
void AddRegisterCommands(ChanscopeCommands& commands, ChannelBook& app) {
  commands.Add(ID_PSTN, [&app] { Open<CPstnDlg>(app); });
  commands.Add(ID_PXD, [&app] { Open<CPxdDlg>(app); });
  commands.Add(ID_ACTD, [&app] { Open<CActdDlg>(app); });
  commands.Add(ID_DTMF_REGS, [&app] { Open<CDtmfDlg>(app); });
  commands.Add(ID_VOLUME, [&commands, &app] { VolumeGain(commands, app, kModeVolume); });
  commands.Add(ID_GAIN, [&commands, &app] { VolumeGain(commands, app, kModeGain); });
}

CActdDlg::CActdDlg(ChannelRows& rows, QWidget* parent) : CRegisterForm(138, "ACTD", kActdFields, parent), rows_(rows) {}

bool CActdDlg::OnInitDialog() {
  // Cleared first, so that fields the library does not fill show as 0.
  m_regs = {};
  KLGetACTDRegs(rows_.CurrentChannel(), &m_regs);
  ShowRecord(&m_regs);
  return CRegisterForm::OnInitDialog();
}

void CActdDlg::OnOK() {
  // A failed exchange leaves the dialog open and the registers untouched.
  if (!UpdateData(true)) return;
  TakeRecord(&m_regs);
  KLSetACTDRegs(rows_.CurrentChannel(), &m_regs);
  EndDialog(IDOK);
}

CDtmfDlg::CDtmfDlg(ChannelRows& rows, QWidget* parent)
    : CRegisterForm(131, "DTMF ", kDtmfFields, parent), rows_(rows) {}

bool CDtmfDlg::OnInitDialog() {
  const int channel = rows_.CurrentChannel();
  KL_GEN_REGS gen{};
  KLGetGenRegs(channel, 0, &gen);
  // The words are copied as raw bytes in both directions, which holds only while KL_GEN_REGS is
  // exactly as large as four 16-bit words, 8 bytes.
  static_assert(sizeof gen == sizeof m_settings.words);
  std::memcpy(m_settings.words, &gen, sizeof gen);
  uint16_t mode = 0;
  if (const uint32_t result = KLGetDetectionMode(channel, &mode)) {
    AfxMessageBox(QString("KLGetDetectionMode() fails with 0x%1").arg(Hex(result)));
  } else {
    // The generator words and the detection mode come from two library calls but share one struct,
    // so a single field table and one ShowRecord serve both.
    m_settings.trigger = mode;
    ShowRecord(&m_settings);
  }
  return CRegisterForm::OnInitDialog();
}

void CDtmfDlg::OnOK() {
  if (!UpdateData(true)) return;
  TakeRecord(&m_settings);
  const int channel = rows_.CurrentChannel();
  KL_GEN_REGS gen{};
  std::memcpy(&gen, m_settings.words, sizeof gen);
  KLSetGenRegs(channel, 0, &gen);
  // A refused mode keeps the dialog open for another try. The generator words have already been
  // sent by then, and the next OK sends them again along with the mode.
  if (const uint32_t result = KLSetDetectionMode(channel, m_settings.trigger)) {
    AfxMessageBox(QString("KLSetDetectionMode() fails 0x%1").arg(Hex(result)));
    return;
  }
  EndDialog(IDOK);
}

CPstnDlg::CPstnDlg(ChannelRows& rows, QWidget* parent)
    : CRegisterForm(121, "PSTN ", kPstnFields, parent), rows_(rows) {}

bool CPstnDlg::OnInitDialog() {
  m_regs = {};
  KLGetPSTN(rows_.CurrentChannel(), &m_regs);
  ShowRecord(&m_regs);
  return CRegisterForm::OnInitDialog();
}

void CPstnDlg::OnOK() {
  if (!UpdateData(true)) return;
  TakeRecord(&m_regs);  // the bytes after the fields go back as read
  KLSetPSTN(rows_.CurrentChannel(), &m_regs);
  EndDialog(IDOK);
}

CPxdDlg::CPxdDlg(ChannelRows& rows, QWidget* parent) : CRegisterForm(129, "PXD", kPxdFields, parent), rows_(rows) {}

void CPxdDlg::CreateControls(QDialog& w) {
  auto* layout = new QVBoxLayout(&w);
  auto* form = new QFormLayout;
  auto* format = Control(kFormatCombo, new QComboBox(&w));
  // Qt emits activated for a choice by the user, not for changes made by code, so filling the list
  // in OnInitDialog does not disturb m_formatIndex. With the combo box as context, the connection
  // ends when the box is destroyed.
  QObject::connect(format, &QComboBox::activated, format, [this](int index) { m_formatIndex = index; });
  form->addRow("Signal Format", format);
  layout->addLayout(form);
  AddFields(w, layout);
  layout->addWidget(Control(kEchoCancelCheck, new QCheckBox("Echo Cancellation", &w)));
  layout->addWidget(Control(kEchoTrainingCheck, new QCheckBox("Echo Training", &w)));
  AddOkCancel(w, layout);
}

bool CPxdDlg::OnInitDialog() {
  m_regs = {};
  // Stays false on both early returns below, which is what stops OnOK from writing a record that
  // was not properly read.
  readValid_ = false;
  if (KLGetPxdRegs(rows_.CurrentChannel(), &m_regs) != 0) {
    AfxMessageBox("KLGetPxdRegs() Failed ..");
    return CRegisterForm::OnInitDialog();
  }
  m_echoCancel = m_regs.echoCancel ? 1 : 0;
  m_echoTraining = m_regs.echoTraining ? 1 : 0;
  // The list has rows for formats 1 and 2 alone; 0 or 3, for example, would have none. The dialog
  // still opens, but with an empty format list and nothing for OK to write.
  if (m_regs.signalFormat == 0 || m_regs.signalFormat > 2) {
    AfxMessageBox("Driver is not returning the right format..");
    return CRegisterForm::OnInitDialog();
  }
  ShowRecord(&m_regs);
  auto* format = Item<QComboBox>(kFormatCombo);
  format->clear();
  format->addItems({"ULaw", "ALaw"});
  // Set once the list has its entries and before the base OnInitDialog, so the row it names exists
  // by then.
  m_formatIndex = m_regs.signalFormat - 1;
  readValid_ = true;
  return CRegisterForm::OnInitDialog();
}

// Overrides the form's plain exchange because the format list and the two check boxes are not in
// the field table; ExchangeFields covers the volume and gain edits.
void CPxdDlg::DoDataExchange(CDataExchange* dx) {
  DDX_CBIndex(dx, kFormatCombo, m_formatIndex);
  ExchangeFields(dx);
  DDX_Check(dx, kEchoCancelCheck, m_echoCancel);
  DDX_Check(dx, kEchoTrainingCheck, m_echoTraining);
}

void CPxdDlg::OnOK() {
  if (!UpdateData(true)) return;
  // Without a record read and a format shown there is nothing to write back:
  // a zero format, volume and gain would replace the codec's settings.
  if (readValid_ && m_formatIndex >= 0) {
    // Puts just volume and gain into the record. The check boxes and the format are added by hand
    // below, and the rest goes back as it was read.
    TakeRecord(&m_regs);
    // Any state other than 1 counts as off.
    m_regs.echoCancel = m_echoCancel == 1 ? 1 : 0;
    m_regs.echoTraining = m_echoTraining == 1 ? 1 : 0;
    // Undoes the shift made on reading: list row 1, "ALaw", goes back as format 2.
    m_regs.signalFormat = uint16_t(m_formatIndex + 1);
    if (KLSetPxdRegs(rows_.CurrentChannel(), &m_regs) != 0) AfxMessageBox("KLSetPxdRegs() Failed ..");
  }
  // Closes even when the write failed or was skipped, unlike CDtmfDlg, which stays open after a
  // refused mode.
  EndDialog(IDOK);
}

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
  CRegisterForm::AddOkCancel(w, layout);
}

bool CVolumeGainDlg::OnInitDialog() {
  // The codec record holds both volume and gain, so one read serves either mode. It starts zeroed,
  // so a value the library does not fill shows as 0.
  KL_PXD_REGS regs{};
  KLGetPxdRegs(rows_.CurrentChannel(), &regs);
  if (m_mode == kModeVolume) {
    SetDlgItemText(kDescriptionGroup, "Volume");
    SetWindowText("Volume");
    m_description =
        "The function KLSetVolume() sets a playback or output,gain value for the channel ranging from -35db to +20db";
    m_value = regs.volume;
  } else if (m_mode == kModeGain) {
    SetDlgItemText(kDescriptionGroup, "Gain");
    SetWindowText("Gain");
    m_description =
        "The function KLSetGain() sets a gain value for the channel input gain ,ranging from -35db to +20db";
    m_value = regs.gain;
  }
  return CDialog::OnInitDialog();
}

void CVolumeGainDlg::DoDataExchange(CDataExchange* dx) {
  DDX_Text(dx, kDescriptionEdit, m_description);
  DDX_Text(dx, kValueEdit, m_value);
  // Checks the value that the line above has just exchanged, so the two must stay in this order.
  DDV_MinMaxInt(dx, m_value, -100, 20);
}

void CVolumeGainDlg::OnOK() {
  if (!UpdateData(true)) return;
  const int channel = rows_.CurrentChannel();
  if (m_mode == kModeVolume) {
    // Sends the one value through its own call instead of rewriting the whole codec record as
    // CPxdDlg does. The exchange has held m_value to -100..20, so the cast to 16 bits loses
    // nothing.
    if (KLSetVolume(channel, int16_t(m_value)) != 0) AfxMessageBox("KLSetVolume() Failed");
  } else if (m_mode == kModeGain) {
    if (KLSetGain(channel, m_value) != 0) AfxMessageBox("KLSetGain() Failed");
  }
  EndDialog(IDOK);
}
