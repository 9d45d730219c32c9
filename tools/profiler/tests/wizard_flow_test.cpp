// The profiler used from its own windows, as a user goes through it: the
// automatic wizard from the toolbar and the manual wizard from the start-up
// choice, each from its first page to recordings on the simulated exchange,
// their analysis (with a plot of a recording, printed) and the profile.
// Every page and the plots are kept as screenshots in the test's output
// folder.
#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>

#include <fstream>
#include <sstream>

#include "advanced_dialog.h"
#include "call_form.h"
#include "files_form.h"
#include "gui_driving.h"
#include "main_frame.h"
#include "pdf_text.h"
#include "profiler_commands.h"
#include "profiler_fixture.h"
#include "setup_form.h"
#include "summary_page.h"
#include "ui/property_sheet.h"

namespace profiler_testing {
namespace {

class WizardWalkThrough : public Profiler {
 protected:
  std::string WorldText() const override { return "\n[exchange main]\nplan = europe-425\n"; }
  void BeforeStart() override {
    dataDir_ = kl::root::dir() + "/walk-through";
    std::filesystem::create_directories(dataDir_);
    ui_.chosenDirectory = dataDir_;
  }

  void Next(QDialog& sheet) { Click(sheet, ID_WIZNEXT); }

  // The call options both walks choose: set 1's dial, ringback, busy and
  // hang-up tones, with room for the plan's long ringback.
  void ChooseTones(QDialog& sheet, bool automatic, const std::string& shot) {
    QWidget& page = PageOf(sheet);
    EXPECT_EQ(qobject_cast<QAbstractButton*>(Find(page, CallForm::IDC_AUTO))->isChecked(), automatic);
    SetChecked(page, CallForm::IDC_SET1, true);
    SetChecked(page, CallForm::IDC_SET2, false);
    for (int t = 0; t < 5; ++t) SetChecked(page, CallForm::kToneBoxes[0][t], t < 4);
    EXPECT_FALSE(Find(page, CallForm::kToneBoxes[1][0])->isEnabled()) << "set 2 unchecked: its tones are off";
    Click(page, CallForm::IDC_ADVANCED);
    Shot(sheet, shot);
  }
  void Advanced(QDialog& d) {
    Shot(d, "advanced");
    Type(d, CAdvancedDlg::IDC_MAX_RINGBACK, "20");
    Type(d, CAdvancedDlg::IDC_MAX_HANGUP, "30");
    Click(d, IDOK);
  }
  void Summary(QDialog& sheet, const std::string& shot) {
    auto* problems = sheet.findChild<QListWidget*>(QString::number(CPpSummary::IDC_PROBLEMS));
    ASSERT_TRUE(WaitUntil([&] { return problems->count() > 0; }));
    EXPECT_EQ(problems->item(problems->count() - 1)->text(), "Profiler Settings - 0 error(s), 0 warning(s)");
    Shot(sheet, shot);
    Click(sheet, ID_WIZFINISH);
  }
  // The recording run the wizard's end starts: the Generate Data Files
  // dialog until it closes, the analysis with a plot of the ringback, the
  // profile to the file and the registry.
  void Run(QDialog& d, const std::string& mode) {
    const std::string name = d.objectName().toStdString();
    if (name == "148") {
      Shot(d, mode + "-5-generate");
      ASSERT_TRUE(WaitUntil([&] { return !d.isVisible(); }, 240000));
    } else if (name == "144") {
      Shot(d, mode + "-6-analyze");
      if (mode == "automatic") PlotRingback(d);
      Click(d, IDOK);
    } else if (name == "146") {
      Plot(d);
    } else if (name == "138") {
      SetChecked(d, 1068, true);
      Shot(d, mode + "-7-make-profile");
      Click(d, IDOK);
    }
  }
  void PlotRingback(QDialog& analyze) {
    QTreeView* set1 = Find(analyze, 1065)->findChild<QTreeView*>();
    ASSERT_NE(set1, nullptr);
    ClickRow(set1, 1);
    ChooseInNextPopup(ID_PLOT_BOTH);
    RightClick(set1->viewport(), set1->visualRect(set1->model()->index(1, 0)).center());
    EXPECT_TRUE(plotted_);
  }
  void Plot(QDialog& d) {
    plotted_ = true;
    EXPECT_EQ(d.windowTitle(), "CPM Set1 - RINGBACK");
    QWidget* area = Find(d, 1000);
    Shot(d, "plot-ringback-cadence-and-spectrum");
    ChooseInNextPopup(ID_PLOT_CADENCE);
    RightClick(area, QPoint(30, 30));
    EXPECT_EQ(d.windowTitle(), "Cadence - CPM Set1 - RINGBACK");
    Shot(d, "plot-ringback-cadence");
    ChooseInNextPopup(ID_PLOT_FREQUENCY);
    RightClick(area, QPoint(30, 30));
    Shot(d, "plot-ringback-spectrum");
    ui_.printFile = dataDir_ + "/plot.pdf";
    ChooseInNextPopup(ID_PLOT_PRINT);
    RightClick(area, QPoint(30, 30));
    ui_.printFile.clear();
    ChooseInNextPopup(ID_PLOT_CLOSE);
    RightClick(area, QPoint(30, 30));
  }
  void ExpectTheProfile() {
    ASSERT_TRUE(WaitUntil(
        [&] { return !ui_.messages.empty() && ui_.messages.back().rfind("Profiling completed", 0) == 0; }, 240000));
    EXPECT_EQ(ui_.messages.back(), profiler_->CompletionText().toStdString());
    EXPECT_EQ(FileText(dataDir_ + "/CPMTONE.CFG"), Golden("europe-425.CPMTONE.CFG"));
  }

