/*
 * Edits two sets of tone definitions: the call-progress records in the current channel's detector,
 * and the station tones reached through StationTones. In both dialogs a table of offsets ties the
 * number fields to a record, ShowRecord and TakeRecord carry the values across, and the combos are
 * exchanged separately. The detector dialog reads a record whenever another index is chosen and
 * sends it back on Apply, staying open; the station dialog defines one tone on Ok and closes.
 * Combo positions serve as indexes, so the combos must be filled before a record is shown.
 */
#include "cpm_dialogs.h"

#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <cstddef>

#include "channel_book.h"
#include "commands.h"
#include "dialog_commands.h"
#include "station_tones.h"
#include "ui/ui_services.h"

namespace {

using F = RegisterField;
constexpr int kWordMax = 65535;

constexpr unsigned kIndexCombo = 1121;
constexpr unsigned kNameCombo = 1014;
constexpr unsigned kNameLabel = 1161;
constexpr unsigned kTypeEdit = 1130;
constexpr unsigned kFreqCombos[3] = {1020, 1037, 1083};
constexpr unsigned kResetZeroButton = 1162;
constexpr unsigned kResetDefaultButton = 1192;
constexpr int kCpmTableMode = 10030;

// Ties a control to a 16-bit member of REG_CPMTONE by its byte offset. The member must be a word,
// because it is accessed as F::kWord with the range 0 to 65535.
#define TONE_WORD(id, label, field, group) \
  F { id, label, nullptr, offsetof(REG_CPMTONE, field), F::kWord, 0, kWordMax, group }

constexpr const char* kCadence1 = "Cadence 1 (ms)";
constexpr const char* kCadence2 = "Cadence 2 (ms)";
constexpr const char* kCadence3 = "Cadence 3 (ms)";
// Cycles and the twelve cadence limits. The frequencies, name and type are missing here because
// their own controls are exchanged in DoDataExchange and stored by OnOK.
const RegisterField kCpmFields[] = {
    TONE_WORD(1122, "Cycles", cycles, nullptr),          TONE_WORD(1123, "Hi Min", cadence1HiMin, kCadence1),
    TONE_WORD(1124, "Hi Max", cadence1HiMax, kCadence1), TONE_WORD(1125, "Lo Min", cadence1LoMin, kCadence1),
    TONE_WORD(1126, "Lo Max", cadence1LoMax, kCadence1), TONE_WORD(1127, "Hi Min", cadence2HiMin, kCadence2),
    TONE_WORD(1128, "Hi Max", cadence2HiMax, kCadence2), TONE_WORD(1129, "Lo Min", cadence2LoMin, kCadence2),
    TONE_WORD(1054, "Lo Max", cadence2LoMax, kCadence2), TONE_WORD(1025, "Hi Min", cadence3HiMin, kCadence3),
    TONE_WORD(1026, "Hi Max", cadence3HiMax, kCadence3), TONE_WORD(1027, "Lo Min", cadence3LoMin, kCadence3),
    TONE_WORD(1094, "Lo Max", cadence3LoMax, kCadence3),
};

#undef TONE_WORD

struct SignalName {
  const char* text;
  uint16_t code;
};
// A position in this list is also the position in the name combo and the value of m_nameIndex. The
// combo is filled from it in order, so a new entry needs no other change to be shown and stored.
const SignalName kSignalNameList[] = {
    {"CPM_DIAL1", CPM_DIAL1},         {"CPM_DIAL2", CPM_DIAL2},         {"CPM_DIAL3", CPM_DIAL3},
    {"CPM_BUSY1", CPM_BUSY1},         {"CPM_RINGBACK1", CPM_RINGBACK1}, {"CPM_BUSY2", CPM_BUSY2},
    {"CPM_RINGBACK2", CPM_RINGBACK2}, {"CPM_FAX1", CPM_FAX1},           {"CPM_FAX2", CPM_FAX2},
    {"CPM_SIT1", CPM_SIT1},           {"CPM_SIT2", CPM_SIT2},           {"CPM_SIT3", CPM_SIT3},
    {"CPM_SIT4", CPM_SIT4},           {"CPM_NONE", CPM_NONE},
};
constexpr int kSignalNames = int(std::size(kSignalNameList));

const char* const kFrequencies[] = {"0", "350", "440", "480", "620", "880", "950", "1100", "1400", "1750", "2060"};

// Tests the code and not the position, so the list may be reordered. Index -1, for a code the list
// lacks, gives false and thus the type CPM_TONE.
bool IsSitName(int index) {
  if (index < 0 || index >= kSignalNames) return false;
  const uint16_t code = kSignalNameList[index].code;
  return code >= CPM_SIT1 && code <= CPM_SIT4;
}

// A frequency combo's text: empty is 0 Hz, anything else a 16-bit number.
void DDX_Frequency(CDataExchange* dx, unsigned id, QString& text, uint16_t& hz) {
  DDX_CBString(dx, id, text);
  // Towards the controls only the text is carried; hz changes only when the fields are read back.
  if (!dx->m_bSaveAndValidate) return;
  const QString t = text.trimmed();
  if (t.isEmpty()) {
    hz = 0;
    return;
  }
  bool ok = false;
  const uint value = t.toUInt(&ok);
  // "70000" converts but exceeds 65535, while "-5" and "44x" do not convert; all three get the
  // message.
  if (!ok || value > uint(kWordMax)) {
    AfxMessageBox(QString("Please enter an integer between 0 and %1.").arg(kWordMax), MB_OK | MB_ICONEXCLAMATION);
    dx->Fail();
  }
  hz = uint16_t(value);
}

using P = ZRQL_TONE_PARAMS;
#define PARAM_WORD(id, label, field) \
  F { id, label, nullptr, offsetof(P, field), F::kWord, 0, kWordMax, nullptr }
const RegisterField kToneParamFields[] = {
    PARAM_WORD(1011, "Cadence1_On", cadence1On), PARAM_WORD(1002, "Cadence1_Off", cadence1Off),
    PARAM_WORD(1009, "Cadence2_On", cadence2On), PARAM_WORD(1010, "Cadence2_Off", cadence2Off),
    PARAM_WORD(1000, "Freq1", frequency1),       PARAM_WORD(1001, "Freq2", frequency2),
    PARAM_WORD(1012, "Volume", volume),          PARAM_WORD(1013, "Cycles", cycles),
};
#undef PARAM_WORD

constexpr unsigned kToneCombo = 1008;
constexpr unsigned kInitializeButton = 1223;
// The position plus kFirstStationTone is the tone identifier, so the names must follow the
// identifiers in order and without gaps: position 2, ZRQL_RINGBACK1, stands for ZRQL_BUSY1 + 2.
const char* const kStationToneNames[] = {"ZRQL_BUSY1", "ZRQL_BUSY2", "ZRQL_RINGBACK1", "ZRQL_RINGBACK2",
                                         "ZRQL_DIAL",  "ZRQL_USER1", "ZRQL_USER2"};
constexpr int kFirstStationTone = ZRQL_BUSY1;

QPushButton* Button(QDialog& w, unsigned id, const char* text) { return Control(id, new QPushButton(text, &w)); }

}  // namespace

