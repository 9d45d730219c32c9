/*
 * Offers the tones to test, their time limits and event counts, and starts the test. Values travel
 * between the controls and book_.settings.test through DoDataExchange, in both directions:
 * OnSetActive loads them, and Store validates and saves them to book_.profile. Finish posts
 * WM_RUN_CPM_TEST once Store has succeeded.
 */
#include "cpm_test_tones_page.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include "command_target.h"
#include "page_controls.h"
#include "profiler_commands.h"
#include "settings_book.h"

// The book and the command queue are held by reference and must outlive the page.
CPpTone::CPpTone(SettingsBook& book, CommandQueue& commands)
    : CPropertyPage(107, "CPM Tone Detection Options"), book_(book), commands_(commands) {}

void CPpTone::CreateControls(QDialog& w) {
  w.setWindowTitle("CPM Tone Detection Options");
  auto* layout = new QVBoxLayout(&w);
  auto* tones = new QGroupBox("Tones to Test", &w);
  auto* checks = new QHBoxLayout(tones);
  const struct {
    const char* text;
    unsigned id;
  } boxes[] = {
      {"Dial", IDC_TEST_DIAL}, {"Ringback", IDC_TEST_RINGBACK}, {"Busy", IDC_TEST_BUSY}, {"Hangup", IDC_TEST_HANGUP}};
  for (const auto& b : boxes) checks->addWidget(Control(b.id, new QCheckBox(b.text, tones)));
  layout->addWidget(tones);

  auto* hangup = new QGroupBox("Hangup", &w);
  auto* hangupGrid = new QGridLayout(hangup);
  AddSpinEdit(w, hangupGrid, 0, "Busy tones before a hangup is reported:", IDC_YES_HANGUP, IDC_YES_HANGUP_SPIN, 1, 99);
  hangupGrid->addWidget(Control(IDC_DEFAULT_HANGUP, new QPushButton("Use Default", &w)), 0, 2);
  layout->addWidget(hangup);

  auto* limits = new QGroupBox("Longest Test (Secs) and Tone Events to Wait For", &w);
  auto* grid = new QGridLayout(limits);
  // Each row pairs a time limit with an event count for one tone. The numeric ids belong to spin
  // controls that the enum leaves unnamed, so they must not be reused on this page.
  const struct {
    const char* label;
    unsigned seconds, secondsSpin, tones, tonesSpin;
  } rows[] = {{"Dial:", IDC_MAX_DIAL, 1126, IDC_DIAL_TONES, 1130},
              {"Ringback:", IDC_MAX_RINGBACK, 1128, IDC_RINGBACK_TONES, 1132},
              {"Busy:", IDC_MAX_BUSY, 1127, IDC_BUSY_TONES, 1134},
              {"Hangup:", IDC_MAX_HANGUP, 1129, IDC_HANGUP_TONES, 1136}};
  int r = 0;
  for (const auto& row : rows) {
    AddSpinEdit(w, grid, r, row.label, row.seconds, row.secondsSpin, 1, 99);
    auto* tonesBox = new QGridLayout;
    AddSpinEdit(w, tonesBox, 0, "Events:", row.tones, row.tonesSpin, 1, 99);
    // The row number moves on here, after both halves of the row have used it, and ends at 4 for
    // the default buttons.
    grid->addLayout(tonesBox, r++, 2);
  }
  grid->addWidget(Control(IDC_DEFAULT_TIMES, new QPushButton("Use Default", &w)), r, 1);
  grid->addWidget(Control(IDC_DEFAULT_TONES, new QPushButton("Use Default", &w)), r, 2);
  layout->addWidget(limits);
  layout->addWidget(Control(IDC_AUTO, new QCheckBox("Run Auto Mode", &w)));

  OnButton(IDC_DEFAULT_HANGUP, [this] { SetDlgItemInt(IDC_YES_HANGUP, 3); });
  // Ringback gets 10 seconds where the others get 5. The values go to the controls and reach the
  // settings with the next Store.
  OnButton(IDC_DEFAULT_TIMES, [this] {
    SetDlgItemInt(IDC_MAX_DIAL, 5);
    SetDlgItemInt(IDC_MAX_RINGBACK, 10);
    SetDlgItemInt(IDC_MAX_BUSY, 5);
    SetDlgItemInt(IDC_MAX_HANGUP, 5);
  });
  OnButton(IDC_DEFAULT_TONES, [this] {
    for (unsigned id : {IDC_DIAL_TONES, IDC_RINGBACK_TONES, IDC_BUSY_TONES, IDC_HANGUP_TONES}) SetDlgItemInt(id, 1);
  });
}

// One routine serves loading and saving, so a new option needs its control id tied to a settings
// field here and nowhere else on the page's data path.
void CPpTone::DoDataExchange(CDataExchange* dx) {
  TestSettings& t = book_.settings.test;
  DDX_Check(dx, IDC_TEST_DIAL, t.dial);
  DDX_Check(dx, IDC_TEST_RINGBACK, t.ringback);
  DDX_Check(dx, IDC_TEST_BUSY, t.busy);
  DDX_Check(dx, IDC_TEST_HANGUP, t.hangup);
  const struct {
    unsigned id;
    int& value;
  } numbers[] = {{IDC_YES_HANGUP, t.yesHangup},           {IDC_MAX_DIAL, t.maxDial},
                 {IDC_MAX_RINGBACK, t.maxRingback},       {IDC_MAX_BUSY, t.maxBusy},
                 {IDC_MAX_HANGUP, t.maxHangup},           {IDC_DIAL_TONES, t.maxDialTone},
                 {IDC_RINGBACK_TONES, t.maxRingbackTone}, {IDC_BUSY_TONES, t.maxBusyTone},
                 {IDC_HANGUP_TONES, t.maxHangupTone}};
  // Every number shares the limits 1 to 99, the same as its spin control; a typed 0 fails the
  // check and makes Store return false.
  for (const auto& n : numbers) {
    DDX_Text(dx, n.id, n.value);
    DDV_MinMaxInt(dx, n.value, 1, 99);
  }
  DDX_Check(dx, IDC_AUTO, t.autoMode);
}

// This is the last page, so it offers Back and Finish rather than Next.
bool CPpTone::OnSetActive() {
  if (CPropertySheet* sheet = GetParentSheet()) sheet->SetWizardButtons(PSWIZB_BACK | PSWIZB_FINISH);
  UpdateData(false);
  return true;
}

// Nothing is written to the profile unless the whole page was accepted.
bool CPpTone::Store() {
  if (!UpdateData(true)) return false;
  book_.settings.SaveTest(book_.profile);
  return true;
}

bool CPpTone::OnKillActive() { return Store(); }

// The post comes after Store, so the run is started with the options as shown.
bool CPpTone::OnWizardFinish() {
  if (!Store()) return false;
  commands_.PostRunMessage(WM_RUN_CPM_TEST);
  return true;
}
