/*
 * Lets the user edit the call recording limits, the steps of a user tone recording and the user
 * tone's record, all held in the settings book. OnInitDialog copies the book into v_,
 * DoDataExchange moves v_ to and from the controls, and OnOK copies a validated v_ back. Until
 * OnOK the book stays as it was, so leaving the dialog another way changes nothing here. OnOK also
 * writes the call limits to the profile; the steps and the tone record go to the book only.
 */
#include "advanced_dialog.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include <cstdint>
#include <cstring>

#include "applets/parameter_images.h"
#include "page_controls.h"
#include "settings_book.h"

CAdvancedDlg::CAdvancedDlg(SettingsBook& book, QWidget* parent) : CDialog(150, parent), book_(book) {}

void CAdvancedDlg::CreateControls(QDialog& w) {
  w.setWindowTitle("Advanced");
  auto* layout = new QVBoxLayout(&w);
  // Two columns, so that the dialog fits a 1024 x 768 screen: the limits and
  // the steps on the left, the user tone's record on the right.
  auto* columns = new QHBoxLayout;
  auto* left = new QVBoxLayout;
  auto* right = new QVBoxLayout;
  columns->addLayout(left);
  columns->addLayout(right);
  layout->addLayout(columns);

  auto* limits = new QGroupBox("Longest Recording (Secs)", &w);
  auto* grid = new QGridLayout(limits);
  const struct {
    const char* label;
    unsigned edit, spin;
  } times[] = {{"Dial:", IDC_MAX_DIAL, 1089},
               {"Ringback:", IDC_MAX_RINGBACK, 1090},
               {"Busy:", IDC_MAX_BUSY, 1091},
               {"Hangup:", IDC_MAX_HANGUP, 1092},
               {"Hook Switch Time:", IDC_MAX_HOOK, 1094}};
  int r = 0;
  for (const auto& t : times) AddSpinEdit(w, grid, r++, t.label, t.edit, t.spin, 1, 99);
  // r is 5 after the loop, so the button lands in the row below the five limits.
  grid->addWidget(Control(IDC_DEFAULTS, new QPushButton("Default", &w)), r, 1);
  left->addWidget(limits);

  auto* steps = new QGroupBox("User Tone Recording Steps", &w);
  auto* stepGrid = new QGridLayout(steps);
  const struct {
    const char* text;
    unsigned id;
  } boxes[] = {{"Offhook", IDC_STEP_OFFHOOK},
               {"Dial", IDC_STEP_DIAL},
               {"Delay", IDC_STEP_DELAY},
               {"Recording", IDC_STEP_RECORDING}};
  int c = 0;
  for (const auto& b : boxes) stepGrid->addWidget(Control(b.id, new QCheckBox(b.text, &w)), 0, c++);
  stepGrid->addWidget(new QLabel("Phone Number:", &w), 1, 0);
  auto* phone = Control(IDC_PHONE, new QLineEdit(&w));
  // For display only: OnInitDialog fills it from the setup's phone1, and neither DoDataExchange
  // nor OnOK reads it back.
  phone->setReadOnly(true);
  stepGrid->addWidget(phone, 1, 1, 1, 3);
  stepGrid->addWidget(new QLabel("Delay (ms):", &w), 2, 0);
  stepGrid->addWidget(Control(IDC_DELAY_MS, new QLineEdit(&w)), 2, 1);
  stepGrid->addWidget(new QLabel("Recording (ms):", &w), 2, 2);
  stepGrid->addWidget(Control(IDC_RECORD_MS, new QLineEdit(&w)), 2, 3);
  left->addWidget(steps);
  left->addStretch(1);

  auto* record = new QGroupBox("User Tone Record", &w);
  auto* recordGrid = new QGridLayout(record);
  recordGrid->addWidget(Control(IDC_EVENT_MASK, new QCheckBox("Event Mask", &w)), 0, 0);
  auto* events = new QButtonGroup(&w);
  // DDX_Radio is given only IDC_EVENT, the first button, and works with a position in the group,
  // so the order here decides the stored event number.
  const struct {
    const char* text;
    unsigned id;
  } radios[] = {{"Event", IDC_EVENT},   {"Ringback", IDC_EVENT_RINGBACK}, {"Busy", IDC_EVENT_BUSY},
                {"Fax", IDC_EVENT_FAX}, {"Loop Off", IDC_EVENT_LOOP_OFF}, {"Digit", IDC_EVENT_DIGIT}};
  c = 0;
  for (const auto& radio : radios) {
    auto* button = Control(radio.id, new QRadioButton(radio.text, &w));
    events->addButton(button);
    // Three buttons to a row, below the Event Mask in row 0: Fax, with c = 3, goes to row 2,
    // column 0. The digit and the ids then take rows 3 and 4.
    recordGrid->addWidget(button, 1 + c / 3, c % 3);
    // clicked comes from the user's clicks and not from a button checked by code, which is why
    // OnInitDialog calls EnableDigit itself.
    QObject::connect(button, &QRadioButton::clicked, &w, [this] { EnableDigit(); });
    ++c;
  }
  recordGrid->addWidget(Control(IDC_DIGIT_LABEL, new QLabel("Digit:", &w)), 3, 0);
  auto* digit = Control(IDC_DIGIT, new QComboBox(&w));
  // The items follow the order of kUserToneDigits, so a combo index is also an offset into that
  // string; OnInitDialog and OnOK convert by it.
  for (const char* d = kl::applet::kUserToneDigits; *d; ++d) digit->addItem(QString(QChar(*d)));
  recordGrid->addWidget(digit, 3, 1);
  auto* ids = new QGridLayout;
  AddSpinEdit(w, ids, 0, "Tone ID:", IDC_TONE_ID, 1158, 1, 99);
  ids->addWidget(new QLabel("Cycles:", &w), 1, 0);
  ids->addWidget(Control(IDC_CYCLES, new QLineEdit(&w)), 1, 1);
  // The range 15 to 17 is repeated in DoDataExchange, as are those of the other spin edits; change
  // both together.
  AddSpinEdit(w, ids, 2, "Index:", IDC_INDEX, 1154, 15, 17);
  recordGrid->addLayout(ids, 4, 0, 1, 3);
  right->addWidget(record);
  right->addStretch(1);
  AddButtonRow(w, layout, true);

  // Changes only the texts of the five limits. The book takes them on OK, and the steps and the
  // tone record keep what the user entered.
  OnButton(IDC_DEFAULTS, [this] {
    const std::pair<unsigned, int> defaults[] = {
        {IDC_MAX_DIAL, 3}, {IDC_MAX_RINGBACK, 20}, {IDC_MAX_BUSY, 10}, {IDC_MAX_HANGUP, 5}, {IDC_MAX_HOOK, 1}};
    for (const auto& [id, value] : defaults) SetDlgItemInt(id, value);
  });
}