// The handlers hold a reference to app after this function returns, so app must live as long as
// the commands can run.
void AddCpmCommands(ChanscopeCommands& commands, ChannelBook& app) {
  commands.Add(ID_CPM_TABLE, [&app] {
    CCpmTableDlg dlg(app, app.FrameWindow());
    dlg.m_mode = kCpmTableMode;
    dlg.DoModal();
  });
  commands.Add(ID_TONE_SETUP, [&app] {
    CToneParamsDlg dlg(app, app.FrameWindow());
    dlg.DoModal();
  });
}

CCpmTableDlg::CCpmTableDlg(ChannelRows& rows, QWidget* parent)
    : CRegisterForm(134, "CPM Tone Table", kCpmFields, parent), rows_(rows) {}

void CCpmTableDlg::CreateControls(QDialog& w) {
  auto* layout = new QVBoxLayout(&w);
  auto* top = new QFormLayout;
  auto* index = Control(kIndexCombo, new QComboBox(&w));
  // activated is sent for a user's choice and not when the program sets the index, so the
  // UpdateData(false) in ReadRecord does not start another read.
  QObject::connect(index, &QComboBox::activated, index, [this](int i) {
    m_index = i;
    // The newly chosen record replaces everything in the form; edits that were not applied are
    // dropped.
    ReadRecord();
  });
  top->addRow("CPM Index", index);
  auto* name = Control(kNameCombo, new QComboBox(&w));
  QObject::connect(name, &QComboBox::activated, name, [this](int i) {
    m_nameIndex = i;
    TypeFromName();
    // Only the type field is written. A full UpdateData(false) would overwrite numbers the user
    // has typed but not yet applied.
    SetDlgItemText(kTypeEdit, m_typeText);
  });
  top->addRow(Control(kNameLabel, new QLabel(m_nameLabel, &w)), name);
  auto* type = Control(kTypeEdit, new QLineEdit(&w));
  type->setReadOnly(true);
  top->addRow("Signal Type", type);
  layout->addLayout(top);

  AddFields(w, layout);

  auto* freqBox = new QGroupBox("Frequency (Hz)", &w);
  auto* freqForm = new QFormLayout(freqBox);
  const char* const labels[3] = {"Freq1", "Freq2", "Freq3"};
  for (int i = 0; i < 3; ++i) {
    // Editable, so that a measured frequency outside the list is kept.
    auto* combo = Control(kFreqCombos[i], new QComboBox(freqBox));
    combo->setEditable(true);
    freqForm->addRow(labels[i], combo);
  }
  layout->addWidget(freqBox);

  auto* resets = new QHBoxLayout;
  resets->addWidget(Button(w, kResetZeroButton, "&Reset To &Zero"));
  resets->addWidget(Button(w, kResetDefaultButton, "Reset To &Default"));
  layout->addLayout(resets);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(Button(w, IDOK, "&Apply"));
  buttons->addWidget(Button(w, IDCANCEL, "&Close"));
  layout->addLayout(buttons);
  OnButton(kResetZeroButton, [this] { Reset(0); });
  OnButton(kResetDefaultButton, [this] { Reset(1); });
}

