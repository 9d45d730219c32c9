// The profiler's whole flow on an exchange whose tones are not the built-in
// records' (the europe-425 plan): the call-progress test on the built-in
// records misses every tone; the profiler records the line's tones with real
// calls, analyses them and writes the profile; the driver restarts on the new
// tables; the test then detects each tone, and the printed report says so.
// The same flow with every setting at its default finds every tone too.
#include <QFile>
#include <QPushButton>
#include <QRadioButton>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <tool_runner.h>

#include "kl/root.h"
#include "pdf_text.h"
#include "profiler_commands.h"
#include "profiler_fixture.h"
#include "ui/property_sheet.h"

namespace profiler_testing {
namespace {

const char* const kPciKey = "HKLM\\SYSTEM\\CurrentControlSet\\Services\\ZRPCI\\ZRPCI0\\Parameters";

// The europe-425 exchange, calls to the line of channel 2 from channel 1.
class Europe425Flow : public Profiler {
 protected:
  std::string WorldText() const override { return "\n[exchange main]\nplan = europe-425\n"; }
  void BeforeStart() override {
    dataDir_ = UseDataDirectory("flow");
    ProfilerProfile().WriteString("Setup", "Phone1", "5551002");
  }

  // Records, analyses and makes the profile as the wizards' end starts it,
  // into the registry and the text profile; the dialogs opened.
  std::vector<std::string> Profile() {
    std::vector<std::string> opened;
    ui_.printFile.clear();
    ui_.messages.clear();
    ui_.script = [&](QDialog& d) {
      opened.push_back(d.objectName().toStdString());
      if (d.objectName() == "148") {
        ASSERT_TRUE(WaitUntil([&] { return !d.isVisible(); }, 240000));
      }
      if (d.objectName() == "144") d.findChild<QPushButton*>("1")->click();
      if (d.objectName() == "138") {
        d.findChild<QRadioButton*>("1068")->click();
        d.findChild<QPushButton*>("1")->click();
      }
    };
    profiler_->PostRunMessage(WM_RUN_PROFILING);
    EXPECT_TRUE(WaitUntil([&] { return opened.size() == 3 && !ui_.messages.empty(); }, 240000));
    return opened;
  }

  // The CPM test as the user starts it: the wizard, the test, the report.
  void RunCpmTest(const std::string& pdf) {
    bool reported = false;
    ui_.printFile = pdf;
    ui_.script = [&](QDialog& d) {
      if (d.windowTitle() == "Settings") {
        ASSERT_TRUE(WaitUntil([&] { return d.findChild<QPushButton*>(QString::number(ID_WIZNEXT))->isVisible(); }));
        d.findChild<QPushButton*>(QString::number(ID_WIZNEXT))->click();
        d.findChild<QPushButton*>(QString::number(ID_WIZFINISH))->click();
      } else if (d.objectName() == "159") {
        ASSERT_TRUE(WaitUntil([&] { return !d.isVisible(); }, 240000));
      } else if (d.objectName() == "160") {
        d.findChild<QPushButton*>("1113")->click();
        reported = true;
        d.findChild<QPushButton*>("1")->click();
      }
    };
    profiler_->RunCommand(ID_CPM_TEST_WIZARD);
    EXPECT_TRUE(WaitUntil([&] { return reported; }, 240000));
  }

  void RestartDriver() {
    profiler_.reset();
    app().ExitInstance();
    kldsp::releaseApp();
    ASSERT_EQ(kl::test::runTool("klsc", {"stop", "ZRPCI"}).exitCode, 0);
    const auto started = kl::test::runTool("klsc", {"start", "ZRPCI"});
    ASSERT_EQ(started.exitCode, 0) << started.err;
    ASSERT_TRUE(app().InitInstance());
    ui_.script = nullptr;
    profiler_ = std::make_unique<CProfilerApp>();
    profiler_->serviceWaitMs = 0;
    ASSERT_TRUE(profiler_->InitInstance());
  }