bool CAdvancedDlg::OnInitDialog() {
  const CallSettings& c = book_.settings.call;
  const UserToneSteps& s = book_.userSteps;
  const UserToneOptions& u = book_.userTone;
  const char* digits = kl::applet::kUserToneDigits;
  // strchr also matches the terminating null, so a digit of 0 would give the string's length, one
  // past the last item. The test of u.digit below turns that into index 0, as for a digit not in
  // the string.
  const char* at = std::strchr(digits, u.digit);
  v_ = Values{.maxDial = c.maxDial,
              .maxRingback = c.maxRingback,
              .maxBusy = c.maxBusy,
              .maxHangup = c.maxHangup,
              .maxHook = c.maxHook,
              .stepOffhook = s.offhook,
              .stepDial = s.dial,
              .stepDelay = s.delay,
              .stepRecording = s.recording,
              .delayMs = s.delayMs,
              .recordMs = s.recordMs,
              .eventMask = u.eventMask,
              .event = u.event,
              .digit = at && u.digit ? int(at - digits) : 0,
              .toneId = u.id,
              .cycles = u.cycles,
              .index = u.index};
  SetDlgItemText(IDC_PHONE, book_.settings.setup.phone1);
  const bool shown = CDialog::OnInitDialog();
  // Must follow the base call, since it looks at the checked radio button and not at v_.event.
  EnableDigit();
  return shown;
}

