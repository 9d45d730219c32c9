/*
 * Shows and edits one call-progress tone record at a time in the current channel's detector.
 * ReadRecord fetches the record for the chosen index and spreads it over the number fields, the
 * name, the type and the frequency texts. Apply gathers the controls into a copy of that record
 * and sends it, leaving the dialog open. m_record links the two steps: it keeps what the controls
 * cannot show, so a record must have been read before Apply.
 */
#include "cpm_table_dialog.h"

#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include <cstddef>

#include "channel_rows.h"
#include "dialog_buttons.h"
#include "ui/ui_services.h"

namespace {

constexpr unsigned kIndexCombo = 1121;
constexpr unsigned kNameCombo = 1014;
constexpr unsigned kNameLabel = 1161;
constexpr unsigned kTypeEdit = 1130;
constexpr unsigned kFreqCombos[3] = {1020, 1037, 1083};
constexpr unsigned kResetZeroButton = 1162;
constexpr unsigned kResetDefaultButton = 1192;

constexpr const char* kCadence1 = "Cadence 1 (ms)";
constexpr const char* kCadence2 = "Cadence 2 (ms)";
constexpr const char* kCadence3 = "Cadence 3 (ms)";
using R = REG_CPMTONE;
// Each row gives a control its word in REG_CPMTONE by offset, so a renamed or moved member is
// followed at compile time. Frequencies, name and type have controls of their own and are handled
// outside this table.
const RegisterField kCpmFields[] = {
    WordField(1122, "Cycles", nullptr, offsetof(R, cycles)),
    WordField(1123, "Hi Min", nullptr, offsetof(R, cadence1HiMin), kCadence1),
    WordField(1124, "Hi Max", nullptr, offsetof(R, cadence1HiMax), kCadence1),
    WordField(1125, "Lo Min", nullptr, offsetof(R, cadence1LoMin), kCadence1),
    WordField(1126, "Lo Max", nullptr, offsetof(R, cadence1LoMax), kCadence1),
    WordField(1127, "Hi Min", nullptr, offsetof(R, cadence2HiMin), kCadence2),
    WordField(1128, "Hi Max", nullptr, offsetof(R, cadence2HiMax), kCadence2),
    WordField(1129, "Lo Min", nullptr, offsetof(R, cadence2LoMin), kCadence2),
    WordField(1054, "Lo Max", nullptr, offsetof(R, cadence2LoMax), kCadence2),
    WordField(1025, "Hi Min", nullptr, offsetof(R, cadence3HiMin), kCadence3),
    WordField(1026, "Hi Max", nullptr, offsetof(R, cadence3HiMax), kCadence3),
    WordField(1027, "Lo Min", nullptr, offsetof(R, cadence3LoMin), kCadence3),
    WordField(1094, "Lo Max", nullptr, offsetof(R, cadence3LoMax), kCadence3),
};

struct SignalName {
  const char* text;
  uint16_t code;
};
// Order matters to the combo: OnInitDialog adds the names in this order, and m_nameIndex is used
// as a position both there and here.
const SignalName kSignalNameList[] = {
    {"CPM_DIAL1", CPM_DIAL1},         {"CPM_DIAL2", CPM_DIAL2},         {"CPM_DIAL3", CPM_DIAL3},
    {"CPM_BUSY1", CPM_BUSY1},         {"CPM_RINGBACK1", CPM_RINGBACK1}, {"CPM_BUSY2", CPM_BUSY2},
    {"CPM_RINGBACK2", CPM_RINGBACK2}, {"CPM_FAX1", CPM_FAX1},           {"CPM_FAX2", CPM_FAX2},
    {"CPM_SIT1", CPM_SIT1},           {"CPM_SIT2", CPM_SIT2},           {"CPM_SIT3", CPM_SIT3},
    {"CPM_SIT4", CPM_SIT4},           {"CPM_NONE", CPM_NONE},
};
constexpr int kSignalNames = int(std::size(kSignalNameList));

const char* const kFrequencies[] = {"0", "350", "440", "480", "620", "880", "950", "1100", "1400", "1750", "2060"};

// Takes the codes from CPM_SIT1 to CPM_SIT4 as one range. The bounds are checked first because
// m_nameIndex is -1 for an unlisted code.
bool IsSitName(int index) {
  if (index < 0 || index >= kSignalNames) return false;
  const uint16_t code = kSignalNameList[index].code;
  return code >= CPM_SIT1 && code <= CPM_SIT4;
}

// A frequency combo's text: empty is 0 Hz, anything else a 16-bit number.
void DDX_Frequency(CDataExchange* dx, unsigned id, QString& text, uint16_t& hz) {
  DDX_CBString(dx, id, text);
  // When the controls are being filled, the work ends here: hz keeps its value and only the text
  // is shown.
  if (!dx->m_bSaveAndValidate) return;
  const QString t = text.trimmed();
  if (t.isEmpty()) {
    hz = 0;
    return;
  }
  bool ok = false;
  const uint value = t.toUInt(&ok);
  // The conversion must succeed and also fit the word: 65535 passes, 65536 is refused, and so is
  // any text with letters or a minus sign.
  if (!ok || value > uint(kRegisterWordMax)) {
    AfxMessageBox(QString("Please enter an integer between 0 and %1.").arg(kRegisterWordMax),
                  MB_OK | MB_ICONEXCLAMATION);
    dx->Fail();
  }
  hz = uint16_t(value);
}

}  // namespace

