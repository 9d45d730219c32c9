#include "tone_page.h"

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

#include "analyzer/tone_records.h"
#include "applets/page_lists.h"
#include "win32/msgbox.h"

namespace kl::applet::pci {
namespace {

enum : unsigned {
  IDC_INDEX = 1099,
  IDC_SIGNAL = 1130,
  IDC_TYPE = 1101,
  IDC_TONE_ID = 1132,
  IDC_CYCLES = 1040,
  IDC_DIGIT = 1148,
  IDC_EVENT_MASK = 1095,
  IDC_DEFAULTS = 1107,
  // Labels of the layouts.
  IDC_INDEX_LABEL = 1200,
  IDC_TYPE_LABEL = 1201,
  IDC_DIGIT_LABEL = 1202,
};
constexpr unsigned kFrequencyIds[3] = {1085, 1096, 1097};
// Rows "On Min", "On Max", "Off Min", "Off Max" of elements 1, 2, 3: words 7..18.
constexpr unsigned kCadenceIds[3][4] = {{1118, 1121, 1006, 1126}, {1119, 1122, 1124, 1127}, {1120, 1123, 1125, 1128}};
constexpr unsigned kEventIds[6] = {1146, 1143, 1144, 1145, 1141, 1142};
constexpr const char* kEventLabels[6] = {"Event", "Ringback", "Busy", "Fax", "Loop Off", "Digit"};
constexpr int kUserToneIndex = 15;
constexpr int kToneCount = 18;

// The signal type of a signal-name list entry: -1 for "none", SIT_TONE for
// the four special-information tones, CPM_TONE for all others.
int signalTypeOf(int code) {
  if (code == 0) return -1;
  const kl::tone::SignalNameInfo* info = kl::tone::findSignalName(code);
  return info ? info->signalType : CPM_TONE;
}

const char* typeText(int type) {
  return type < 0 ? "CPM NONE" : type == SIT_TONE ? "SIT TONE" : "CPM TONE";
}

}  // namespace

CZRPCITonePage::CZRPCITonePage(CBoardParameters& store) : CPciPage(142, "Tone", store) {}

void CZRPCITonePage::CreateControls(QDialog& window) {
  auto* layout = new QVBoxLayout(&window);
  auto* form = new QFormLayout;
  form->addRow(Control(IDC_INDEX_LABEL, new QLabel("CPM Tone Index", &window)),
               Control(IDC_INDEX, new QComboBox(&window)));
  form->addRow("CPM Tone Name", Control(IDC_SIGNAL, new QComboBox(&window)));
  auto* typeRow = new QHBoxLayout;
  auto* type = Control(IDC_TYPE, new QLineEdit(&window));
  type->setReadOnly(true);
  typeRow->addWidget(type);
  typeRow->addWidget(Control(IDC_TONE_ID, new QLineEdit(&window)));
  form->addRow(Control(IDC_TYPE_LABEL, new QLabel("CPM Tone Type", &window)), typeRow);
  form->addRow("Cycles", Control(IDC_CYCLES, new QLineEdit(&window)));
  for (int i = 0; i < 3; ++i)
    form->addRow(QString("Frequency (Hz) %1").arg(i + 1), Control(kFrequencyIds[i], new QLineEdit(&window)));
  layout->addLayout(form);
  auto* grid = new QGridLayout;
  const char* rows[4] = {"On Min", "On Max", "Off Min", "Off Max"};
  for (int r = 0; r < 4; ++r) {
    grid->addWidget(new QLabel(rows[r], &window), r, 0);
    for (int e = 0; e < 3; ++e) grid->addWidget(Control(kCadenceIds[e][r], new QLineEdit(&window)), r, e + 1);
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
  layout->addWidget(Control(IDC_DEFAULTS, new QPushButton("&Defaults", &window)));
  layout->addWidget(Control(IDC_APPLY_ALL, new QCheckBox("Apply to all devices", &window)));
}

void CZRPCITonePage::DoDataExchange(CDataExchange* dx) {
  const bool user = index_ >= kUserToneIndex;
  if (user) {
    DDX_Text(dx, IDC_TONE_ID, toneId_);
    DDV_MinMaxInt(dx, toneId_, 0, 99);
  }
  DDX_Text(dx, IDC_CYCLES, words_[0]);
  for (int i = 0; i < 3; ++i) {
    DDX_Text(dx, kFrequencyIds[i], words_[1 + i]);
    DDV_MinMaxUInt(dx, words_[1 + i], 0, 3000);
  }
  for (int e = 0; e < 3; ++e)
    for (int r = 0; r < 4; ++r) DDX_Text(dx, kCadenceIds[e][r], words_[4 + 4 * e + r]);
  if (user) {
    DDX_Radio(dx, kEventIds[0], eventType_);
    DDX_Check(dx, IDC_EVENT_MASK, eventMask_);
  }
}

bool CZRPCITonePage::OnInitDialog() {
  store_.load(PAGE_TONE);
  auto* index = Item<QComboBox>(IDC_INDEX);
  for (int i = 0; i < kToneCount; ++i) index->addItem(QString::number(i));
  fillCombo(Item<QComboBox>(IDC_SIGNAL), kPciSignalNames);
  auto* digits = Item<QComboBox>(IDC_DIGIT);
  for (const char* d = kUserToneDigits; *d; ++d) digits->addItem(QString(QChar(*d)), int(*d));
  CPropertyPage::OnInitDialog();
  index->setCurrentIndex(0);
  ShowIndex(0);
  ModifiedOnEveryChange();
  WireApplyToAll([](CBoardParameters& s) { return s.save(PAGE_TONE); });
  // Edits not applied to the index shown are dropped when it changes.
  QObject::connect(index, &QComboBox::activated, index, [this](int chosen) { ShowIndex(chosen); });
  auto* signal = Item<QComboBox>(IDC_SIGNAL);
  QObject::connect(signal, &QComboBox::activated, signal, [this] { SignalChanged(); });
  for (unsigned id : kEventIds) OnButton(id, [this] { EventTypeChanged(); });
  OnButton(IDC_DEFAULTS, [this] {
    store_.setDefaults(PAGE_TONE);
    ShowIndex(index_);
    CheckDlgButton(IDC_APPLY_ALL, 0);
    SetModified(true);
  });
  return true;
}

void CZRPCITonePage::ShowIndex(int index) {
  index_ = index;
  const bool user = index >= kUserToneIndex;
  const uint16_t* words = user ? store_.userTones.tone[index - kUserToneIndex].word
                               : reinterpret_cast<const uint16_t*>(&store_.cpmTones.tones[index]);
  for (int i = 0; i < 16; ++i) words_[i] = words[3 + i];
  SetDlgItemText(IDC_INDEX_LABEL, user ? "User Tone Index" : "CPM Tone Index");
  SetDlgItemText(IDC_TYPE_LABEL, user ? "Tone ID" : "CPM Tone Type");
  ShowDlgItem(IDC_TYPE, !user);
  ShowDlgItem(IDC_TONE_ID, user);
  EnableDlgItem(IDC_SIGNAL, !user);
  for (unsigned id : kEventIds) EnableDlgItem(id, user);
  EnableDlgItem(IDC_EVENT_MASK, user);
  selectComboValue(Item<QComboBox>(IDC_SIGNAL), words[1]);
  if (user) {
    const UserToneRecord& t = store_.userTones.tone[index - kUserToneIndex];
    toneId_ = t.word[1];
    eventType_ = t.eventType;
    eventMask_ = t.eventMask == 1 ? 1 : 0;
    auto* digits = Item<QComboBox>(IDC_DIGIT);
    const int digit = digits->findData(int(t.digit));
    digits->setCurrentIndex(digit >= 0 ? digit : 0);
  }
  UpdateData(false);
  SignalChanged();
  EventTypeChanged();
}

void CZRPCITonePage::SignalChanged() {
  SetDlgItemText(IDC_TYPE, typeText(signalTypeOf(comboValue(Item<QComboBox>(IDC_SIGNAL)))));
}

void CZRPCITonePage::EventTypeChanged() {
  const bool digit = index_ >= kUserToneIndex && IsDlgButtonChecked(kEventIds[kEventDigit]);
  EnableDlgItem(IDC_DIGIT, digit);
  EnableDlgItem(IDC_DIGIT_LABEL, digit);
}

bool CZRPCITonePage::StoreShown() {
  if (!UpdateData(true)) return false;
  if (index_ < kUserToneIndex) {
    auto* signal = Item<QComboBox>(IDC_SIGNAL);
    if (signal->currentIndex() < 0) {
      MessageBoxA(nullptr, "Unable to get tone type form combo box", "CPatternPage::updateDataStructure()",
                  MB_OK | MB_ICONERROR);
      return false;
    }
    auto* words = reinterpret_cast<uint16_t*>(&store_.cpmTones.tones[index_]);
    const int code = comboValue(signal);
    words[1] = uint16_t(code);
    words[2] = uint16_t(signalTypeOf(code));  // "none" is stored as 0xFFFF
    for (int i = 0; i < 16; ++i) words[3 + i] = words_[i];
    return true;
  }
  UserToneRecord& t = store_.userTones.tone[index_ - kUserToneIndex];
  t.word[1] = uint16_t(toneId_);
  for (int i = 0; i < 16; ++i) t.word[3 + i] = words_[i];
  t.digit = uint16_t(Item<QComboBox>(IDC_DIGIT)->currentData().toInt());
  t.eventType = uint16_t(eventType_ < 0 ? 0 : eventType_);
  t.eventMask = eventMask_ ? 1 : 0;
  return true;
}

bool CZRPCITonePage::OnApply() {
  if (!StoreShown()) return false;
  return Applied(store_.save(PAGE_TONE));
}

}  // namespace kl::applet::pci