bool CCpmTableDlg::OnInitDialog() {
  m_typeText = "CPM_TONE";
  SetWindowText(m_caption);
  auto* index = Item<QComboBox>(kIndexCombo);
  index->clear();
  // The items run from 0 without gaps, so the combo's position is itself the table index passed to
  // the driver.
  for (int i = 0; i < CPM_TONE_TABLE_SIZE; ++i) index->addItem(QString::number(i));
  auto* name = Item<QComboBox>(kNameCombo);
  name->clear();
  for (const SignalName& s : kSignalNameList) name->addItem(s.text);
  for (unsigned id : kFreqCombos) {
    auto* combo = Item<QComboBox>(id);
    combo->clear();
    for (const char* hz : kFrequencies) combo->addItem(hz);
  }
  m_index = 0;
  // Comes after all combos are filled, because its UpdateData(false) selects entries by position.
  ReadRecord();
  TypeFromName();
  CRegisterForm::OnInitDialog();
  return true;
}

void CCpmTableDlg::ReadRecord() {
  m_record = {};  // a failed read shows a zeroed record
  KLGetCpmTone(rows_.CurrentChannel(), uint8_t(m_index), &m_record);
  ShowRecord(&m_record);
  const uint16_t hz[3] = {m_record.freq1, m_record.freq2, m_record.freq3};
  // Sets the text alone; the numbers in freqs_ follow when UpdateData(true) parses it.
  for (int i = 0; i < 3; ++i) m_freqText[i] = QString::number(hz[i]);
  // A code that is not in the list leaves -1. OnOK then skips the name, so the record goes back
  // with the code it came with.
  m_nameIndex = -1;
  for (int i = 0; i < kSignalNames; ++i)
    if (kSignalNameList[i].code == m_record.signalName) m_nameIndex = i;
  m_typeText = m_record.signalType == SIT_TONE ? "SIT_TONE" : "CPM_TONE";
  UpdateData(false);
}

void CCpmTableDlg::TypeFromName() { m_typeText = IsSitName(m_nameIndex) ? "SIT_TONE" : "CPM_TONE"; }

void CCpmTableDlg::DoDataExchange(CDataExchange* dx) {
  DDX_CBIndex(dx, kIndexCombo, m_index);
  DDX_CBIndex(dx, kNameCombo, m_nameIndex);
  DDX_Text(dx, kTypeEdit, m_typeText);
  ExchangeFields(dx);
  // freqs_ is filled here on the way in, which is why OnOK may use it only after UpdateData(true)
  // succeeded.
  for (int i = 0; i < 3; ++i) DDX_Frequency(dx, kFreqCombos[i], m_freqText[i], freqs_[i]);
}

