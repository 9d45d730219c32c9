// The profiler end to end on the KLDSP driver with trunk lines on its ISA
// boards, at its default settings: either wizard verifies its channels and
// records every tone of set 1 on the simulated exchange, the analysis and
// Make Profile write the ISA driver's tables, and once the driver has
// started again on them the CPM test detects each tone and its printed
// report says so.
#include <QListWidget>
#include <QPushButton>

#include <tool_runner.h>

#include "cpm_test_worker.h"
#include "gui_driving.h"
#include "pdf_text.h"
#include "profiler_commands.h"
#include "profiler_fixture.h"
#include "setup_form.h"
#include "summary_page.h"
#include "ui/property_sheet.h"
#include "win32/msgbox.h"

namespace profiler_testing {
namespace {

// One board of a trunk-side type (line type 0, the lines the line exports
// serve) with the first three channels on the exchange's lines. The
// exchange clears a call with its busy tone, the tone a hang-up job records
// and the CPM test's hang-up test counts.
const char kIsaTrunks[] =
    "[isa-board trunks]\nport = 0x300\nchannels = 8\ntype = 34\n"
    "[line trunk1]\nnumber = 5551001\nboard = trunks\nchannel = 0\n"
    "[line trunk2]\nnumber = 5551002\nboard = trunks\nchannel = 1\n"
    "[line trunk3]\nnumber = 5551003\nboard = trunks\nchannel = 2\n"
    "[tones north-america]\nclear = tone\ndisconnect = -24 480+620/500 0/500\n";
const char* const kIsaKey = "HKLM\\SYSTEM\\CurrentControlSet\\Services\\KLDSP\\Parameters";
constexpr int kRunMs = 240000;

class IsaTrunkFlow : public Profiler {
 protected:
  bool Isa() const override { return true; }
  std::string BaseWorld() const override { return kIsaTrunks; }
  void BeforeStart() override { dataDir_ = UseDataDirectory("isa-trunks"); }

  // On from the Setup page to the Summary page, whose last line is kept
  // once its verification ran; the wizard then finishes.
  void FinishAtTheSummary(QDialog& sheet) {
    for (int page = 0; page < 3; ++page) Click(sheet, ID_WIZNEXT);
    ASSERT_EQ(CurrentPage(sheet), "135");
    auto* problems = sheet.findChild<QListWidget*>(QString::number(CPpSummary::IDC_PROBLEMS));
    ASSERT_TRUE(WaitUntil([&] { return problems->count() > 0; }));
    summary_ = problems->item(problems->count() - 1)->text().toStdString();
    Click(sheet, ID_WIZFINISH);
  }
  // The run the wizard's end starts: the recordings, the analysis, the
  // profile into the file and the registry.
  void Run(QDialog& d) {
    const std::string name = d.objectName().toStdString();
    if (name == "148") {
      ASSERT_TRUE(WaitUntil([&] { return !d.isVisible(); }, kRunMs));
    } else if (name == "144") {
      Click(d, IDOK);
    } else if (name == "138") {
      SetChecked(d, 1068, true);
      Click(d, IDOK);
    }
  }
  // The run ended with its completion message, the last of those told.
  static bool Completed(const std::vector<std::string>& told) {
    return !told.empty() && told.back().rfind("Profiling completed", 0) == 0;
  }
  std::string File(int tone) const { return FileText(profiler_->settings.files.DataFile(0, tone).toStdString()); }

  // The ISA table the profile built, as the registry holds it, with set 1's
  // four tones in the order the profile writes them.
  void ExpectTheIsaTable(const std::vector<std::string>& told) {
    ASSERT_FALSE(told.empty());
    EXPECT_EQ(told.back(), profiler_->CompletionText().toStdString());
    const PATTERN_PARAMS table = profiler_->profileOutput.isaImage;
    const auto stored = kl::test::runTool("klreg", {"query", kIsaKey, "PATTERN_PARAMS"});
    ASSERT_EQ(stored.exitCode, 0) << stored.err;
    EXPECT_NE(stored.out.find(Hex(&table, sizeof table)), std::string::npos) << stored.out;
    const uint32_t names[] = {CPM_DIAL1, CPM_RINGBACK1, CPM_BUSY1, CPM_BUSY2};
    for (int i = 0; i < 4; ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(table.tones[i].signalName, names[i]);
      EXPECT_NE(table.tones[i].freq1, 0) << "a frequency was measured";
    }
  }

  // The user leaves the profiler, starts the driver again on the new
  // tables, and starts the profiler again.
  void RestartDriver() {
    profiler_.reset();
    app().ExitInstance();
    kldsp::releaseApp();
    for (const char* verb : {"stop", "start"}) {
      const auto done = kl::test::runTool("klsc", {verb, "KLDSP"});
      ASSERT_EQ(done.exitCode, 0) << verb << done.out << done.err;
    }
    ASSERT_TRUE(app().InitInstance());
    ui_.script = nullptr;
    profiler_ = std::make_unique<CProfilerApp>();
    profiler_->serviceWaitMs = 0;
    ASSERT_TRUE(profiler_->InitInstance());
    ASSERT_TRUE(profiler_->isISA);
  }

