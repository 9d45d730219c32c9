/*
 * Lays out the controls of a tone record and carries its values between controls, page fields and
 * the stored record. To show a user tone, showUserTone fills the fields and the digit combo, then
 * the exchange functions load the controls. Saving runs the other way: the exchange functions read
 * the controls first, then storeUserTone builds the record. The digit bypasses the exchange
 * functions, and its combo must be filled by fillUserToneDigits before either step.
 */
#include "applets/tone_record_controls.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>

#include "ui/wnd.h"

namespace kl::applet {
namespace {

// The position is the stored event number, so the order has to match ids.event and the meaning of
// eventType.
constexpr const char* kEventLabels[6] = {"Event", "Ringback", "Busy", "Fax", "Loop Off", "Digit"};

}  // namespace

void addToneWordRows(QWidget& window, QFormLayout& form, const ToneRecordControlIds& ids) {
  form.addRow("Cycles", Control(ids.cycles, new QLineEdit(&window)));
  for (int i = 0; i < 3; ++i)
    form.addRow(QString("Frequency (Hz) %1").arg(i + 1), Control(ids.frequency[i], new QLineEdit(&window)));
}

void addCadenceGrid(QWidget& window, QBoxLayout& layout, const ToneRecordControlIds& ids) {
  auto* grid = new QGridLayout;
  for (int r = 0; r < 4; ++r) {
    grid->addWidget(new QLabel(ids.cadenceRows[r], &window), r, 0);
    // Column 0 holds the row labels, so cadence e goes into column e + 1.
    for (int e = 0; e < 3; ++e) grid->addWidget(Control(ids.cadence[e][r], new QLineEdit(&window)), r, e + 1);
  }
  layout.addLayout(grid);
}

void addUserToneEventControls(QWidget& window, QBoxLayout& layout, const ToneRecordControlIds& ids) {
  auto* events = new QGroupBox("Event Types ", &window);
  auto* eventRow = new QHBoxLayout(events);
  auto* group = new QButtonGroup(events);
  for (int i = 0; i < 6; ++i) {
    auto* radio = Control(ids.event[i], new QRadioButton(kEventLabels[i], events));
    group->addButton(radio);
    eventRow->addWidget(radio);
  }
  layout.addWidget(events);
  auto* digitRow = new QHBoxLayout;
  digitRow->addWidget(Control(ids.digitLabel, new QLabel("Digit", &window)));
  // The combo starts empty.
  digitRow->addWidget(Control(ids.digit, new QComboBox(&window)));
  layout.addLayout(digitRow);
  layout.addWidget(Control(ids.eventMask, new QCheckBox("Event Mask", &window)));
}

void fillUserToneDigits(QComboBox* digits) {
  // The character code is the item data that showUserTone searches for. Existing entries are not
  // cleared, so a second call would double them.
  for (const char* d = kUserToneDigits; *d; ++d) digits->addItem(QString(QChar(*d)), int(*d));
}

void exchangeToneWords(CDataExchange* dx, const ToneRecordControlIds& ids, ToneWords& words, unsigned maxFrequency) {
  DDX_Text(dx, ids.cycles, words.word[0]);
  for (int i = 0; i < 3; ++i) {
    DDX_Text(dx, ids.frequency[i], words.word[1 + i]);
    // A maxFrequency of 0 turns the range check off.
    if (maxFrequency > 0) DDV_MinMaxUInt(dx, words.word[1 + i], 0, maxFrequency);
  }
  for (int e = 0; e < 3; ++e)
    for (int r = 0; r < 4; ++r) DDX_Text(dx, ids.cadence[e][r], words.word[4 + 4 * e + r]);
}

void exchangeUserToneEvent(CDataExchange* dx, const ToneRecordControlIds& ids, UserToneFields& fields) {
  // Passing the first id addresses the whole group; the value is the chosen button's position, or
  // -1 for none.
  DDX_Radio(dx, ids.event[0], fields.eventType);
  DDX_Check(dx, ids.eventMask, fields.eventMask);
}

void showUserTone(const UserToneRecord& tone, UserToneFields& fields, QComboBox* digits) {
  fields.toneId = tone.word[1];
  // The 16 tone words follow three leading record words, so cycles sit in word 3 and the last
  // cadence value in word 18.
  for (int i = 0; i < 16; ++i) fields.words.word[i] = tone.word[3 + i];
  fields.eventType = tone.eventType;
  fields.eventMask = tone.eventMask == 1 ? 1 : 0;
  const int digit = digits->findData(int(tone.digit));
  // A digit not in the combo shows as the first entry, and saving then stores that entry.
  digits->setCurrentIndex(digit >= 0 ? digit : 0);
}

// Words 0 and 2 are not written, so tone must already hold its index and signal type, as
// userToneDefault sets them.
void storeUserTone(const UserToneFields& fields, const QComboBox* digits, UserToneRecord& tone) {
  tone.word[1] = uint16_t(fields.toneId);
  for (int i = 0; i < 16; ++i) tone.word[3 + i] = fields.words.word[i];
  tone.digit = uint16_t(digits->currentData().toInt());
  // Having no event selected is stored as 0, since -1 would become 65535 in the unsigned word.
  tone.eventType = uint16_t(fields.eventType < 0 ? 0 : fields.eventType);
  tone.eventMask = fields.eventMask ? 1 : 0;
}

}  // namespace kl::applet
