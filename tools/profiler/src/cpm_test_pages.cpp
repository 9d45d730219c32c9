/*
 * Builds the two wizard pages that edit the settings of a tone test and start it. Both work on
 * app_.settings.test: OnSetActive fills the controls from it, and Store reads them back and saves
 * to app_.profile when a page is left or finished. The pages hand over no data directly, so what
 * the first page stores is in the settings before the second posts WM_RUN_CPM_TEST. In call mode
 * the first page's Finish posts WM_RUN_CALL instead.
 */
#include "cpm_test_pages.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "page_controls.h"
#include "profiler_app.h"
#include "profiler_commands.h"
#include "settings_check.h"

namespace {}  // namespace

// ---- Channels and numbers ----

CPpCallStr::CPpCallStr(CProfilerApp& app, bool callMode)
    : CPropertyPage(1165, "CPM Tone Detection - Setup"), app_(app), callMode_(callMode) {}

// Both group boxes come from one table, so the dialling and the testing line get the same three
// rows and differ in ids and labels.
void CPpCallStr::CreateControls(QDialog& w) {
  w.setWindowTitle("CPM Tone Detection - Setup");
  auto* layout = new QVBoxLayout(&w);
  const struct {
    const char* title;
    unsigned prefix, phone;
    const char* channelLabel;
    unsigned channel, spin;
  } groups[] = {{"Phone Number to Dial from", IDC_MY_PREFIX, IDC_MY_PHONE, "Channel for dialing:", IDC_DIAL_CHANNEL,
                 IDC_DIAL_CHANNEL_SPIN},
                {"Phone Number for Testing", IDC_TEST_PREFIX, IDC_TEST_PHONE, "Channel for testing:", IDC_TEST_CHANNEL,
                 IDC_TEST_CHANNEL_SPIN}};
  for (const auto& g : groups) {
    auto* box = new QGroupBox(g.title, &w);
    auto* grid = new QGridLayout(box);
    AddEdit(w, grid, 0, "Prefix:", g.prefix);
    AddEdit(w, grid, 1, "Number:", g.phone);
    // The range 1 to 1 is a placeholder until OnInitDialog puts in the board's channel count.
    AddSpinEdit(w, grid, 2, g.channelLabel, g.channel, g.spin, 1, 1);
    layout->addWidget(box);
  }
  layout->addWidget(Control(IDC_VERIFY, new QPushButton("Verify Settings", &w)));
  auto* results = Control(IDC_VERIFY_LIST, new QListWidget(&w));
  results->setMinimumHeight(90);
  // The list takes no room on the page until Verify first shows it.
  results->hide();
  layout->addWidget(results);
  OnButton(IDC_VERIFY, [this] { Verify(); });
}

// The channel count is read when the page opens, not when it is constructed, and replaces the
// ranges set in CreateControls.
bool CPpCallStr::OnInitDialog() {
  const int channels = app_.ChannelCount();
  SetChannelRange(GetSafeHwnd(), IDC_DIAL_CHANNEL_SPIN, channels);
  SetChannelRange(GetSafeHwnd(), IDC_TEST_CHANNEL_SPIN, channels);
  return CPropertyPage::OnInitDialog();
}

void CPpCallStr::DoDataExchange(CDataExchange* dx) {
  TestSettings& t = app_.settings.test;
  DDX_Text(dx, IDC_MY_PREFIX, t.myPrefix);
  DDX_Text(dx, IDC_MY_PHONE, t.myPhone);
  DDX_Text(dx, IDC_DIAL_CHANNEL, t.channel);
  DDX_Text(dx, IDC_TEST_PREFIX, t.prefix1);
  DDX_Text(dx, IDC_TEST_PHONE, t.phone1);
  DDX_Text(dx, IDC_TEST_CHANNEL, t.cpm1Chan);
}

// Sets the wizard buttons each time the page is shown, since the other page sets different ones,
// then repairs stored channels before UpdateData shows them.
bool CPpCallStr::OnSetActive() {
  if (CPropertySheet* sheet = GetParentSheet()) {
    if (callMode_)
      sheet->SetFinishText("Call");
    else
      sheet->SetWizardButtons(PSWIZB_NEXT);
  }
  TestSettings& t = app_.settings.test;
  const int channels = app_.ChannelCount();
  // With no channels there is no valid number to fall back on, so the stored ones stay as they
  // are.
  if (channels > 0) {
    if (t.channel < 1 || t.channel > channels) t.channel = 1;
    // The testing line defaults to channel 2 to differ from the dialling default of 1. On a
    // 4-channel board a stored 7 becomes 2; on a 1-channel board it becomes 1, the same as the
    // dialling line.
    if (t.cpm1Chan < 1 || t.cpm1Chan > channels) t.cpm1Chan = channels > 1 ? 2 : channels;
  }
  UpdateData(false);
  return true;
}

// Reads the controls into settings.test, copies the six values to settings.setup and saves. If
// UpdateData refuses the input, nothing is copied or saved and the caller gets false.
bool CPpCallStr::Store() {
  if (!UpdateData(true)) return false;
  ProfilerSettings& s = app_.settings;
  // The copy has to come before SaveTestSetup, so that setup and test agree when the settings are
  // written.
  s.setup.myPrefix = s.test.myPrefix;
  s.setup.myPhone = s.test.myPhone;
  s.setup.channel = s.test.channel;
  s.setup.prefix1 = s.test.prefix1;
  s.setup.phone1 = s.test.phone1;
  s.setup.cpm1Chan = s.test.cpm1Chan;
  s.SaveTestSetup(app_.profile);
  return true;
}

