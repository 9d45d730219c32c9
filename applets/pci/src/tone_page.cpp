/*
 * Edits 18 tone records through one set of controls. Indexes 0 to 14 are CPM tones and 15 to 17
 * are user tones, kept in two separate arrays of the store. ShowIndex copies the chosen record
 * into shown_ and the controls, and StoreShown copies them back. DoDataExchange and the other
 * methods go by index_ to tell the two kinds apart, so index_ must be set before any exchange.
 * Apply stores the record on screen and then saves the tone group.
 */
#include "tone_page.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "applets/page_lists.h"
#include "kldsp/kldsp_tone_records.h"
#include "win32/msgbox.h"

namespace kl::applet::pci {
namespace {

enum : unsigned {
  IDC_INDEX = 1099,
  IDC_SIGNAL = 1130,
  IDC_TYPE = 1101,
  IDC_TONE_ID = 1132,
  IDC_DEFAULTS = 1107,
  // Labels of the layouts.
  IDC_INDEX_LABEL = 1200,
  IDC_TYPE_LABEL = 1201,
};
// One cycles id, three frequency ids and three groups of four cadence ids make 16, as many as the
// tone words copied by ShowIndex. Within a group the ids follow the order of cadenceRows. The
// event ids are indexed by constants such as kEventDigit, so their order matters.
constexpr ToneRecordControlIds kIds = {
    .cycles = 1040,
    .frequency = {1085, 1096, 1097},
    .cadence = {{1118, 1121, 1006, 1126}, {1119, 1122, 1124, 1127}, {1120, 1123, 1125, 1128}},
    .cadenceRows = {"On Min", "On Max", "Off Min", "Off Max"},
    .event = {1146, 1143, 1144, 1145, 1141, 1142},
    .digit = 1148,
    .digitLabel = 1202,
    .eventMask = 1095,
};
constexpr unsigned kMaxFrequency = 3000;
// The first user tone: index 16, for example, is userTones.tone[1].
constexpr int kUserToneIndex = 15;
constexpr int kToneCount = 18;

// The signal type of a signal-name list entry: -1 for "none", SIT_TONE for
// the four special-information tones, CPM_TONE for all others.
int signalTypeOf(int code) {
  if (code == 0) return -1;
  const kl::tone::SignalNameInfo* info = kl::tone::findSignalName(code);
  // A code missing from the name table counts as a CPM tone.
  return info ? info->signalType : CPM_TONE;
}

// Any negative type reads as none, so -1 must be tested before SIT_TONE.
const char* typeText(int type) { return type < 0 ? "CPM NONE" : type == SIT_TONE ? "SIT TONE" : "CPM TONE"; }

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
  addToneWordRows(window, *form, kIds);
  layout->addLayout(form);
  addCadenceGrid(window, *layout, kIds);
  addUserToneEventControls(window, *layout, kIds);
  layout->addWidget(Control(IDC_DEFAULTS, new QPushButton("&Defaults", &window)));
  layout->addWidget(Control(IDC_APPLY_ALL, new QCheckBox("Apply to all devices", &window)));
}

void CZRPCITonePage::DoDataExchange(CDataExchange* dx) {
  const bool user = index_ >= kUserToneIndex;
  // The tone ID and event controls count for user tones only. For a CPM tone they are hidden or
  // disabled, and text left in them must not fail validation.
  if (user) {
    DDX_Text(dx, IDC_TONE_ID, shown_.toneId);
    DDV_MinMaxInt(dx, shown_.toneId, 0, 99);
  }
  exchangeToneWords(dx, kIds, shown_.words, kMaxFrequency);
  if (user) exchangeUserToneEvent(dx, kIds, shown_);
}

bool CZRPCITonePage::OnInitDialog() {
  store_.load(PAGE_TONE);
  auto* index = Item<QComboBox>(IDC_INDEX);
  for (int i = 0; i < kToneCount; ++i) index->addItem(QString::number(i));
  // The lists must be filled before ShowIndex, which selects entries in them.
  fillCombo(Item<QComboBox>(IDC_SIGNAL), kPciSignalNames);
  fillUserToneDigits(Item<QComboBox>(kIds.digit));
  CPropertyPage::OnInitDialog();
  index->setCurrentIndex(0);
  // setCurrentIndex does not raise activated, so the first record has to be shown by a direct
  // call.
  ShowIndex(0);
  ModifiedOnEveryChange();
  WireApplyToAll([](CBoardParameters& s) { return s.save(PAGE_TONE); });
  // Choosing another index only shows its record and changes nothing: it
  // neither marks the page modified nor unchecks "Apply to all devices".
  // Edits not applied to the index shown are dropped when it changes.
  QObject::disconnect(index, &QComboBox::activated, index, nullptr);
  QObject::connect(index, &QComboBox::activated, index, [this](int chosen) { ShowIndex(chosen); });
  auto* signal = Item<QComboBox>(IDC_SIGNAL);
  QObject::connect(signal, &QComboBox::activated, signal, [this] { SignalChanged(); });
  for (unsigned id : kIds.event) OnButton(id, [this] { EventTypeChanged(); });
  OnButton(IDC_DEFAULTS, [this] {
    store_.setDefaults(PAGE_TONE);
    // Copies the record on screen from the store again. Otherwise shown_ would keep the old values
    // and the next Apply would write them over the defaults.
    ShowIndex(index_);
    CheckDlgButton(IDC_APPLY_ALL, 0);
    SetModified(true);
  });
  return true;
}

void CZRPCITonePage::ShowIndex(int index) {
  index_ = index;
  const bool user = index >= kUserToneIndex;
  // Both kinds are read as a row of 16-bit words. Word 1 is the signal code, word 2 the signal
  // type, and words 3 to 18 are the 16 tone words edited here, so word[0] of shown_ comes from
  // words[3].
  const uint16_t* words = user ? store_.userTones.tone[index - kUserToneIndex].word
                               : reinterpret_cast<const uint16_t*>(&store_.cpmTones.tones[index]);
  for (int i = 0; i < 16; ++i) shown_.words.word[i] = words[3 + i];
  SetDlgItemText(IDC_INDEX_LABEL, user ? "User Tone Index" : "CPM Tone Index");
  SetDlgItemText(IDC_TYPE_LABEL, user ? "Tone ID" : "CPM Tone Type");
  ShowDlgItem(IDC_TYPE, !user);
  ShowDlgItem(IDC_TONE_ID, user);
  EnableDlgItem(IDC_SIGNAL, !user);
  // The event controls are usable for user tones only, while the signal name is fixed for them and
  // open for CPM tones.
  for (unsigned id : kIds.event) EnableDlgItem(id, user);
  EnableDlgItem(kIds.eventMask, user);
  selectComboValue(Item<QComboBox>(IDC_SIGNAL), words[1]);
  // Must come before UpdateData(false), which shows what this puts into shown_.
  if (user) showUserTone(store_.userTones.tone[index - kUserToneIndex], shown_, Item<QComboBox>(kIds.digit));
  UpdateData(false);
  // These two read the controls, so they run after the controls show the new record.
  SignalChanged();
  EventTypeChanged();
}

void CZRPCITonePage::SignalChanged() {
  // The type is derived from the chosen name and is read-only: code 0 gives "CPM NONE".
  SetDlgItemText(IDC_TYPE, typeText(signalTypeOf(comboValue(Item<QComboBox>(IDC_SIGNAL)))));
}

void CZRPCITonePage::EventTypeChanged() {
  // The digit list is open only when a user tone has its digit event selected. The index test
  // comes first because a CPM tone may still have that button checked from an earlier record.
  const bool digit = index_ >= kUserToneIndex && IsDlgButtonChecked(kIds.event[kEventDigit]);
  EnableDlgItem(kIds.digit, digit);
  EnableDlgItem(kIds.digitLabel, digit);
}

bool CZRPCITonePage::StoreShown() {
  // On invalid input the store keeps the old record.
  if (!UpdateData(true)) return false;
  if (index_ < kUserToneIndex) {
    auto* signal = Item<QComboBox>(IDC_SIGNAL);
    // With no entry selected there is no code to store, so the record is left alone rather than
    // given a made-up one.
    if (signal->currentIndex() < 0) {
      MessageBoxA(nullptr, "Unable to get tone type form combo box", "CPatternPage::updateDataStructure()",
                  MB_OK | MB_ICONERROR);
      return false;
    }
    auto* words = reinterpret_cast<uint16_t*>(&store_.cpmTones.tones[index_]);
    const int code = comboValue(signal);
    words[1] = uint16_t(code);
    words[2] = uint16_t(signalTypeOf(code));  // "none" is stored as 0xFFFF
    // The reverse of the copy in ShowIndex, with the same offset of 3; the two must stay in step.
    // Word 0 is not touched.
    for (int i = 0; i < 16; ++i) words[3 + i] = shown_.words.word[i];
    return true;
  }
  // The digit is passed as the combo box because it is not part of the exchange into shown_.
  storeUserTone(shown_, Item<QComboBox>(kIds.digit), store_.userTones.tone[index_ - kUserToneIndex]);
  return true;
}

bool CZRPCITonePage::OnApply() {
  // The save writes from the store, so the record on screen has to be put there first.
  if (!StoreShown()) return false;
  return Applied(store_.save(PAGE_TONE));
}

}  // namespace kl::applet::pci