void CCpmTableDlg::OnOK() {
  if (!UpdateData(true)) return;
  // The record read is the starting point: its threshold and anything the
  // controls do not show go back unchanged.
  REG_CPMTONE r = m_record;
  r.toneIndex = uint16_t(m_index);
  if (m_nameIndex >= 0 && m_nameIndex < kSignalNames) r.signalName = kSignalNameList[m_nameIndex].code;
  // The type comes from the read-only field, which follows either the record read or the name
  // chosen since.
  r.signalType = m_typeText == "CPM_TONE" ? CPM_TONE : SIT_TONE;
  TakeRecord(&r);
  r.freq1 = freqs_[0];
  r.freq2 = freqs_[1];
  r.freq3 = freqs_[2];
  KLSetCpmTone(rows_.CurrentChannel(), &r);
  // The next Apply starts from the record just sent, without another read.
  m_record = r;
}

void CCpmTableDlg::Reset(int32_t builtIn) {
  KLResetCpmTone(rows_.CurrentChannel(), builtIn);
  // Reading back shows what the detector holds after the reset, and drops edits that were not
  // applied.
  ReadRecord();
}

CToneParamsDlg::CToneParamsDlg(StationTones& tones, QWidget* parent)
    : CRegisterForm(148, "Tone Parameters", kToneParamFields, parent), tones_(tones) {}

void CToneParamsDlg::CreateControls(QDialog& w) {
  auto* layout = new QVBoxLayout(&w);
  auto* top = new QFormLayout;
  auto* tone = Control(kToneCombo, new QComboBox(&w));
  QObject::connect(tone, &QComboBox::activated, tone, [this](int i) {
    m_toneSel = i;
    ShowTone();
  });
  top->addRow("Tone", tone);
  layout->addLayout(top);
  AddFields(w, layout);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(Button(w, kInitializeButton, "Initialize Tones"));
  buttons->addStretch(1);
  auto* ok = Button(w, IDOK, "Ok");
  ok->setDefault(true);
  buttons->addWidget(ok);
  buttons->addWidget(Button(w, IDCANCEL, "&Cancel"));
  layout->addLayout(buttons);
  OnButton(kInitializeButton, [this] {
    tones_.DefineDefaultStationTones();
    // Refilling moves the combo to its first name; ShowTone puts the selection back to m_toneSel.
    FillToneList();
    ShowTone();
  });
}

void CToneParamsDlg::FillToneList() {
  auto* tone = Item<QComboBox>(kToneCombo);
  tone->clear();
  for (const char* name : kStationToneNames) tone->addItem(name);
}

void CToneParamsDlg::ShowTone() {
  const int id = m_toneSel + kFirstStationTone;
  // A selection of -1 gives an identifier below the first tone, so no lookup is made. Without a
  // stored tone the number fields keep their values, and only the exchange below runs.
  const ZRQL_TONE_PARAMS* stored = id >= kFirstStationTone ? tones_.StationTone(id) : nullptr;
  if (stored) ShowRecord(stored);
  UpdateData(false);
}

bool CToneParamsDlg::OnInitDialog() {
  FillToneList();
  ShowTone();
  return true;
}

void CToneParamsDlg::DoDataExchange(CDataExchange* dx) {
  DDX_CBIndex(dx, kToneCombo, m_toneSel);
  ExchangeFields(dx);
}

void CToneParamsDlg::OnOK() {
  // With no tone selected nothing is defined and the dialog stays open.
  if (!UpdateData(true) || m_toneSel < 0) return;
  // Starting from zeros loses nothing: the eight values passed below are the eight in
  // kToneParamFields, and TakeRecord fills them all.
  ZRQL_TONE_PARAMS t{};
  TakeRecord(&t);
  tones_.DefineStationTone(m_toneSel + kFirstStationTone, t.cadence1On, t.cadence1Off, t.cadence2On, t.cadence2Off,
                           t.frequency1, t.frequency2, t.volume, t.cycles);
  EndDialog(IDOK);
}
