#include "user_tone_page.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "applets/service_registry.h"

namespace kl::applet::isa {
namespace {

enum : unsigned {
  IDC_INDEX = 1099,
  IDC_TONE_ID = 1101,
  IDC_CYCLES = 1040,
  IDC_DIGIT = 1148,
  IDC_DIGIT_LABEL = 1150,
  IDC_EVENT_MASK = 1095,
  IDC_TONE_DEFAULTS = 1098,
};
constexpr unsigned kFrequencyIds[3] = {1085, 1096, 1097};
// Element rows "OnMin", "OnMax", "OffMin", "OffMax" of elements 1, 2, 3: words 7..18.
constexpr unsigned kCadenceIds[3][4] = {{1082, 1089, 1083, 1084}, {1087, 1088, 1090, 1086}, {1091, 1092, 1093, 1094}};
constexpr unsigned kEventIds[6] = {1146, 1143, 1144, 1145, 1141, 1142};
constexpr const char* kEventLabels[6] = {"Event", "Ringback", "Busy", "Fax", "Loop Off", "Digit"};

}  // namespace

CUsrTonePatternPage::CUsrTonePatternPage(CDSPPropertySheet& sheet)
    : CIsaPage(141, "User Tone", "CUsrTonePatternPage", sheet) {}

void CUsrTonePatternPage::CreateControls(QDialog& window) {
  auto* layout = new QVBoxLayout(&window);
  auto* form = new QFormLayout;
  form->addRow("Index", Control(IDC_INDEX, new QComboBox(&window)));
  form->addRow("ToneID", Control(IDC_TONE_ID, new QLineEdit(&window)));
  form->addRow("Cycles", Control(IDC_CYCLES, new QLineEdit(&window)));
  for (int i = 0; i < 3; ++i)
    form->addRow(QString("Frequency (Hz) %1").arg(i + 1), Control(kFrequencyIds[i], new QLineEdit(&window)));
  layout->addLayout(form);
  auto* grid = new QGridLayout;
  const char* rows[4] = {"OnMin", "OnMax", "OffMin", "OffMax"};
  for (int r = 0; r < 4; ++r) {
    grid->addWidget(new QLabel(rows[r], &window), r + 1, 0);
    for (int e = 0; e < 3; ++e) grid->addWidget(Control(kCadenceIds[e][r], new QLineEdit(&window)), r + 1, e + 1);
  }
  layout->addLayout(grid);
  auto* events = new QGroupBox("Event Types ", &window);
  auto* eventRow = new QHBoxLayout(events);
  auto* group = new QButtonGroup(events);
  for (int i = 0; i < 6; ++i) {
    auto* radio = Control(kEventIds[i], new QRadioButton(kEventLabels[i], events));
    group->addButton(radio);
    eventRow->addWidget(radio);
  }
  layout->addWidget(events);
  auto* digitRow = new QHBoxLayout;
  digitRow->addWidget(Control(IDC_DIGIT_LABEL, new QLabel("Digit", &window)));
  digitRow->addWidget(Control(IDC_DIGIT, new QComboBox(&window)));
  layout->addLayout(digitRow);
  layout->addWidget(Control(IDC_EVENT_MASK, new QCheckBox("Event Mask", &window)));
  layout->addWidget(Control(IDC_TONE_DEFAULTS, new QPushButton("Use &Defaults", &window)));
}

void CUsrTonePatternPage::DoDataExchange(CDataExchange* dx) {
  DDX_Text(dx, IDC_TONE_ID, toneId_);
  DDV_MinMaxInt(dx, toneId_, 0, 199);
  DDX_Text(dx, IDC_CYCLES, words_[0]);
  for (int i = 0; i < 3; ++i) DDX_Text(dx, kFrequencyIds[i], words_[1 + i]);
  for (int e = 0; e < 3; ++e)
    for (int r = 0; r < 4; ++r) DDX_Text(dx, kCadenceIds[e][r], words_[4 + 4 * e + r]);
  DDX_Radio(dx, kEventIds[0], eventType_);
  DDX_Check(dx, IDC_EVENT_MASK, eventMask_);
}

bool CUsrTonePatternPage::OnInitDialog() {
  auto* digits = Item<QComboBox>(IDC_DIGIT);
  for (const char* d = kUserToneDigits; *d; ++d) digits->addItem(QString(QChar(*d)), int(*d));
  auto* index = Item<QComboBox>(IDC_INDEX);
  for (int r = 0; r < int(kUserToneRecords); ++r) index->addItem(QString::number(kFirstUserToneIndex + r));
  if (readParameter(kServiceName, kUserToneValue, &tones_, sizeof tones_) != 1) {
    for (size_t r = 0; r < kUserToneRecords; ++r) tones_.tone[r] = userToneDefault(int(r));
    WriteTones();
  }
  CPropertyPage::OnInitDialog();
  index->setCurrentIndex(0);
  ShowRecord(0);
  QObject::connect(index, &QComboBox::activated, index, [this](int chosen) {
    const int shown = record_;
    if (!StoreRecord()) {
      Item<QComboBox>(IDC_INDEX)->setCurrentIndex(shown);
      return;
    }
    ShowRecord(chosen);
  });
  for (unsigned id : kEventIds) OnButton(id, [this] { EventTypeChanged(); });
  OnButton(IDC_TONE_DEFAULTS, [this] { UseDefaults(); });
  ModifiedOnEveryChange();
  return true;
}

void CUsrTonePatternPage::ShowRecord(int record) {
  record_ = record;
  const UserToneRecord& t = tones_.tone[record];
  toneId_ = t.word[1];
  for (int i = 0; i < 16; ++i) words_[i] = t.word[3 + i];
  eventType_ = t.eventType;
  eventMask_ = t.eventMask == 1 ? 1 : 0;
  auto* digits = Item<QComboBox>(IDC_DIGIT);
  const int digit = digits->findData(int(t.digit));
  digits->setCurrentIndex(digit >= 0 ? digit : 0);
  UpdateData(false);
  EventTypeChanged();
}

void CUsrTonePatternPage::EventTypeChanged() {
  const bool digit = IsDlgButtonChecked(kEventIds[kEventDigit]);
  EnableDlgItem(IDC_DIGIT, digit);
  EnableDlgItem(IDC_DIGIT_LABEL, digit);
}

bool CUsrTonePatternPage::StoreRecord() {
  if (!UpdateData(true)) return false;
  UserToneRecord& t = tones_.tone[record_];
  t.word[0] = uint16_t(kFirstUserToneIndex + record_);
  t.word[1] = uint16_t(toneId_);
  t.word[2] = kUserToneSignalType;
  for (int i = 0; i < 16; ++i) t.word[3 + i] = words_[i];
  // Word 19 (the detection threshold) is kept as stored.
  t.digit = uint16_t(Item<QComboBox>(IDC_DIGIT)->currentData().toInt());
  t.eventType = uint16_t(eventType_ < 0 ? 0 : eventType_);
  t.eventMask = eventMask_ ? 1 : 0;
  return true;
}

bool CUsrTonePatternPage::WriteTones() {
  return writeBinaryParameter(kServiceName, kUserToneValue, &tones_, sizeof tones_) == 1;
}

bool CUsrTonePatternPage::OnApply() {
  if (!StoreRecord()) return false;
  return Applied(WriteTones());
}

void CUsrTonePatternPage::UseDefaults() {
  tones_.tone[record_] = userToneDefault(record_);
  ShowRecord(record_);
  if (!WriteTones()) ErrorBox(kSaveFailedText, "OnDefaults");
}

}  // namespace kl::applet::isa
