// Every window of the profiler on a 1024 x 768 screen, as it opens with the
// texts it shows: each lies inside the screen and shows its caption and its
// texts whole. Each is kept as a screenshot in the test's output folder.
#include <QGuiApplication>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

#include <cmath>
#include <fstream>
#include <set>

#include "advanced_dialog.h"
#include "analysis_sets.h"
#include "call_form.h"
#include "call_options_dialog.h"
#include "cpm_report_dialog.h"
#include "cpm_test_dialog.h"
#include "cpm_test_setup_page.h"
#include "data_files_dialog.h"
#include "gui_driving.h"
#include "make_profile_dialog.h"
#include "operation_options_dialog.h"
#include "please_wait_dialog.h"
#include "profiler_commands.h"
#include "profiler_fixture.h"
#include "record_worker.h"
#include "setup_dialog.h"
#include "summary_page.h"
#include "ui/property_sheet.h"
#include "window_fit.h"

namespace profiler_testing {
namespace {

class ProfilerWindows : public Profiler {
 protected:
  void BeforeStart() override {
    dataDir_ = UseDataDirectory("windows");
    ProfilerProfile().WriteString("Setup", "Phone1", "5551002");
  }
  // The window fits the screen and shows its texts whole; its screenshot is kept.
  void Check(QWidget& window, const std::string& name) {
    QApplication::processEvents();
    Shot(window, "screen-" + name);
    const std::vector<std::string> problems = FitProblems(window);
    std::string all;
    for (const std::string& p : problems) all += "\n  " + p;
    EXPECT_TRUE(problems.empty()) << name << ":" << all;
    checked_.insert(name);
  }
  // Each page of a sheet, from the first by Next, then the sheet cancelled.
  void CheckPages(QDialog& sheet, const std::string& name, int pages) {
    for (int p = 1; p <= pages; ++p) {
      if (CurrentPage(sheet) == "135") {
        auto* problems = sheet.findChild<QListWidget*>(QString::number(CPpSummary::IDC_PROBLEMS));
        ASSERT_TRUE(WaitUntil([&] { return problems->count() > 0; }));
      }
      Check(sheet, name + "-" + CurrentPage(sheet));
      if (p < pages) Click(sheet, ID_WIZNEXT);
    }
    Click(sheet, IDCANCEL);
  }
  std::string dataDir_;
  std::set<std::string> checked_;
};

TEST_F(ProfilerWindows, TheScreenIs1024By768) {
  EXPECT_EQ(QGuiApplication::primaryScreen()->geometry(), QRect(0, 0, 1024, 768));
}

TEST_F(ProfilerWindows, TheMainWindowAndItsSmallDialogs) {
  Check(*profiler_->FrameWindow(), "main-window");
  ui_.script = [&](QDialog& d) { Check(d, d.objectName().toStdString()); };
  profiler_->RunCommand(ID_APP_ABOUT);
  profiler_->RunCommand(ID_SYSTEM_INFO);
  COperationOptionsDlg options(*profiler_, *profiler_, profiler_->FrameWindow());
  options.DoModal();
  EXPECT_EQ(checked_, (std::set<std::string>{"main-window", "100", "142", "140"}));

  // The please-wait window as the channel checks fill it, over the page that opened it.
  QWidget page(profiler_->FrameWindow());
  CPleaseWaitDlg wait(&page);
  wait.Create();
  wait.SetWindowText("Verify Settings");
  wait.SetTitle("Test Channel To Dial From...");
  wait.SetStatus("Channel Number: 1");
  QWidget* w = wait.GetSafeHwnd();
  Check(*w, "143-please-wait");
  const QPoint offCentre = w->frameGeometry().center() - profiler_->FrameWindow()->frameGeometry().center();
  EXPECT_LE(offCentre.manhattanLength(), 4) << offCentre.x() << "," << offCentre.y();
  wait.Destroy();
}

// The please-wait window while the Summary page's verification tests the
// channel for dialing: its caption, title and status as the check set them,
// painted (a screenshot of many colours, its texts dark on the window's
// light face), over the page that opened it.
TEST_F(ProfilerWindows, ThePleaseWaitWindowWhileTheCheckRuns) {
  QImage shot;
  std::string caption, title, status;
  QTimer watcher;
  QObject::connect(&watcher, &QTimer::timeout, [&] {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (w->objectName() != "143" || !w->isVisible() || !shot.isNull()) continue;
      status = Find(*w, CPleaseWaitDlg::kStatus)->property("text").toString().toStdString();
      if (status != "Channel Number: 1") continue;
      caption = w->windowTitle().toStdString();
      title = Find(*w, CPleaseWaitDlg::kTitle)->property("text").toString().toStdString();
      Check(*w, "143-please-wait-checking");
      shot = w->grab().toImage();
    }
  });
  watcher.start(50);
  ui_.script = [&](QDialog& d) {
    if (d.windowTitle() != "Settings") return;
    for (int p = 0; p < 3; ++p) Click(d, ID_WIZNEXT);
    auto* problems = d.findChild<QListWidget*>(QString::number(CPpSummary::IDC_PROBLEMS));
    ASSERT_TRUE(WaitUntil([&] { return problems->count() > 0; }));
    Click(d, IDCANCEL);
  };
  profiler_->RunCommand(ID_WIZARD_AUTOMATIC);
  watcher.stop();
  ASSERT_FALSE(shot.isNull()) << "the window was not seen during the check";
  EXPECT_EQ(caption, "Verify Settings");
  EXPECT_EQ(title, "Test Channel To Dial From...");
  std::set<QRgb> colours;
  int dark = 0;
  for (int y = 0; y < shot.height(); ++y)
    for (int x = 0; x < shot.width(); ++x) {
      const QRgb c = shot.pixel(x, y);
      colours.insert(c);
      if (qGray(c) < 80) ++dark;
    }
  EXPECT_GT(colours.size(), 16u) << "not one flat colour";
  EXPECT_GT(dark, 50) << "its texts are drawn";
  EXPECT_GT(qGray(shot.pixel(2, shot.height() / 2)), 180) << "a light face";
}

TEST_F(ProfilerWindows, TheWizardsPagesAndTheDialogsThatCorrectThem) {
  ui_.script = [&](QDialog& d) {
    if (d.objectName() == "150") {
      Check(d, "150-advanced");
      Click(d, IDCANCEL);
    } else if (d.windowTitle() == "Settings") {
      const bool automatic = CurrentPage(d) == "108";
      // The Call Options page opens the Advanced dialog.
      for (int p = 0; p < 2; ++p) Click(d, ID_WIZNEXT);
      Click(PageOf(d), CallForm::IDC_ADVANCED);
      for (int p = 0; p < 2; ++p) Click(d, ID_WIZBACK);
      CheckPages(d, automatic ? "automatic" : "manual", 4);
    } else {
      Check(d, d.objectName().toStdString());
      Click(d, IDCANCEL);
    }
  };
  profiler_->RunCommand(ID_WIZARD_AUTOMATIC);
  profiler_->RunCommand(ID_WIZARD_MANUAL);
  for (bool automatic : {true, false}) {
    CSetupDlg setup(*profiler_, *profiler_, automatic, profiler_->FrameWindow());
    setup.DoModal();
  }
  CDataFilesDlg files(*profiler_, profiler_->FrameWindow());
  files.DoModal();
  CCallOptionsDlg call(*profiler_, profiler_->FrameWindow());
  call.DoModal();
  CAdvancedDlg advanced(*profiler_, profiler_->FrameWindow());
  advanced.DoModal();
  EXPECT_EQ(checked_, (std::set<std::string>{"automatic-108", "automatic-133", "automatic-134", "automatic-135",
                                             "manual-1166", "manual-133", "manual-134", "manual-135", "150-advanced",
                                             "154", "164", "157", "156"}));
}

TEST_F(ProfilerWindows, TheCpmTestItsWizardAndItsReport) {
  ui_.script = [&](QDialog& d) {
    if (d.windowTitle() == "Settings") {
      Click(PageOf(d), CPpCallStr::IDC_VERIFY);
      CheckPages(d, "cpm-test", 2);
    } else if (d.windowTitle() == "Call") {
      Check(d, "call-" + CurrentPage(d));
      Click(d, IDCANCEL);
    } else if (d.objectName() == "159") {
      Check(d, "159-test");
      Click(d, IDC_TEST_ABORT);
    } else if (d.objectName() == "160") {
      Check(d, "160-report");
      // A printout whose file cannot be written says so.
      ui_.printFile = dataDir_ + "/no-such-folder/CPMTEST.pdf";
      Click(d, CCpmReportDlg::kPrintButton);
      Click(d, IDCANCEL);
    }
  };
  profiler_->RunCommand(ID_CPM_TEST_WIZARD);
  profiler_->RunCommand(ID_CPM_CALL);
  CCpmTestDlg test(profiler_->settings, profiler_->testResults, true, profiler_->FrameWindow());
  test.DoModal();
  for (const TestResult& r : {TestResult{TEST_DIAL, 5, 1, 0, 0}, TestResult{TEST_RINGBACK, 9, 0, 5, 0},
                              TestResult{TEST_BUSY, 5, 0, 0, 3}, TestResult{TEST_HANGUP, 5, 0, 1, 3}})
    profiler_->testResults.Add(r);
  CCpmReportDlg report(profiler_->settings.test, profiler_->testResults, *profiler_, profiler_->FrameWindow());
  report.DoModal();
  EXPECT_EQ(checked_, (std::set<std::string>{"cpm-test-1165", "cpm-test-107", "call-1165", "159-test", "160-report"}));
  ASSERT_EQ(ui_.messages.size(), 1u);
  EXPECT_EQ(ui_.messages[0], "\"CPMTEST.TXT\" was not printed: the file \"" + dataDir_ +
                                 "/no-such-folder/CPMTEST.pdf\" cannot be written.");
}

// A recorded dial tone of set 1 (350 + 440 Hz), so that the analysis has a
// tone to show, plot and profile.
void WriteDialTone(const std::string& path) {
  constexpr double kRate = 8000;
  std::vector<int16_t> pcm(size_t(kRate) * 2);  // two seconds
  for (size_t i = 0; i < pcm.size(); ++i)
    pcm[i] =
        int16_t(3000 * (std::sin(2 * M_PI * 350 * double(i) / kRate) + std::sin(2 * M_PI * 440 * double(i) / kRate)));
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(pcm.data()), std::streamsize(pcm.size() * 2));
}

