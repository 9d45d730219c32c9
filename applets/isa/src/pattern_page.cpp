/*
 * Edits the table of call progress tones one record at a time. ShowRecord copies a record into
 * shown_ and the controls, and StoreRecord checks the controls and copies them back into the
 * shared pattern image. The index spin calls the two around a move, so edits to several records
 * gather in memory until Apply stores the last shown record and writes the whole table.
 */
#include "pattern_page.h"

#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "applets/page_lists.h"
#include "ui/spin_button.h"

namespace kl::applet::isa {
namespace {

enum : unsigned {
  IDC_INDEX = 1026,
  IDC_INDEX_SPIN = 1027,
  IDC_SIGNAL = 1028,
  IDC_FREQ1 = 1029,
  IDC_TOLERANCE_HI = 1038,
  IDC_TOLERANCE_LO = 1039,
  IDC_CYCLES = 1040,
  IDC_THRESHOLD = 1041,
};
constexpr unsigned kFrequencyIds[3] = {1029, 1030, 1031};
// Hi and Lo ids alternate, so pair 1 is 1032 and 1033, pair 2 is 1034 and 1035.
constexpr unsigned kHiIds[3] = {1032, 1034, 1036};
constexpr unsigned kLoIds[3] = {1033, 1035, 1037};

// The frequency list; a record holding a frequency in Hz (written by the
// tone analysis library) gets an entry of its own so that it is kept.
void fillFrequencies(QComboBox* combo, int32_t value) {
  // The list is rebuilt for each record, because an Hz entry added for the previous one must not
  // remain.
  combo->clear();
  for (const auto& code : kl::tone::kFrequencyCodes) combo->addItem(code.label, code.code);
  if (value > kl::tone::kLastFrequencyCode) combo->addItem(QString("%1 Hz").arg(value), value);
  selectComboValue(combo, value);
}

}  // namespace

CPatternPage::CPatternPage(IsaParameters& parameters) : CIsaPage(132, "Pattern", "CPatternPage", parameters) {}

void CPatternPage::CreateControls(QDialog& window) {
  auto* layout = new QVBoxLayout(&window);
  auto* form = new QFormLayout;
  auto* row = new QHBoxLayout;
  auto* index = Control(IDC_INDEX, new QLineEdit(&window));
  auto* spin = Control(IDC_INDEX_SPIN, new CSpinButtonCtrl(&window));
  spin->SetBuddy(index);
  spin->SetRange(0, CPM_TONE_TABLE_SIZE - 1);
  spin->SetWrap(true);
  row->addWidget(index);
  row->addWidget(spin);
  form->addRow("Index", row);
  form->addRow("Tone Type", Control(IDC_SIGNAL, new QComboBox(&window)));
  for (int i = 0; i < 3; ++i)
    form->addRow(QString("Frequencies %1").arg(i + 1), Control(kFrequencyIds[i], new QComboBox(&window)));
  layout->addLayout(form);
  auto* cadences = new QGridLayout;
  for (int i = 0; i < 3; ++i) {
    cadences->addWidget(new QLabel(QString("Hi %1").arg(i + 1), &window), 0, i);
    cadences->addWidget(Control(kHiIds[i], new QLineEdit(&window)), 1, i);
    cadences->addWidget(new QLabel(QString("Lo %1").arg(i + 1), &window), 2, i);
    cadences->addWidget(Control(kLoIds[i], new QLineEdit(&window)), 3, i);
  }
  layout->addLayout(cadences);
  auto* rest = new QFormLayout;
  rest->addRow("Tolerance Hi %", Control(IDC_TOLERANCE_HI, new QLineEdit(&window)));
  rest->addRow("Tolerance Lo %", Control(IDC_TOLERANCE_LO, new QLineEdit(&window)));
  rest->addRow("Cycles", Control(IDC_CYCLES, new QLineEdit(&window)));
  auto* threshold = Control(IDC_THRESHOLD, new QLineEdit(&window));
  // The threshold is shown but cannot be edited; it still passes through shown_, so storing a
  // record keeps its value.
  threshold->setEnabled(false);
  rest->addRow("Threshold", threshold);
  layout->addLayout(rest);
  layout->addWidget(Control(IDC_USE_DEFAULTS, new QPushButton("Use Defaults", &window)));
}

// The tone type and frequency lists are left out: ShowRecord selects their entries and StoreRecord
// reads them. Reading also overwrites index_ with the text of the index field, which StoreRecord
// has to allow for.
void CPatternPage::DoDataExchange(CDataExchange* dx) {
  DDX_Text(dx, IDC_INDEX, index_);
  DDV_MinMaxInt(dx, index_, 0, CPM_TONE_TABLE_SIZE - 1);
  int32_t* hi[3] = {&shown_.cadence1Hi, &shown_.cadence2Hi, &shown_.cadence3Hi};
  int32_t* lo[3] = {&shown_.cadence1Lo, &shown_.cadence2Lo, &shown_.cadence3Lo};
  for (int i = 0; i < 3; ++i) {
    DDX_Text(dx, kHiIds[i], *hi[i]);
    DDX_Text(dx, kLoIds[i], *lo[i]);
  }
  DDX_Text(dx, IDC_TOLERANCE_HI, shown_.toleranceHi);
  DDV_MinMaxInt(dx, shown_.toleranceHi, 0, 100);
  DDX_Text(dx, IDC_TOLERANCE_LO, shown_.toleranceLo);
  DDV_MinMaxInt(dx, shown_.toleranceLo, 0, 100);
  DDX_Text(dx, IDC_CYCLES, shown_.cycles);
  DDX_Text(dx, IDC_THRESHOLD, shown_.threshold);
}

bool CPatternPage::OnInitDialog() {
  // The tone types are the same for all records and are filled once, before ShowRecord selects
  // among them.
  fillCombo(Item<QComboBox>(IDC_SIGNAL), kIsaSignalNames);
  CPropertyPage::OnInitDialog();
  ShowRecord(0);
  CSpinButtonCtrl* spin = CSpinButtonCtrl::Find(GetSafeHwnd(), IDC_INDEX_SPIN);
  // StoreRecord runs before the spin moves, and its result decides whether it may, so a record
  // with bad input stays on display.
  spin->OnDeltaPos([this](int, int) { return StoreRecord(); });
  spin->OnPosChanged([this](int pos) { ShowRecord(pos); });
  OnButton(IDC_USE_DEFAULTS, [this] { UseDefaults(); });
  ModifiedOnEveryChange();
  return true;
}

void CPatternPage::ShowRecord(int index) {
  // Set before UpdateData(false), which writes index_ into the index field along with the rest of
  // the record.
  index_ = index;
  shown_ = parameters_.patterns.tones[index];
  selectComboValue(Item<QComboBox>(IDC_SIGNAL), shown_.signalName);
  const int32_t freq[3] = {shown_.freq1, shown_.freq2, shown_.freq3};
  for (int i = 0; i < 3; ++i) fillFrequencies(Item<QComboBox>(kFrequencyIds[i]), freq[i]);
  UpdateData(false);
}

bool CPatternPage::StoreRecord() {
  // Remembers which record is on display, since UpdateData(true) may replace index_ with a typed
  // number. If record 3 is shown and 7 has been typed, the values still go to record 3, and index_
  // returns to 3 at the end.
  const int index = index_;
  if (!UpdateData(true)) {
    index_ = index;
    ErrorBox(kUpdateFailedText, "updateDataStructure");
    return false;
  }
  auto* signal = Item<QComboBox>(IDC_SIGNAL);
  if (signal->currentIndex() < 0) {
    ErrorBox("Unable to get tone type form combo box", "updateDataStructure");
    return false;
  }
  // The image is touched after both checks have passed, so a refused record leaves the stored one
  // as it was.
  TONE_PARAMS& t = parameters_.patterns.tones[index];
  t.signalName = comboValue(signal);
  t.toneIndex = index;
  t.cadence1Hi = shown_.cadence1Hi;
  t.cadence1Lo = shown_.cadence1Lo;
  t.cadence2Hi = shown_.cadence2Hi;
  t.cadence2Lo = shown_.cadence2Lo;
  t.cadence3Hi = shown_.cadence3Hi;
  t.cadence3Lo = shown_.cadence3Lo;
  t.cycles = shown_.cycles;
  t.threshold = shown_.threshold;
  t.toleranceHi = shown_.toleranceHi;
  t.toleranceLo = shown_.toleranceLo;
  // Taken from the lists and not from shown_, whose frequencies are those of the record as it was
  // loaded.
  t.freq1 = comboValue(Item<QComboBox>(kFrequencyIds[0]));
  t.freq2 = comboValue(Item<QComboBox>(kFrequencyIds[1]));
  t.freq3 = comboValue(Item<QComboBox>(kFrequencyIds[2]));
  index_ = index;
  return true;
}

bool CPatternPage::OnApply() {
  // Other edited records were stored when the spin left them, so the shown one is all that is
  // missing from the table.
  if (!StoreRecord()) return false;
  return Applied(parameters_.writePatterns() == 1);
}

void CPatternPage::UseDefaults() {
  // Resets the whole table, not just the shown record. It is redisplayed from the new image, and
  // storage is unchanged until Apply.
  parameters_.patterns = patternDefaults();
  ShowRecord(index_);
  SetModified(true);
}

}  // namespace kl::applet::isa
