/*
 * Edits user tone records in a dialog page, moving them through three layers: the controls, the
 * fields in shown_, and the image tones_ that goes to the registry. UpdateData runs DoDataExchange
 * between the controls and shown_; ShowRecord and StoreRecord move shown_ from and to the entry of
 * tones_ picked by record_; WriteTones saves the whole image. OnInitDialog must fill tones_ before
 * it shows record 0. Choosing another index stores the old record in the image alone, while Apply
 * and Use Defaults write to the registry.
 */
#include "user_tone_page.h"

#include <QComboBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "applets/service_registry.h"

namespace kl::applet::isa {
namespace {

enum : unsigned {
  IDC_INDEX = 1099,
  IDC_TONE_ID = 1101,
  IDC_TONE_DEFAULTS = 1098,
};
constexpr ToneRecordControlIds kIds = {
    .cycles = 1040,
    .frequency = {1085, 1096, 1097},
    .cadence = {{1082, 1089, 1083, 1084}, {1087, 1088, 1090, 1086}, {1091, 1092, 1093, 1094}},
    .cadenceRows = {"OnMin", "OnMax", "OffMin", "OffMax"},
    .event = {1146, 1143, 1144, 1145, 1141, 1142},
    .digit = 1148,
    .digitLabel = 1150,
    .eventMask = 1095,
};

}  // namespace

CUsrTonePatternPage::CUsrTonePatternPage(IsaParameters& parameters)
    : CIsaPage(141, "User Tone", "CUsrTonePatternPage", parameters) {}

void CUsrTonePatternPage::CreateControls(QDialog& window) {
  auto* layout = new QVBoxLayout(&window);
  auto* form = new QFormLayout;
  form->addRow("Index", Control(IDC_INDEX, new QComboBox(&window)));
  form->addRow("ToneID", Control(IDC_TONE_ID, new QLineEdit(&window)));
  addToneWordRows(window, *form, kIds);
  layout->addLayout(form);
  addCadenceGrid(window, *layout, kIds);
  addUserToneEventControls(window, *layout, kIds);
  layout->addWidget(Control(IDC_TONE_DEFAULTS, new QPushButton("Use &Defaults", &window)));
}

void CUsrTonePatternPage::DoDataExchange(CDataExchange* dx) {
  DDX_Text(dx, IDC_TONE_ID, shown_.toneId);
  DDV_MinMaxInt(dx, shown_.toneId, 0, 199);
  exchangeToneWords(dx, kIds, shown_.words, 0);
  exchangeUserToneEvent(dx, kIds, shown_);
}

bool CUsrTonePatternPage::OnInitDialog() {
  fillUserToneDigits(Item<QComboBox>(kIds.digit));
  auto* index = Item<QComboBox>(IDC_INDEX);
  for (int r = 0; r < int(kUserToneRecords); ++r) index->addItem(QString::number(kFirstUserToneIndex + r));
  // When the value can't be read whole, the defaults are saved at once, so they stay in the
  // registry even if the user then cancels.
  if (readParameter(kServiceName, kUserToneValue, &tones_, sizeof tones_) != 1) {
    for (size_t r = 0; r < kUserToneRecords; ++r) tones_.tone[r] = userToneDefault(int(r));
    WriteTones();
  }
  CPropertyPage::OnInitDialog();
  index->setCurrentIndex(0);
  ShowRecord(0);
  QObject::connect(index, &QComboBox::activated, index, [this](int chosen) {
    // The combo box already shows the new choice here, but record_ still names the old record,
    // which is put back when StoreRecord refuses. setCurrentIndex does not emit activated, so this
    // handler does not run again.
    const int shown = record_;
    if (!StoreRecord()) {
      Item<QComboBox>(IDC_INDEX)->setCurrentIndex(shown);
      return;
    }
    ShowRecord(chosen);
  });
  for (unsigned id : kIds.event) OnButton(id, [this] { EventTypeChanged(); });
  OnButton(IDC_TONE_DEFAULTS, [this] { UseDefaults(); });
  ModifiedOnEveryChange();
  return true;
}

void CUsrTonePatternPage::ShowRecord(int record) {
  record_ = record;
  showUserTone(tones_.tone[record], shown_, Item<QComboBox>(kIds.digit));
  UpdateData(false);
  EventTypeChanged();
}

void CUsrTonePatternPage::EventTypeChanged() {
  const bool digit = IsDlgButtonChecked(kIds.event[kEventDigit]);
  EnableDlgItem(kIds.digit, digit);
  EnableDlgItem(kIds.digitLabel, digit);
}

bool CUsrTonePatternPage::StoreRecord() {
  if (!UpdateData(true)) return false;
  UserToneRecord& t = tones_.tone[record_];
  // Word 0 carries the tone's index as the combo box shows it, not the position in the image: with
  // the first index at 15, record 2 stores 17.
  t.word[0] = uint16_t(kFirstUserToneIndex + record_);
  t.word[2] = kUserToneSignalType;
  // Word 19 (the detection threshold) is kept as stored.
  storeUserTone(shown_, Item<QComboBox>(kIds.digit), t);
  return true;
}

bool CUsrTonePatternPage::WriteTones() {
  return writeBinaryParameter(kServiceName, kUserToneValue, &tones_, sizeof tones_) == 1;
}

bool CUsrTonePatternPage::OnApply() {
  if (!StoreRecord()) return false;
  return Applied(WriteTones());
}

// Drops the shown record's unsaved edits, but writes the whole image, so edits stored earlier from
// other records are saved with it and Cancel does not take them back.
void CUsrTonePatternPage::UseDefaults() {
  tones_.tone[record_] = userToneDefault(record_);
  ShowRecord(record_);
  if (!WriteTones()) ErrorBox(kSaveFailedText, "OnDefaults");
}

}  // namespace kl::applet::isa
