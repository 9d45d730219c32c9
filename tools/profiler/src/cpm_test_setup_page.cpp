/*
 * Lets the user choose the dialling and testing lines and their numbers, and try the lines before
 * the run. The values live in book_.settings.test: OnSetActive corrects and shows them, and Store
 * reads them back, mirrors them into settings.setup and saves them to book_.profile. The board is
 * asked just for its channel count, and a command is posted only in call mode, where this page's
 * Finish places the call.
 */
#include "cpm_test_setup_page.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "board_state.h"
#include "command_target.h"
#include "page_controls.h"
#include "profiler_commands.h"
#include "settings_book.h"
#include "settings_check.h"

// The page keeps references to the book, the board and the command queue, so all three must
// outlive it.
CPpCallStr::CPpCallStr(SettingsBook& book, const BoardState& board, CommandQueue& commands, bool callMode)
    : CPropertyPage(1165, "CPM Tone Detection - Setup"),
      book_(book),
      board_(board),
      commands_(commands),
      callMode_(callMode) {}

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
  // Each table row gives one group its ids; DoDataExchange must bind the same ids to settings
  // fields.
  for (const auto& g : groups) {
    auto* box = new QGroupBox(g.title, &w);
    auto* grid = new QGridLayout(box);
    AddEdit(w, grid, 0, "Prefix:", g.prefix);
    AddEdit(w, grid, 1, "Number:", g.phone);
    AddSpinEdit(w, grid, 2, g.channelLabel, g.channel, g.spin, 1, 1);
    layout->addWidget(box);
  }
  layout->addWidget(Control(IDC_VERIFY, new QPushButton("Verify Settings", &w)));
  auto* results = Control(IDC_VERIFY_LIST, new QListWidget(&w));
  results->setMinimumHeight(90);
  results->hide();
  layout->addWidget(results);
  OnButton(IDC_VERIFY, [this] { Verify(); });
}

// Puts the real channel count into both spin controls, which CreateControls made with a range of 1
// to 1.
bool CPpCallStr::OnInitDialog() {
  const int channels = board_.ChannelCount();
  SetChannelRange(GetSafeHwnd(), IDC_DIAL_CHANNEL_SPIN, channels);
  SetChannelRange(GetSafeHwnd(), IDC_TEST_CHANNEL_SPIN, channels);
  return CPropertyPage::OnInitDialog();
}

void CPpCallStr::DoDataExchange(CDataExchange* dx) {
  TestSettings& t = book_.settings.test;
  DDX_Text(dx, IDC_MY_PREFIX, t.myPrefix);
  DDX_Text(dx, IDC_MY_PHONE, t.myPhone);
  DDX_Text(dx, IDC_DIAL_CHANNEL, t.channel);
  DDX_Text(dx, IDC_TEST_PREFIX, t.prefix1);
  DDX_Text(dx, IDC_TEST_PHONE, t.phone1);
  DDX_Text(dx, IDC_TEST_CHANNEL, t.cpm1Chan);
}

// Corrects channels that the present board lacks, for example after settings were saved with a
// larger one, and does so before UpdateData fills the controls.
bool CPpCallStr::OnSetActive() {
  if (CPropertySheet* sheet = GetParentSheet()) {
    if (callMode_)
      sheet->SetFinishText("Call");
    else
      sheet->SetWizardButtons(PSWIZB_NEXT);
  }
  TestSettings& t = book_.settings.test;
  const int channels = board_.ChannelCount();
  if (channels > 0) {
    if (t.channel < 1 || t.channel > channels) t.channel = 1;
    // With 8 channels a stored 0 or 9 becomes 2, beside the dialling default of 1; with a single
    // channel both lines end up on 1.
    if (t.cpm1Chan < 1 || t.cpm1Chan > channels) t.cpm1Chan = channels > 1 ? 2 : channels;
  }
  UpdateData(false);
  return true;
}

// Runs on leaving the page and on Finish. False means the input was refused, and then neither
// settings.setup nor the profile is touched.
bool CPpCallStr::Store() {
  if (!UpdateData(true)) return false;
  ProfilerSettings& s = book_.settings;
  s.setup.myPrefix = s.test.myPrefix;
  s.setup.myPhone = s.test.myPhone;
  s.setup.channel = s.test.channel;
  s.setup.prefix1 = s.test.prefix1;
  s.setup.phone1 = s.test.phone1;
  s.setup.cpm1Chan = s.test.cpm1Chan;
  s.SaveTestSetup(book_.profile);
  return true;
}

bool CPpCallStr::OnKillActive() { return Store(); }

// Stores before posting, so WM_RUN_CALL finds the new numbers in the book.
bool CPpCallStr::OnWizardFinish() {
  if (!Store()) return false;
  if (callMode_) commands_.PostRunMessage(WM_RUN_CALL);
  return true;
}

// Reads the channel fields directly, so the user can test entries without saving them. Each run
// clears the earlier results.
void CPpCallStr::Verify() {
  auto* list = Item<QListWidget>(IDC_VERIFY_LIST);
  list->clear();
  list->show();
  const int channels = board_.ChannelCount();
  const int dialing = GetDlgItemText(IDC_DIAL_CHANNEL).toInt();
  const int testing = GetDlgItemText(IDC_TEST_CHANNEL).toInt();
  SettingsCheck check(GetSafeHwnd(), channels);
  // The range check guards the line test: a channel out of range gets one message and is not
  // tried.
  if (!check.InRange(dialing))
    check.Error(QString::asprintf("Error: Channel number '%d' to dial from is out of bound.", dialing));
  else if (!check.LineWorks(dialing, "Test Channel To Dial From..."))
    check.Error(QString::asprintf("Error: Channel number '%d' to dial from is not properly connected.", dialing));
  if (!check.InRange(testing))
    check.Warning(QString::asprintf("Warning: Channel number '%d' for testing is out of bound.", testing));
  else if (!check.LineWorks(testing, "Test Channel for Testing..."))
    check.Warning(QString::asprintf("Warning: Channel number '%d' for testing is not properly connected.", testing));
  if (dialing == testing) check.Warning("Warning: Channel To Dial From = Channel for Testing.");
  // Finish is called after every check has reported, and its lines fill the list.
  for (const CheckLine& line : check.Finish("CPM Test Settings")) list->addItem(line.text);
}