  std::string dataDir_;
};

class ProfileFlow : public Europe425Flow {
 protected:
  void BeforeStart() override {
    Europe425Flow::BeforeStart();
    const ProfileStore store = ProfilerProfile();
    store.WriteInt("Setup", "Channel", 1);
    store.WriteInt("Setup", "CPM1Chan", 2);
    store.WriteInt("Call", "CPMSet1", 1);
    store.WriteInt("Call", "CPMSet2", 0);
    for (const char* tone : {"Dial1", "Ringback1", "Busy1", "Hangup1"}) store.WriteInt("Call", tone, 1);
    store.WriteInt("Call", "User1", 0);
    store.WriteInt("Call", "Auto", 1);
    // A 1 s / 4 s ringback: its recording takes four bursts, and the
    // hang-up job answers on the fourth.
    store.WriteInt("Call", "MaxHangup", 20);
    store.WriteInt("Call", "MaxRingback", 20);
    store.WriteInt("Test", "MaxHangup", 15);
  }
};

TEST_F(ProfileFlow, TheProfiledTablesLetTheDriverDetectTheLinesTones) {
  // The built-in records are for other tones: nothing is detected.
  const std::string before = dataDir_ + "/before.pdf";
  RunCpmTest(before);
  const std::string missed = kl::ui::testing::PdfText(before);
  for (const char* row : {"DIAL 0 0 0", "No dial tone", "RINGBACK 0 0 0", "No ringback tone", "BUSY 0 0 0",
                          "No busy tone", "HANGUP", "No Hangup tone"})
    EXPECT_NE(missed.find(row), std::string::npos) << row << "\n" << missed;

  // Record, analyse and make the profile, as the wizards' end starts it.
  EXPECT_EQ(Profile(), (std::vector<std::string>{"148", "144", "138"}));
  ASSERT_FALSE(ui_.messages.empty());
  EXPECT_EQ(ui_.messages.back(), profiler_->CompletionText().toStdString());

  QFile profile(QString::fromStdString(dataDir_) + "/CPMTONE.CFG");
  ASSERT_TRUE(profile.open(QIODevice::ReadOnly));
  EXPECT_EQ(profile.readAll().toStdString(), Golden("europe-425.CPMTONE.CFG"));

  // The PCI table as the registry holds it.
  const auto stored = kl::test::runTool("klreg", {"query", kPciKey, "CPMTONE_PARAMS"});
  ASSERT_EQ(stored.exitCode, 0) << stored.err;
  const CPMTONE_PARAMS table = profiler_->profileOutput.pciImage;
  EXPECT_NE(stored.out.find(Hex(&table, sizeof table)), std::string::npos) << stored.out;

  // The driver starts on the new tables: the DSP holds the profiled dial tone.
  RestartDriver();
  REG_CPMTONE dial{};
  ASSERT_EQ(KLGetCpmTone(1, 1, &dial), 0u);
  EXPECT_EQ(dial.signalName, CPM_DIAL1);
  EXPECT_NEAR(dial.freq1, 425, 5);

  const std::string after = dataDir_ + "/after.pdf";
  RunCpmTest(after);
  const std::string found = kl::ui::testing::PdfText(after);
  EXPECT_NE(found.find("; Call Progress Monitoring Tone Testing Report File"), std::string::npos) << found;
  for (const char* result : {"1 Dial tone(s)", "1 Ringback tone(s)", "1 Busy tone(s)", "1 Hangup tone(s)"})
    EXPECT_NE(found.find(result), std::string::npos) << result << "\n" << found;
  EXPECT_EQ(kl::ui::testing::PdfInfo(after, "Title"), "CPMTEST.TXT");
}

// Nothing but the number to call is set: the defaults record, analyse and
// profile every tone of the plan, and the CPM test then detects each one.
class DefaultProfileFlow : public Europe425Flow {};

TEST_F(DefaultProfileFlow, TheDefaultSettingsProfileAndDetectEveryTone) {
  EXPECT_EQ(Profile(), (std::vector<std::string>{"148", "144", "138"}));
  EXPECT_EQ(ui_.messages, std::vector<std::string>{profiler_->CompletionText().toStdString()})
      << "no tone left out, no hang-up tone missing";
  const CPM_SET& set = profiler_->analysis.sets[0];
  for (int tone = 0; tone < 4; ++tone) EXPECT_EQ(set.slots[tone].status, SLOT_OK) << tone;

  RestartDriver();
  const std::string report = dataDir_ + "/report.pdf";
  RunCpmTest(report);
  const std::string found = kl::ui::testing::PdfText(report);
  for (const char* result : {"1 Dial tone(s)", "1 Ringback tone(s)", "1 Busy tone(s)", "1 Hangup tone(s)"})
    EXPECT_NE(found.find(result), std::string::npos) << result << "\n" << found;
}

}  // namespace
}  // namespace profiler_testing
