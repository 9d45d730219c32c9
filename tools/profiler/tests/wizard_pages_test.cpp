// The settings pages and dialogs through their widgets on the running
// driver: what they show, clamp and store in the user's profile, the
// Summary's verification lines with the dialogs that correct them, and the
// Advanced dialog's limits.
#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTabBar>

#include <filesystem>

#include <QToolButton>
#include "advanced_dialog.h"
#include "call_form.h"
#include "files_form.h"

#include "gui_driving.h"
#include "main_frame.h"
#include "profiler_commands.h"
#include "profiler_fixture.h"
#include "setup_form.h"
#include "summary_page.h"
#include "ui/property_sheet.h"
#include "ui/spin_button.h"

namespace profiler_testing {
namespace {

// Drives the settings sheet, the Advanced dialog and the Summary the way a user would, then
// compares what they showed with what reached memory and the stored profile. Each test puts a
// callback in ui_.script, which is handed the dialogs as they open, and then fires a command
// through Trigger. The callback works the widgets and copies what it sees into locals of the test,
// since the dialog is finished by the time Trigger returns and the expectations run. One callback
// may serve several dialogs in a row, so it tells them apart by window title or object name.
// Faulty settings are planted in profiler_->settings before the command is fired.
class WizardPages : public Profiler {
 protected:
  // The path is kept because the expected Summary messages are built from it, and the picked
  // directory and BUSYDIR.VOX are created below it.
  void BeforeStart() override { dataDir_ = UseDataDirectory("pages"); }
  // The command's toolbar button, or its menu item when the toolbar has none.
  void Trigger(unsigned id) {
    QAction* action = profiler_->m_mainFrame->Action(id, true);
    if (!action) action = profiler_->m_mainFrame->Action(id, false);
    ASSERT_NE(action, nullptr);
    // The tests change settings and the wizard mode directly, so the actions are updated before
    // the enabled check. A failed assertion here leaves only Trigger; the test goes on and fails
    // on values the script did not fill.
    profiler_->m_mainFrame->UpdateActions();
    ASSERT_TRUE(action->isEnabled()) << id;
    action->trigger();
  }
  static QString Text(QWidget& w, unsigned id) { return ControlText(Find(w, id)); }
  std::string dataDir_;
};

TEST_F(WizardPages, TheSettingsSheetShowsChannelsInRangeAndStoresWhatItShows) {
  // Opened before the sheet and read after it closes, so its reads have to see what was saved in
  // between.
  const ProfileStore store = ProfilerProfile();
  // All three channels start out of range. They come up as 1, 2 and 3 rather than as the nearest
  // limit: 12 shows as 2, not as 8.
  profiler_->settings.setup.channel = 0;
  profiler_->settings.setup.cpm1Chan = 12;
  profiler_->settings.setup.cpm2Chan = 9;
  // Starts switched on, so that the "off" read from the page and the stored 0 prove that the sheet
  // cleared it.
  profiler_->settings.call.autoMode = 1;
  std::map<std::string, QString> shown;
  int clamped = 0;
  ui_.script = [&](QDialog& d) {
    ASSERT_EQ(d.windowTitle(), "Settings");
    ASSERT_EQ(CurrentPage(d), "108");
    QWidget& setup = PageOf(d);
    // The keys are the control ids in decimal: 1049, 1070 and 1071 below are the dialing channel,
    // set 1's channel and set 2's channel, in this order.
    for (unsigned id : {SetupForm::IDC_CHANNEL, SetupForm::IDC_CPM1_CHANNEL, SetupForm::IDC_CPM2_CHANNEL})
      shown[std::to_string(id)] = Text(setup, id);
    // The spin stops at the channel count.
    Type(setup, SetupForm::IDC_CHANNEL, "8");
    // One step up from 8 must leave 8; without the limit the field would read 9.
    CSpinButtonCtrl::Find(&setup, SetupForm::IDC_CHANNEL_SPIN)->UpButton()->click();
    clamped = Text(setup, SetupForm::IDC_CHANNEL).toInt();
    // 4 differs from the planted, shown and clamped values, so finding it in the profile proves
    // that this entry was stored.
    Type(setup, SetupForm::IDC_CHANNEL, "4");
    // OK is pressed with the call options in front, so the setup page's values must be stored
    // although another page is current.
    d.findChild<QTabBar*>()->setCurrentIndex(2);
    ASSERT_EQ(CurrentPage(d), "134");
    shown["auto"] = Find(PageOf(d), CallForm::IDC_AUTO)->property("checked").toBool() ? "on" : "off";
    Click(d, IDOK);
  };
  Trigger(ID_SETTINGS_AUTOMATIC);
  // A key the script never filled reads as an empty string here, so a script that stopped early
  // fails the comparison.
  EXPECT_EQ(shown["1049"], "1");
  EXPECT_EQ(shown["1070"], "2");
  EXPECT_EQ(shown["1071"], "3");
  EXPECT_EQ(clamped, 8);
  // Not opened by the automatic wizard: not run automatically.
  EXPECT_EQ(shown["auto"], "off");
  EXPECT_EQ(store.GetInt("Setup", "Channel", -1), 4);
  // Nobody typed 2 or 3: the numbers put in place of 12 and 9 are stored just because they were
  // shown.
  EXPECT_EQ(store.GetInt("Setup", "CPM1Chan", -1), 2);
  EXPECT_EQ(store.GetInt("Setup", "CPM2Chan", -1), 3);
  EXPECT_EQ(store.GetInt("Call", "Auto", -1), 0);
  // The page gives the test pages its dialing side.
  EXPECT_EQ(profiler_->settings.test.channel, 4);
  EXPECT_EQ(profiler_->settings.test.cpm1Chan, 2);
}

TEST_F(WizardPages, DataFilesKeepEachSetsNamesAndTakeThePickedDirectory) {
  // The answer the directory picker gives when Browse is clicked.
  ui_.chosenDirectory = dataDir_ + "/picked";
  std::filesystem::create_directories(ui_.chosenDirectory);
  QString shownAgain;
  ui_.script = [&](QDialog& d) {
    ASSERT_EQ(d.windowTitle(), "Settings");
    d.findChild<QTabBar*>()->setCurrentIndex(1);
    ASSERT_EQ(CurrentPage(d), "133");
    QWidget& files = PageOf(d);
    Click(files, FilesForm::IDC_BROWSE);
    Type(files, FilesForm::IDC_DIAL_FILE, "A1.VOX");
    // One edit field serves both sets, and the set buttons swap its content. A1.VOX must survive
    // while A2.VOX is typed for set 2 and return when set 1 is chosen again.
    Click(files, FilesForm::IDC_SET2);
    Type(files, FilesForm::IDC_DIAL_FILE, "A2.VOX");
    Click(files, FilesForm::IDC_SET1);
    shownAgain = Text(files, FilesForm::IDC_DIAL_FILE);
    Type(files, FilesForm::IDC_PROFILE, "MINE.CFG");
    Click(d, IDOK);
  };
  Trigger(ID_SETTINGS_MANUAL);
  // Comparing the whole list also proves that the picker was opened exactly once.
  EXPECT_EQ(ui_.directoryTitles, std::vector<std::string>{"Search Directory"});
  EXPECT_EQ(shownAgain, "A1.VOX");
  const ProfileStore store = ProfilerProfile();
  EXPECT_EQ(store.GetString("Files", "Directory", "").toStdString(), ui_.chosenDirectory);
  EXPECT_EQ(store.GetString("Files", "Dial1", ""), "A1.VOX");
  EXPECT_EQ(store.GetString("Files", "Dial2", ""), "A2.VOX");
  // A name left untouched is stored too, with the number of its set in it.
  EXPECT_EQ(store.GetString("Files", "Ringback2", ""), "RINGBACK2.VOX");
  EXPECT_EQ(store.GetString("Files", "Profile", ""), "MINE.CFG");
}

TEST_F(WizardPages, AdvancedLimitsAreCheckedDefaultedAndStored) {
  std::vector<std::string> refusals;
  // Both start as the opposite of what is expected, so a script that never reaches the dialog
  // fails the test.
  bool digitBefore = true, digitAfter = false;
  QString dialDefault, ringbackDefault;
  ui_.script = [&](QDialog& d) {
    if (d.windowTitle() == "Settings") {
      d.findChild<QTabBar*>()->setCurrentIndex(2);
      Click(PageOf(d), CallForm::IDC_ADVANCED);
      return;
    }
    ASSERT_EQ(d.objectName(), "150");
    digitBefore = Find(d, CAdvancedDlg::IDC_DIGIT)->isEnabled();
    Click(d, CAdvancedDlg::IDC_EVENT_DIGIT);
    digitAfter = Find(d, CAdvancedDlg::IDC_DIGIT)->isEnabled();
    auto* digit = qobject_cast<QComboBox*>(Find(d, CAdvancedDlg::IDC_DIGIT));
    // If "#" were not in the list, findText would give -1 and clear the selection, and the digit
    // check at the end would fail.
    digit->setCurrentIndex(digit->findText("#"));
    Type(d, CAdvancedDlg::IDC_MAX_DIAL, "7");
    // Must bring the typed 7 back to 3. The digit event and "#" chosen just before are still
    // expected at the end, so Defaults leaves them alone.
    Click(d, CAdvancedDlg::IDC_DEFAULTS);
    dialDefault = Text(d, CAdvancedDlg::IDC_MAX_DIAL);
    ringbackDefault = Text(d, CAdvancedDlg::IDC_MAX_RINGBACK);
    // Each value outside its range keeps the dialog open with its message.
    const struct {
      // Each bad value is one above the upper limit. The good ones for cycles and index are the
      // limits themselves; ringback takes 20, which the profile check expects.
      unsigned id;
      const char* bad;
      const char* good;
    } limits[] = {{CAdvancedDlg::IDC_MAX_RINGBACK, "100", "20"},
                  {CAdvancedDlg::IDC_CYCLES, "65536", "65535"},
                  {CAdvancedDlg::IDC_INDEX, "18", "17"}};
    for (const auto& l : limits) {
      Type(d, l.id, l.bad);
      // Emptied first, so that front() is the refusal of this row and not an earlier one.
      ui_.messages.clear();
      Click(d, IDOK);
      ASSERT_TRUE(d.isVisible()) << l.bad;
      refusals.push_back(ui_.messages.empty() ? "" : ui_.messages.front());
      // Repaired before the next row, since a value still out of range would keep drawing its own
      // message and hide the next one.
      Type(d, l.id, l.good);
    }
    Type(d, CAdvancedDlg::IDC_RECORD_MS, "7000");
    Click(d, IDOK);
  };
  Trigger(ID_SETTINGS_AUTOMATIC);
  EXPECT_FALSE(digitBefore);
  EXPECT_TRUE(digitAfter);
  EXPECT_EQ(dialDefault, "3");
  EXPECT_EQ(ringbackDefault, "20");
  EXPECT_EQ(refusals, (std::vector<std::string>{"Please enter an integer between 1 and 99.",
                                                "Please enter an integer between 1 and 65535.",
                                                "Please enter an integer between 15 and 17."}));
  // Event 5 is what choosing the digit event sets.
  EXPECT_EQ(profiler_->userTone.event, 5);
  EXPECT_EQ(profiler_->userTone.digit, '#');
  EXPECT_EQ(profiler_->userTone.cycles, 65535);
  EXPECT_EQ(profiler_->userTone.index, 17);
  EXPECT_EQ(profiler_->userSteps.recordMs, 7000);
  const ProfileStore store = ProfilerProfile();
  EXPECT_EQ(store.GetInt("Call", "MaxDial", -1), 3);
  EXPECT_EQ(store.GetInt("Call", "MaxRingback", -1), 20);
  EXPECT_EQ(store.GetInt("Call", "MaxBusy", -1), 10);
  // The recording length is stored under MaxUser, in milliseconds as typed.
  EXPECT_EQ(store.GetInt("Call", "MaxUser", -1), 7000);
}

// The Summary of the Generate command on settings each with one fault.
struct VerifyCase {
  const char* name;
  // Plants the fault in otherwise good settings; the data directory is passed in because most of
  // these lambdas capture nothing.
  std::function<void(ProfilerSettings&, const std::string& dir)> spoil;
  // The complete list in order: the problems, a blank line if there are any, then the count.
  std::vector<std::string> lines;
};

TEST_F(WizardPages, TheSummaryReportsEachBadSettingWithTheDialogThatCorrectsIt) {
  profiler_->wizardMode = WIZARD_AUTOMATIC;
  // File systems commonly accept a name of 120 characters, so the refusal comes from the
  // profiler's own limit on the whole path.
  const std::string longName(120, 'L');
  const VerifyCase cases[] = {
      {"good settings", [](ProfilerSettings&, const std::string&) {}, {"Profiler Settings - 0 error(s), 0 warning(s)"}},
      {"channel out of range",
       [](ProfilerSettings& s, const std::string&) { s.setup.channel = 9; },
       {"Error: Channel number '9' to dial from is out of bound.", "", "Profiler Settings - 1 error(s), 0 warning(s)"}},
      {"missing directory",
       [](ProfilerSettings& s, const std::string& dir) { s.files.directory = QString::fromStdString(dir + "/gone"); },
       {"Error: Directory '" + dataDir_ + "/gone' does not exist.", "",
        "Profiler Settings - 1 error(s), 0 warning(s)"}},
      {"data file path too long for the analysis",
       [&](ProfilerSettings& s, const std::string&) { s.files.names[0][0] = QString::fromStdString(longName); },
       {"Error: Data file path '" + dataDir_ + "/" + longName + "' is too long.", "",
        "Profiler Settings - 1 error(s), 0 warning(s)"}},
      {"data file that cannot be written",
       [](ProfilerSettings& s, const std::string& dir) {
         // A directory in the data file's place cannot be opened for writing, whatever rights the
         // user running the test has.
         std::filesystem::create_directories(dir + "/BUSYDIR.VOX");
         s.files.names[0][2] = "BUSYDIR.VOX";
       },
       {"Error: Data file '" + dataDir_ + "/BUSYDIR.VOX' cannot be written.", "",
        "Profiler Settings - 1 error(s), 0 warning(s)"}},
      {"no set",
       [](ProfilerSettings& s, const std::string&) { s.call.cpmSet1 = 0; },
       {"Error: No CPM Set selected.", "", "Profiler Settings - 1 error(s), 0 warning(s)"}},
      {"set channel is the dialing channel",
       [](ProfilerSettings& s, const std::string&) { s.setup.cpm1Chan = 1; },
       {"Error: Channel To Dial From = Channel for CPM Set1.", "", "Profiler Settings - 1 error(s), 0 warning(s)"}},
      {"both sets on one channel",
       [](ProfilerSettings& s, const std::string&) {
         // Set 2 is switched on as well, and channel 2 is the one set 1 already uses. This clash
         // counts as a warning, not an error.
         s.call.cpmSet2 = 1;
         s.setup.cpm2Chan = 2;
       },
       {"Warning: Channel for CPM Set1 = Channel for CPM Set2.", "", "Profiler Settings - 0 error(s), 1 warning(s)"}},
  };
  const ProfilerSettings good = profiler_->settings;
  for (const VerifyCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Restored for each case so that faults don't add up; the no-set case, for one, would
    // otherwise spoil those after it.
    profiler_->settings = good;
    c.spoil(profiler_->settings, dataDir_);
    std::vector<std::string> lines;
    std::vector<int> tags;
    ui_.script = [&](QDialog& d) {
      ASSERT_EQ(d.windowTitle(), "Summary");
      auto* problems = d.findChild<QListWidget*>(QString::number(CPpSummary::IDC_PROBLEMS));
      // The list may still be filling when the dialog appears, so the wait is for the count line,
      // which comes last.
      ASSERT_TRUE(WaitUntil([&] {
        return problems->count() > 0 && problems->item(problems->count() - 1)->text().startsWith("Profiler Settings");
      }));
      for (int i = 0; i < problems->count(); ++i) {
        lines.push_back(problems->item(i)->text().toStdString());
        // An item without such data reads as 0, which therefore means that no dialog belongs to
        // the line.
        tags.push_back(problems->item(i)->data(Qt::UserRole).toInt());
      }
    };
    Trigger(ID_GENERATE);
    EXPECT_EQ(lines, c.lines);
    // Only the problems name a dialog; the count line names none.
    ASSERT_FALSE(tags.empty());
    EXPECT_EQ(tags.back(), 0);
  }
}

TEST_F(WizardPages, ADoubleClickOpensTheCorrectingDialogAndErrorsAskBeforeGoingOn) {
  profiler_->wizardMode = WIZARD_AUTOMATIC;
  profiler_->settings.call.cpmSet1 = 0;
  profiler_->settings.setup.channel = 9;
  std::vector<std::string> opened;
  bool keptOpen = false;
  // Answers the question that Finish asks while errors are counted.
  ui_.answer = IDNO;
  // The correcting dialogs open while the Summary is still being worked, so this callback is
  // entered again for them and takes the first branch.
  ui_.script = [&](QDialog& d) {
    if (d.windowTitle() != "Summary") {
      opened.push_back(d.objectName().toStdString());
      if (d.objectName() == "156") SetChecked(d, CallForm::IDC_SET1, true);
      if (d.objectName() == "154") Type(d, SetupForm::IDC_CHANNEL, "1");
      Click(d, IDOK);
      return;
    }
    auto* problems = d.findChild<QListWidget*>(QString::number(CPpSummary::IDC_PROBLEMS));
    // Two errors, the blank line and the count make four.
    ASSERT_TRUE(WaitUntil([&] { return problems->count() == 4; }));
    // The lines: the no-set error (call options), the channel error (setup), blank, count.
    for (int row : {0, 1, 2, 3})
      DoubleClick(problems->viewport(), problems->visualItemRect(problems->item(row)).center());
    auto* settings = d.findChild<QListWidget*>(QString::number(CPpSummary::IDC_SETTINGS));
    bool listsSet1 = false;
    for (int i = 0; i < settings->count(); ++i) listsSet1 = listsSet1 || settings->item(i)->text() == "    -CPM Set1";
    EXPECT_TRUE(listsSet1) << "the settings text is filled again";
    // Finish with the errors still counted: the question; No keeps the page.
    Click(d, ID_WIZFINISH);
    keptOpen = d.isVisible();
  };
  Trigger(ID_GENERATE);
  // Four rows were double-clicked but two dialogs opened: the blank and count lines open none.
  EXPECT_EQ(opened, (std::vector<std::string>{"156", "154"}));
  EXPECT_TRUE(keptOpen);
  ASSERT_FALSE(ui_.messages.empty());
  EXPECT_EQ(ui_.messages.back(), "There are 2 error(s) in your Profiler settings.\nDo you want to continue?");
  // The correction typed in the setup dialog reached the settings although the question was
  // answered with No.
  EXPECT_EQ(profiler_->settings.setup.channel, 1);
}

}  // namespace
}  // namespace profiler_testing