bool CPpCallStr::OnKillActive() { return Store(); }

// The call is posted after a successful Store, so it runs with the values on the page. Outside
// call mode, finishing here just stores.
bool CPpCallStr::OnWizardFinish() {
  if (!Store()) return false;
  if (callMode_) app_.PostRunMessage(WM_RUN_CALL);
  return true;
}

// Checks what is typed now, without storing it. A fault on the dialling line is an error, while
// one on the testing line is a warning.
void CPpCallStr::Verify() {
  auto* list = Item<QListWidget>(IDC_VERIFY_LIST);
  list->clear();
  list->show();
  const int channels = app_.ChannelCount();
  // Text that is not a number reads as 0.
  const int dialing = GetDlgItemText(IDC_DIAL_CHANNEL).toInt();
  const int testing = GetDlgItemText(IDC_TEST_CHANNEL).toInt();
  SettingsCheck check(GetSafeHwnd(), channels);
  // The line is tried only if its number is in range, so LineWorks gets a channel that the board
  // has.
  if (!check.InRange(dialing))
    check.Error(QString::asprintf("Error: Channel number '%d' to dial from is out of bound.", dialing));
  else if (!check.LineWorks(dialing, "Test Channel To Dial From..."))
    check.Error(QString::asprintf("Error: Channel number '%d' to dial from is not properly connected.", dialing));
  if (!check.InRange(testing))
    check.Warning(QString::asprintf("Warning: Channel number '%d' for testing is out of bound.", testing));
  else if (!check.LineWorks(testing, "Test Channel for Testing..."))
    check.Warning(QString::asprintf("Warning: Channel number '%d' for testing is not properly connected.", testing));
  // Compared apart from the checks above, so equal channels are reported even when both are out of
  // range.
  if (dialing == testing) check.Warning("Warning: Channel To Dial From = Channel for Testing.");
  for (const CheckLine& line : check.Finish("CPM Test Settings")) list->addItem(line.text);
}

// ---- Tones, counts and times ----

CPpTone::CPpTone(CProfilerApp& app) : CPropertyPage(107, "CPM Tone Detection Options"), app_(app) {}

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
  // The spin ids are plain numbers because the enum does not name them; a new control must keep
  // clear of them as well as of the enum's ids.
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
    // A grid of its own lets the events field use the same AddSpinEdit helper while filling a
    // single cell, column 2, of the outer grid.
    auto* tonesBox = new QGridLayout;
    AddSpinEdit(w, tonesBox, 0, "Events:", row.tones, row.tonesSpin, 1, 99);
    grid->addLayout(tonesBox, r++, 2);
  }
  // After the four rows r is 4, so both buttons land in the row below them, each under the column
  // it resets.
  grid->addWidget(Control(IDC_DEFAULT_TIMES, new QPushButton("Use Default", &w)), r, 1);
  grid->addWidget(Control(IDC_DEFAULT_TONES, new QPushButton("Use Default", &w)), r, 2);
  layout->addWidget(limits);
  layout->addWidget(Control(IDC_AUTO, new QCheckBox("Run Auto Mode", &w)));

  // The default buttons change the controls alone; the settings follow when Store runs.
  OnButton(IDC_DEFAULT_HANGUP, [this] { SetDlgItemInt(IDC_YES_HANGUP, 3); });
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

void CPpTone::DoDataExchange(CDataExchange* dx) {
  TestSettings& t = app_.settings.test;
  DDX_Check(dx, IDC_TEST_DIAL, t.dial);
  DDX_Check(dx, IDC_TEST_RINGBACK, t.ringback);
  DDX_Check(dx, IDC_TEST_BUSY, t.busy);
  DDX_Check(dx, IDC_TEST_HANGUP, t.hangup);
  // The table holds references, so the exchange below reads and writes the settings fields
  // themselves.
  const struct {
    unsigned id;
    int& value;
  } numbers[] = {{IDC_YES_HANGUP, t.yesHangup},           {IDC_MAX_DIAL, t.maxDial},
                 {IDC_MAX_RINGBACK, t.maxRingback},       {IDC_MAX_BUSY, t.maxBusy},
                 {IDC_MAX_HANGUP, t.maxHangup},           {IDC_DIAL_TONES, t.maxDialTone},
                 {IDC_RINGBACK_TONES, t.maxRingbackTone}, {IDC_BUSY_TONES, t.maxBusyTone},
                 {IDC_HANGUP_TONES, t.maxHangupTone}};
  for (const auto& n : numbers) {
    DDX_Text(dx, n.id, n.value);
    // The check comes right after its own field's exchange, and its bounds match the spin ranges:
    // 0 or 100 typed by hand is refused.
    DDV_MinMaxInt(dx, n.value, 1, 99);
  }
  DDX_Check(dx, IDC_AUTO, t.autoMode);
}

bool CPpTone::OnSetActive() {
  if (CPropertySheet* sheet = GetParentSheet()) sheet->SetWizardButtons(PSWIZB_BACK | PSWIZB_FINISH);
  UpdateData(false);
  return true;
}

// A refused value stops the save, and through OnKillActive and OnWizardFinish the failure reaches
// the sheet.
bool CPpTone::Store() {
  if (!UpdateData(true)) return false;
  app_.settings.SaveTest(app_.profile);
  return true;
}

bool CPpTone::OnKillActive() { return Store(); }

// The test is posted last, after the options are stored, so a refused value does not start a run.
bool CPpTone::OnWizardFinish() {
  if (!Store()) return false;
  app_.PostRunMessage(WM_RUN_CPM_TEST);
  return true;
}