  std::string dataDir_;
  bool plotted_ = false;
};

TEST_F(WizardWalkThrough, AutomaticFromTheToolbarToTheProfile) {
  ui_.script = [&](QDialog& d) {
    if (d.objectName() == "150") return Advanced(d);
    if (d.windowTitle() != "Settings") return Run(d, "automatic");
    ASSERT_EQ(CurrentPage(d), "108");
    Type(PageOf(d), SetupForm::IDC_MY_PHONE, "5551001");
    Type(PageOf(d), SetupForm::IDC_PHONE1, "5551002");
    Type(PageOf(d), SetupForm::IDC_CPM1_CHANNEL, "2");
    Shot(d, "automatic-1-setup");
    Next(d);
    ASSERT_EQ(CurrentPage(d), "133");
    Click(PageOf(d), FilesForm::IDC_BROWSE);
    Shot(d, "automatic-2-data-files");
    Next(d);
    ASSERT_EQ(CurrentPage(d), "134");
    ChooseTones(d, true, "automatic-3-call-options");
    Next(d);
    ASSERT_EQ(CurrentPage(d), "135");
    Summary(d, "automatic-4-summary");
  };
  QAction* wizard = profiler_->m_mainFrame->Action(ID_WIZARD_AUTOMATIC, true);
  ASSERT_TRUE(wizard && wizard->isEnabled());
  wizard->trigger();
  EXPECT_EQ(profiler_->wizardMode, WIZARD_AUTOMATIC);
  ExpectTheProfile();
  EXPECT_TRUE(plotted_);
  const std::string plot = dataDir_ + "/plot.pdf";
  EXPECT_EQ(kl::ui::testing::PdfPages(plot), 1);
  EXPECT_EQ(kl::ui::testing::PdfInfo(plot, "Title"), "Profiler");
  EXPECT_NE(kl::ui::testing::PdfText(plot).find("HERTZ: 0425"), std::string::npos);
  // What the user chose is in the profile for the next start.
  const ProfileStore store = ProfilerProfile();
  EXPECT_EQ(store.GetString("Setup", "Phone1", ""), "5551002");
  EXPECT_EQ(store.GetString("Files", "Directory", "").toStdString(), dataDir_);
  EXPECT_EQ(store.GetInt("Call", "MaxRingback", 0), 20);
  EXPECT_EQ(store.GetInt("Call", "Auto", -1), 1);
}

// The user works the other phone as the prompts ask: the message boxes are
// answered by taking the called line off hook and back.
class ManualWalkThrough : public WizardWalkThrough {
 protected:
  void BeforeStart() override {
    WizardWalkThrough::BeforeStart();
    previousHook_ = klSetMessageBoxHook(&ManualWalkThrough::Answer);
    prompts().clear();
    ui_.script = [&](QDialog& d) {
      if (d.objectName() == "140") {
        Click(d, 1055);
        Shot(d, "manual-0-operation-options");
        Click(d, IDOK);
        return;
      }
      if (d.objectName() == "150") return Advanced(d);
      if (d.windowTitle() != "Settings") return Run(d, "manual");
      ASSERT_EQ(CurrentPage(d), "1166");
      Type(PageOf(d), SetupForm::IDC_MY_PHONE, "5551001");
      Type(PageOf(d), SetupForm::IDC_EXTERNAL_PHONE, "5551002");
      Shot(d, "manual-1-setup");
      Next(d);
      ASSERT_EQ(CurrentPage(d), "133");
      Type(PageOf(d), FilesForm::IDC_DIRECTORY, QString::fromStdString(dataDir_));
      Shot(d, "manual-2-data-files");
      Next(d);
      ASSERT_EQ(CurrentPage(d), "134");
      ChooseTones(d, false, "manual-3-call-options");
      Next(d);
      ASSERT_EQ(CurrentPage(d), "135");
      Summary(d, "manual-4-summary");
    };
  }
  void TearDown() override {
    klSetMessageBoxHook(previousHook_);
    WizardWalkThrough::TearDown();
  }
  static int Answer(HWND, LPCSTR text, LPCSTR caption, UINT) {
    const std::string t = text ? text : "";
    prompts().push_back(std::string(caption ? caption : "") + ": " + t);
    if (t.rfind("Please offhook the other phone", 0) == 0) KLOffHook(2);
    if (t == "Please onhook the other phone!") KLOnHook(2);
    return IDOK;
  }
  static std::vector<std::string>& prompts() {
    static std::vector<std::string> all;
    return all;
  }
  KL_MESSAGE_BOX_HOOK previousHook_ = nullptr;
};

TEST_F(ManualWalkThrough, ManualFromTheStartUpChoiceToTheProfile) {
  EXPECT_EQ(profiler_->wizardMode, WIZARD_MANUAL);
  // The run the wizard's end posted records with the user's help.
  ASSERT_TRUE(WaitUntil(
      [&] { return !prompts().empty() && prompts().back().find("Profiling completed") != std::string::npos; }, 240000));
  EXPECT_EQ(prompts(), (std::vector<std::string>{"Record busy tone: Please offhook the other phone!",
                                                 "Record busy tone: Please onhook the other phone!",
                                                 "Record hangup tone: Please offhook the other phone and don't speak!",
                                                 "Record hangup tone: Please onhook the other phone!",
                                                 "Profiler: " + profiler_->CompletionText().toStdString()}));
  EXPECT_EQ(FileText(dataDir_ + "/CPMTONE.CFG"), Golden("europe-425.CPMTONE.CFG"));
  EXPECT_EQ(ProfilerProfile().GetString("Setup", "ExternalPhone", ""), "5551002");
}

}  // namespace
}  // namespace profiler_testing