void CAdvancedDlg::DoDataExchange(CDataExchange* dx) {
  // The references bind straight to the members of v_, so one loop can transfer and check all the
  // numbers.
  const struct {
    unsigned id;
    int& value;
    int low, high;
  } numbers[] = {{IDC_MAX_DIAL, v_.maxDial, 1, 99},          {IDC_MAX_RINGBACK, v_.maxRingback, 1, 99},
                 {IDC_MAX_BUSY, v_.maxBusy, 1, 99},          {IDC_MAX_HANGUP, v_.maxHangup, 1, 99},
                 {IDC_MAX_HOOK, v_.maxHook, 1, 99},          {IDC_DELAY_MS, v_.delayMs, 0, INT32_MAX},
                 {IDC_RECORD_MS, v_.recordMs, 0, INT32_MAX}, {IDC_TONE_ID, v_.toneId, 1, 99},
                 {IDC_CYCLES, v_.cycles, 1, kMaxCycles},     {IDC_INDEX, v_.index, 15, 17}};
  for (const auto& n : numbers) {
    DDX_Text(dx, n.id, n.value);
    // Checks the value just transferred, so it has to stay directly behind its own DDX_Text. Both
    // limits are allowed: 99 passes for a recording time, 100 does not.
    DDV_MinMaxInt(dx, n.value, n.low, n.high);
  }
  DDX_Check(dx, IDC_STEP_OFFHOOK, v_.stepOffhook);
  DDX_Check(dx, IDC_STEP_DIAL, v_.stepDial);
  DDX_Check(dx, IDC_STEP_DELAY, v_.stepDelay);
  DDX_Check(dx, IDC_STEP_RECORDING, v_.stepRecording);
  DDX_Check(dx, IDC_EVENT_MASK, v_.eventMask);
  DDX_Radio(dx, IDC_EVENT, v_.event);
  DDX_CBIndex(dx, IDC_DIGIT, v_.digit);
}

// The digit matters only for the Digit event. Disabling the combo does not clear it, and OnOK
// stores its digit whichever event is chosen.
void CAdvancedDlg::EnableDigit() {
  const bool digit = IsDlgButtonChecked(IDC_EVENT_DIGIT);
  EnableDlgItem(IDC_DIGIT, digit);
  EnableDlgItem(IDC_DIGIT_LABEL, digit);
}

void CAdvancedDlg::OnOK() {
  // A failed exchange returns before the first write, so the dialog stays open and neither the
  // book nor the profile is half updated.
  if (!UpdateData(true)) return;
  CallSettings& c = book_.settings.call;
  c.maxDial = v_.maxDial;
  c.maxRingback = v_.maxRingback;
  c.maxBusy = v_.maxBusy;
  c.maxHangup = v_.maxHangup;
  c.maxHook = v_.maxHook;
  // In milliseconds, unlike the five limits above, which are entered in seconds. The same number
  // goes into recordMs below, and it is recordMs that fills the edit next time.
  c.maxUser = v_.recordMs;
  book_.userSteps = UserToneSteps{.offhook = v_.stepOffhook,
                                  .dial = v_.stepDial,
                                  .delay = v_.stepDelay,
                                  .recording = v_.stepRecording,
                                  .delayMs = v_.delayMs,
                                  .recordMs = v_.recordMs};
  UserToneOptions& u = book_.userTone;
  u.eventMask = v_.eventMask;
  // A negative index means no button is checked; it is stored as 0, the first event.
  u.event = v_.event < 0 ? 0 : v_.event;
  // An index outside 0 to 15, such as -1 for no selection, falls back to the first digit. The
  // string must hold at least 16 characters for this bound.
  u.digit = kl::applet::kUserToneDigits[v_.digit >= 0 && v_.digit < 16 ? v_.digit : 0];
  u.id = v_.toneId;
  u.cycles = v_.cycles;
  u.index = v_.index;
  const ProfileStore& store = book_.profile;
  store.WriteInt("Call", "MaxDial", c.maxDial);
  store.WriteInt("Call", "MaxRingback", c.maxRingback);
  store.WriteInt("Call", "MaxBusy", c.maxBusy);
  store.WriteInt("Call", "MaxHangup", c.maxHangup);
  store.WriteInt("Call", "MaxUser", c.maxUser);
  store.WriteInt("Call", "MaxHook", c.maxHook);
  EndDialog(IDOK);
}