  // The CPM test as the user starts it, its report printed; the report's
  // text, and the results it was made from.
  std::string RunCpmTest(std::vector<TestResult>* results) {
    bool reported = false;
    ui_.printFile = dataDir_ + "/cpmtest.pdf";
    ui_.script = [&](QDialog& d) {
      if (d.windowTitle() == "Settings") {
        ASSERT_TRUE(WaitUntil([&] { return Find(d, ID_WIZNEXT)->isVisible(); }));
        Click(d, ID_WIZNEXT);
        Click(d, ID_WIZFINISH);
      } else if (d.objectName() == "159") {
        ASSERT_TRUE(WaitUntil([&] { return !d.isVisible(); }, kRunMs));
        *results = profiler_->testResults.TakeAll();
        for (const TestResult& r : *results) profiler_->testResults.Add(r);
      } else if (d.objectName() == "160") {
        Click(d, 1113);
        reported = true;
        Click(d, IDOK);
      }
    };
    profiler_->RunCommand(ID_CPM_TEST_WIZARD);
    EXPECT_TRUE(WaitUntil([&] { return reported; }, kRunMs));
    return kl::ui::testing::PdfText(ui_.printFile);
  }

  std::string dataDir_;
  std::string summary_;
};

TEST_F(IsaTrunkFlow, AutomaticWizardMakesTheIsaTablesAndTheCpmTestDetectsTheTones) {
  ui_.script = [&](QDialog& d) {
    if (d.windowTitle() != "Settings") return Run(d);
    ASSERT_EQ(CurrentPage(d), "108");
    Type(PageOf(d), SetupForm::IDC_MY_PHONE, "5551001");
    Type(PageOf(d), SetupForm::IDC_PHONE1, "5551002");
    Type(PageOf(d), SetupForm::IDC_PHONE2, "5551003");
    FinishAtTheSummary(d);
  };
  profiler_->RunCommand(ID_WIZARD_AUTOMATIC);
  ASSERT_TRUE(WaitUntil([&] { return Completed(ui_.messages); }, kRunMs));
  EXPECT_EQ(summary_, "Profiler Settings - 0 error(s), 0 warning(s)");
  ExpectTheIsaTable(ui_.messages);

  RestartDriver();
  std::vector<TestResult> results;
  const std::string report = RunCpmTest(&results);
  for (const char* result : {"1 Dial tone(s)", "1 Ringback tone(s)", "1 Busy tone(s)"})
    EXPECT_NE(report.find(result), std::string::npos) << result << "\n" << report;
  // The hang-up test hears the busy tone once the called line has hung up.
  // (It reports a hang-up tone for every YesHangup busy tones, 3, within
  // its longest time, 5 s, while an ISA busy record takes 3 cycles of the
  // tone, 3 s here: at the defaults it counts fewer.)
  ASSERT_EQ(results.size(), 4u) << report;
  EXPECT_EQ(results[3].testType, TEST_HANGUP);
  EXPECT_GE(results[3].busyCount, 1) << report;
}

// The message boxes the user answered, in order.
std::vector<std::string>& Told() {
  static std::vector<std::string> told;
  return told;
}

// The user works the other phone as the prompts ask: the message boxes are
// answered by taking the called line off hook and back.
int AnswerAsTheUser(HWND, LPCSTR text, LPCSTR, UINT) {
  const std::string t = text ? text : "";
  Told().push_back(t);
  if (t.rfind("Please offhook the other phone", 0) == 0) KLOffHook(2);
  if (t == "Please onhook the other phone!") KLOnHook(2);
  return IDOK;
}

TEST_F(IsaTrunkFlow, ManualWizardRecordsEveryToneWithTheUsersHelp) {
  Told().clear();
  const KL_MESSAGE_BOX_HOOK previous = klSetMessageBoxHook(&AnswerAsTheUser);
  ui_.script = [&](QDialog& d) {
    if (d.windowTitle() != "Settings") return Run(d);
    ASSERT_EQ(CurrentPage(d), "1166");
    Type(PageOf(d), SetupForm::IDC_MY_PHONE, "5551001");
    Type(PageOf(d), SetupForm::IDC_EXTERNAL_PHONE, "5551002");
    FinishAtTheSummary(d);
  };
  profiler_->RunCommand(ID_WIZARD_MANUAL);
  const bool completed = WaitUntil([&] { return Completed(Told()); }, kRunMs);
  klSetMessageBoxHook(previous);
  ASSERT_TRUE(completed);
  EXPECT_EQ(summary_, "Profiler Settings - 0 error(s), 0 warning(s)");
  const std::vector<std::string> prompts(Told().begin(), Told().end() - 1);
  EXPECT_EQ(prompts, (std::vector<std::string>{"Please offhook the other phone!", "Please onhook the other phone!",
                                               "Please offhook the other phone and don't speak!",
                                               "Please onhook the other phone!"}));
  for (int tone = 0; tone < 4; ++tone) EXPECT_GT(File(tone).size(), 8000u) << tone;
  ExpectTheIsaTable(Told());
}

}  // namespace
}  // namespace profiler_testing