CCpmTableDlg::CCpmTableDlg(ChannelRows& rows, QWidget* parent)
    : CRegisterForm(134, "CPM Tone Table", kCpmFields, parent), rows_(rows) {}

void CCpmTableDlg::CreateControls(QDialog& w) {
  auto* layout = new QVBoxLayout(&w);
  auto* top = new QFormLayout;
  auto* index = Control(kIndexCombo, new QComboBox(&w));
  // Reacts to a user's choice only, since Qt does not send activated when code changes the index;
  // ReadRecord can therefore update the combo without being called again.
  QObject::connect(index, &QComboBox::activated, index, [this](int i) {
    m_index = i;
    ReadRecord();
  });
  top->addRow("CPM Index", index);
  auto* name = Control(kNameCombo, new QComboBox(&w));
  QObject::connect(name, &QComboBox::activated, name, [this](int i) {
    m_nameIndex = i;
    TypeFromName();
    // Writes this one control and leaves the others alone, so numbers typed before choosing a name
    // survive.
    SetDlgItemText(kTypeEdit, m_typeText);
  });
  top->addRow(Control(kNameLabel, new QLabel(m_nameLabel, &w)), name);
  auto* type = Control(kTypeEdit, new QLineEdit(&w));
  // The user changes the type by choosing a name; OnOK still reads it from this field through
  // m_typeText.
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
  // 0 asks the driver for the zero reset and 1, below, for the default one; both then reload the
  // record shown.
  OnButton(kResetZeroButton, [this] { Reset(0); });
  OnButton(kResetDefaultButton, [this] { Reset(1); });
}

bool CCpmTableDlg::OnInitDialog() {
  m_typeText = "CPM_TONE";
  SetWindowText(m_caption);
  auto* index = Item<QComboBox>(kIndexCombo);
  index->clear();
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
  // The combos must have their items by now, because the record is shown by selecting positions in
  // them.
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
  // A frequency outside kFrequencies, such as 425, still appears, as the combos are editable and
  // take the text itself.
  for (int i = 0; i < 3; ++i) m_freqText[i] = QString::number(hz[i]);
  // Cleared before the search so that the name of the record shown earlier cannot remain when the
  // new code is not listed.
  m_nameIndex = -1;
  for (int i = 0; i < kSignalNames; ++i)
    if (kSignalNameList[i].code == m_record.signalName) m_nameIndex = i;
  // Any value other than SIT_TONE is shown as CPM_TONE, and Apply then stores CPM_TONE.
  m_typeText = m_record.signalType == SIT_TONE ? "SIT_TONE" : "CPM_TONE";
  UpdateData(false);
}

void CCpmTableDlg::TypeFromName() { m_typeText = IsSitName(m_nameIndex) ? "SIT_TONE" : "CPM_TONE"; }

void CCpmTableDlg::DoDataExchange(CDataExchange* dx) {
  DDX_CBIndex(dx, kIndexCombo, m_index);
  DDX_CBIndex(dx, kNameCombo, m_nameIndex);
  DDX_Text(dx, kTypeEdit, m_typeText);
  ExchangeFields(dx);
  for (int i = 0; i < 3; ++i) DDX_Frequency(dx, kFreqCombos[i], m_freqText[i], freqs_[i]);
}

void CCpmTableDlg::OnOK() {
  // A field that cannot be read ends Apply before the driver is called, and m_record stays as it
  // was.
  if (!UpdateData(true)) return;
  // The record read is the starting point: its threshold and anything the
  // controls do not show go back unchanged.
  REG_CPMTONE r = m_record;
  r.toneIndex = uint16_t(m_index);
  // With an unlisted code the index is -1 and the copied signalName is kept.
  if (m_nameIndex >= 0 && m_nameIndex < kSignalNames) r.signalName = kSignalNameList[m_nameIndex].code;
  r.signalType = m_typeText == "CPM_TONE" ? CPM_TONE : SIT_TONE;
  // Fills in the words of kCpmFields; the three frequencies are not among them and are set one by
  // one below.
  TakeRecord(&r);
  r.freq1 = freqs_[0];
  r.freq2 = freqs_[1];
  r.freq3 = freqs_[2];
  KLSetCpmTone(rows_.CurrentChannel(), &r);
  // Keeps a second Apply consistent with the first: it builds on the values just sent and not on
  // those first read.
  m_record = r;
}

void CCpmTableDlg::Reset(int32_t builtIn) {
  KLResetCpmTone(rows_.CurrentChannel(), builtIn);
  ReadRecord();
}
