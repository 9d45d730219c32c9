// The profiler's shell on the running driver: start-up, the board connection,
// the command gates, Start and Stop, and the small dialogs.
#include <QAction>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>

#include <tool_runner.h>

#include "main_frame.h"
#include "operation_options_dialog.h"
#include "please_wait_dialog.h"
#include "profiler_commands.h"
#include "profiler_fixture.h"
#include "system_info_dialog.h"

namespace profiler_testing {
namespace {

// Runs the profiler's commands and dialogs and checks connection fields, command gates and message
// texts after each step. A dialog that opens is handed to ui_.script, and message texts collect in
// ui_.messages, so a test that wants only later messages clears that list first. The script must
// be in place in BeforeStart, because the start-up dialog 140 opens before a test body runs. The
// second fixture uses the same hook to stop the driver, so start-up finds no board and the
// disconnected state can be tested.
class ProfilerShell : public Profiler {
 protected:
  void BeforeStart() override {
    // A test that assigns its own script replaces this one, and names then stop reaching opened_
    // unless the new script pushes them itself.
    ui_.script = [this](QDialog& d) {
      opened_.push_back(d.objectName().toStdString());
      if (d.objectName() == "140") welcome_ = d.findChild<QLabel*>("1162")->text().toStdString();
    };
  }
  // Refreshes the actions first, so the answer reflects the connection and analysis as they are
  // now. A missing action returns false but also records a failure, so an EXPECT_FALSE on a wrong
  // id cannot pass unnoticed.
  bool Enabled(unsigned id, bool toolbar = false) {
    profiler_->m_mainFrame->UpdateActions();
    QAction* a = profiler_->m_mainFrame->Action(id, toolbar);
    EXPECT_NE(a, nullptr) << id;
    return a && a->isEnabled();
  }
  std::vector<std::string> opened_;
  std::string welcome_;
};

TEST_F(ProfilerShell, StartsOnTheRunningDriverAndOffersTheWizards) {
  EXPECT_EQ(profiler_->m_mainFrame->windowTitle(), "Profiler for ZRPCI");
  // Asserted rather than expected, because the lines below dereference connection, which is null
  // while the connection is closed.
  ASSERT_TRUE(profiler_->connectionOpen);
  EXPECT_TRUE(profiler_->isPCI);
  EXPECT_FALSE(profiler_->isISA);
  EXPECT_EQ(profiler_->connection->boardCount, 1);
  EXPECT_EQ(profiler_->connection->channelCount, 8);
  EXPECT_NE(profiler_->connection->driverVersion, 0);
  EXPECT_TRUE(ui_.messages.empty());
  ASSERT_EQ(opened_, std::vector<std::string>{"140"});
  EXPECT_EQ(welcome_, "Welcome to Profiler for ZR-PCI !");
  // Closing the options dialog with Cancel leaves the wizard mode untouched.
  EXPECT_EQ(profiler_->wizardMode, 0);
}

TEST_F(ProfilerShell, GatesEveryCommandOnTheConnectionAndTheAnalysis) {
  // Each row holds the expected gate with the connection open and closed. ID_MAKE_PROFILE is false
  // in both columns because an open connection alone does not enable it; it also needs an
  // analysis.
  struct Case {
    unsigned id;
    bool open, closed;
  };
  const Case cases[] = {{ID_SYSTEM_INFO, true, false},
                        {ID_SERVICE_STOP, true, false},
                        {ID_SERVICE_START, false, true},
                        {ID_APP_ABOUT, true, true},
                        {ID_MAKE_PROFILE, false, false}};
  for (const Case& c : cases) EXPECT_EQ(Enabled(c.id), c.open) << c.id;
  EXPECT_FALSE(Enabled(ID_SERVICE_START, true));
  EXPECT_TRUE(Enabled(ID_SERVICE_STOP, true));

  // Stop has to drop the connection object as well as clear the flag. The same table is then read
  // by its closed column, where Start and Stop swap: ID_SERVICE_START goes from false to true.
  profiler_->RunCommand(ID_SERVICE_STOP);
  EXPECT_FALSE(profiler_->connectionOpen);
  EXPECT_EQ(profiler_->connection, nullptr);
  for (const Case& c : cases) EXPECT_EQ(Enabled(c.id), c.closed) << c.id;
  EXPECT_TRUE(Enabled(ID_SERVICE_START, true));

  profiler_->RunCommand(ID_SERVICE_START);
  EXPECT_TRUE(profiler_->connectionOpen);
  EXPECT_EQ(ui_.messages, (std::vector<std::string>{"ZRPCI service stopped!", "ZRPCI service started!"}));
  for (const Case& c : cases) EXPECT_EQ(Enabled(c.id), c.open) << c.id;
}

// The driver service stopped and started again while the profiler runs:
// Start connects to the new driver host.
TEST_F(ProfilerShell, StartConnectsAgainAfterTheDriverServiceRestarted) {
  // The profiler lets go of its connection before the service restarts, so the later Start has to
  // build a new one.
  profiler_->RunCommand(ID_SERVICE_STOP);
  for (const char* verb : {"stop", "start"}) {
    auto done = kl::test::runTool("klsc", {verb, "ZRPCI"});
    ASSERT_EQ(done.exitCode, 0) << verb << done.out << done.err;
  }
  // Drops the message left by Stop, so the exact comparison below sees only what Start reports.
  ui_.messages.clear();
  profiler_->RunCommand(ID_SERVICE_START);
  EXPECT_TRUE(profiler_->connectionOpen);
  EXPECT_EQ(ui_.messages, std::vector<std::string>{"ZRPCI service started!"});
  ASSERT_NE(profiler_->connection, nullptr);
  EXPECT_EQ(profiler_->connection->channelCount, 8);
}

TEST_F(ProfilerShell, MakeProfileWaitsForAnAnalysisInThisRun) {
  EXPECT_FALSE(Enabled(ID_MAKE_PROFILE));
  EXPECT_FALSE(Enabled(ID_MAKE_PROFILE, true));
  // Start-up already left "140" in the list; without clearing, the comparison with a single "144"
  // would fail.
  opened_.clear();
  // No recording exists: the dialog still opens, and the selected set is warned of its hang-up tone.
  profiler_->RunCommand(ID_ANALYZE);
  EXPECT_EQ(opened_, std::vector<std::string>{"144"});
  EXPECT_EQ(ui_.messages, std::vector<std::string>{"No Signal For Hangup Tone"});
  EXPECT_TRUE(profiler_->analysed);
  // The analysed flag is set although the count of analysed recordings is 0. The gate for
  // ID_MAKE_PROFILE follows the flag, so the command becomes available even after an analysis that
  // read nothing.
  EXPECT_EQ(profiler_->analysis.run.analysed, 0);
  EXPECT_TRUE(Enabled(ID_MAKE_PROFILE));
  // Nothing was read, so no profile comes of it: no file, no table written.
  const std::string pciKey = "HKLM\\SYSTEM\\CurrentControlSet\\Services\\ZRPCI\\ZRPCI0\\Parameters";
  // Taken before the command so that the same query can be compared afterwards. Only equality
  // counts, so the test does not depend on what the value holds.
  const auto before = kl::test::runTool("klreg", {"query", pciKey, "CPMTONE_PARAMS"});
  ui_.messages.clear();
  // Keeps recording names, since opened_.back() is read below, and picks the radio button before
  // pressing button 1, which ends the choice.
  ui_.script = [this](QDialog& d) {
    opened_.push_back(d.objectName().toStdString());
    if (d.objectName() == "138") {
      d.findChild<QRadioButton*>("1068")->click();
      d.findChild<QPushButton*>("1")->click();
    }
  };
  profiler_->RunCommand(ID_MAKE_PROFILE);
  EXPECT_EQ(opened_.back(), "138");
  ASSERT_FALSE(ui_.messages.empty());
  EXPECT_EQ(ui_.messages.back(), "The recordings have not been analysed: no profile was made.");
  EXPECT_FALSE(QFile::exists(profiler_->settings.files.directory + "/CPMTONE.CFG"));
  EXPECT_EQ(kl::test::runTool("klreg", {"query", pciKey, "CPMTONE_PARAMS"}).out, before.out);
}

TEST_F(ProfilerShell, ServicesSubmenuIsDisabledInTheMenu) {
  QMenu* services = profiler_->m_mainFrame->findChild<QMenu*>("services");
  ASSERT_NE(services, nullptr);
  EXPECT_FALSE(services->isEnabled());
  EXPECT_EQ(services->title(), "&KLDSP Services");
}

TEST_F(ProfilerShell, SystemInfoListsTheBoard) {
  std::vector<std::vector<std::string>> rows;
  std::string boards, channels, library, driver;
  // The fields are read while the dialog is open and copied into locals that outlive it; the
  // expectations run after DoModal returns.
  ui_.script = [&](QDialog& d) {
    boards = d.findChild<QLineEdit*>("1057")->text().toStdString();
    channels = d.findChild<QLineEdit*>("1058")->text().toStdString();
    library = d.findChild<QLineEdit*>("1059")->text().toStdString();
    driver = d.findChild<QLineEdit*>("1056")->text().toStdString();
  };
  CSystemInfoDlg dlg(profiler_->FrameWindow());
  dlg.DoModal();
  EXPECT_EQ(boards, "1");
  EXPECT_EQ(channels, "8");
  EXPECT_FALSE(driver.empty());
  EXPECT_FALSE(library.empty());
  // Asserted before row 0 is read, because the cell checks below need that row to exist.
  ASSERT_EQ(dlg.m_boards.GetItemCount(), 1);
  EXPECT_EQ(dlg.m_boards.GetItemText(0, 0), "0");
  EXPECT_FALSE(dlg.m_boards.GetItemText(0, 1).isEmpty());
  EXPECT_FALSE(dlg.m_boards.GetItemText(0, 2).contains(' '));
  EXPECT_EQ(dlg.m_boards.GetItemText(0, 3), "8");
  EXPECT_EQ(dlg.m_boards.GetItemText(0, 4), "1");
}

TEST_F(ProfilerShell, OperationOptionsChooseTheWizardMode) {
  // One click is enough to set both the dialog's m_choice and the profiler's wizardMode. At
  // start-up, where nothing is clicked, wizardMode stays 0.
  ui_.script = [](QDialog& d) { d.findChild<QRadioButton*>("1055")->click(); };
  COperationOptionsDlg dlg(*profiler_, *profiler_, profiler_->FrameWindow());
  dlg.DoModal();
  EXPECT_EQ(dlg.m_choice, WIZARD_MANUAL);
  EXPECT_EQ(profiler_->wizardMode, WIZARD_MANUAL);
}

TEST_F(ProfilerShell, PleaseWaitShowsItsTextsAndAbortOnlyTellsTheUser) {
  // Create returns with the window still showing, unlike DoModal, so the test can work on it
  // directly without a script.
  CPleaseWaitDlg wait(profiler_->FrameWindow());
  wait.Create();
  QWidget* w = wait.GetSafeHwnd();
  ASSERT_NE(w, nullptr);
  EXPECT_TRUE(w->isVisible());
  EXPECT_TRUE(w->windowFlags() & Qt::WindowStaysOnTopHint);
  wait.SetDetail("Channel 2");
  // Abort changes only the text of label 1119. The other two labels keep theirs, and the window
  // stays up until Destroy is called.
  w->findChild<QPushButton*>("1010")->click();
  EXPECT_EQ(w->findChild<QLabel*>("1119")->text(), "Abort current action!");
  EXPECT_EQ(w->findChild<QLabel*>("1112")->text(), "Please wait ...");
  EXPECT_EQ(w->findChild<QLabel*>("1107")->text(), "Channel 2");
  wait.Destroy();
  // The pointer is used after Destroy, so this check relies on the widget being hidden but still
  // alive at that point.
  EXPECT_FALSE(w->isVisible());
}

TEST_F(ProfilerShell, AboutNamesTheFamily) {
  std::string text;
  ui_.script = [&](QDialog& d) { text = d.findChild<QLabel*>("1163")->text().toStdString(); };
  profiler_->RunCommand(ID_APP_ABOUT);
  EXPECT_EQ(text, "Profiler for ZR- PCI !");
}

// The driver stopped before the profiler starts: its board commands stay off
// until Start finds the driver again.
class ProfilerWithoutDriver : public Profiler {
 protected:
  void BeforeStart() override {
    // A failed ASSERT here returns from BeforeStart only; it does not by itself leave the test
    // body.
    auto stopped = kl::test::runTool("klsc", {"stop", "ZRPCI"});
    ASSERT_EQ(stopped.exitCode, 0) << stopped.out << stopped.err;
  }
};

TEST_F(ProfilerWithoutDriver, ReportsTheMissingCardAndKeepsRunning) {
  EXPECT_FALSE(profiler_->connectionOpen);
  EXPECT_EQ(profiler_->connection, nullptr);
  // Guards the index arithmetic: with one message, n - 2 would wrap round to a huge size_t.
  // Earlier messages are allowed, and only the last two are compared.
  ASSERT_GE(ui_.messages.size(), 2u);
  const size_t n = ui_.messages.size();
  EXPECT_EQ(ui_.messages[n - 2], "Profiler can't detect any ZRPCI card on the system!");
  EXPECT_EQ(ui_.messages[n - 1], "Close the application and start the ZRPCI service");
  EXPECT_TRUE(profiler_->m_mainFrame->isVisible());
  for (unsigned id : {ID_SYSTEM_INFO, ID_SERVICE_STOP, ID_MAKE_PROFILE})
    EXPECT_FALSE(profiler_->IsCommandEnabled(id)) << id;
  EXPECT_TRUE(profiler_->IsCommandEnabled(ID_APP_ABOUT));
  EXPECT_TRUE(profiler_->IsCommandEnabled(ID_SERVICE_START));

  ui_.messages.clear();
  // The driver is still stopped, so Start must fail, leave the connection closed and end with its
  // error message.
  profiler_->RunCommand(ID_SERVICE_START);
  EXPECT_FALSE(profiler_->connectionOpen);
  ASSERT_FALSE(ui_.messages.empty());
  EXPECT_EQ(ui_.messages.back(), "Unable to start ZRPCI service...\nPlease try again!");
}

}  // namespace
}  // namespace profiler_testing