TEST_F(ProfilerWindows, TheRecordingTheAnalysisThePlotAndTheProfile) {
  WriteDialTone(profiler_->settings.files.DataFile(0, 0).toStdString());
  ui_.script = [&](QDialog& d) {
    const std::string name = d.objectName().toStdString();
    if (name == "148") {
      Check(d, "148-generate");
      Click(d, IDC_GEN_ABORT);
    } else if (name == "144") {
      Check(d, "144-analyze");
      d.reject();  // the window closed as its title bar closes it
    } else if (name == "146") {
      Check(d, "146-plot");
      d.reject();  // the window closed as its title bar closes it
    } else if (name == "138") {
      Check(d, "138-make-profile");
      Click(d, CMakeProfileDlg::kPreviewButton);
      d.reject();  // the window closed as its title bar closes it
    } else if (name == "149") {
      Check(d, "149-preview");
      d.reject();  // the window closed as its title bar closes it
    }
  };
  profiler_->settings.call.record[0] = {1, 0, 0, 0, 0};
  profiler_->settings.call.cpmSet2 = 0;
  profiler_->RunGenerateDataFiles();
  WriteDialTone(profiler_->settings.files.DataFile(0, 0).toStdString());
  profiler_->RunCommand(ID_ANALYZE);
  profiler_->openPlot(0, 0, 3);  // cadence and spectrum
  profiler_->RunCommand(ID_MAKE_PROFILE);
  EXPECT_EQ(checked_,
            (std::set<std::string>{"148-generate", "144-analyze", "146-plot", "138-make-profile", "149-preview"}));
}

}  // namespace
}  // namespace profiler_testing
