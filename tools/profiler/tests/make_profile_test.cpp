// Make Profile as a user runs it: recordings in the data directory are
// analysed, the dialog offers the sets that have them, the profile goes to
// the file or the registry as chosen, and the Preview prints what would be
// written.
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QPushButton>
#include <QRadioButton>

#include <filesystem>

#include <tool_runner.h>

#include "kl/root.h"
#include "pdf_text.h"
#include "profiler_commands.h"
#include "profiler_fixture.h"
#include "tone_recording.h"

namespace profiler_testing {
namespace {

using zranalyzer::test::ToneSpec;

const char* const kPciKey = "HKLM\\SYSTEM\\CurrentControlSet\\Services\\ZRPCI\\ZRPCI0\\Parameters";

class MakeProfile : public Profiler {
 protected:
  void BeforeStart() override {
    dataDir_ =
        UseDataDirectory(std::string("profile-") + testing::UnitTest::GetInstance()->current_test_info()->name());
    const ProfileStore store = ProfilerProfile();
    store.WriteInt("Call", "CPMSet1", 1);
    store.WriteInt("Call", "CPMSet2", 1);
  }
  // Writes a recording of the tone as the data file of set s (0, 1), tone t.
  void Record(int s, int t, const ToneSpec& spec) {
    const std::string path = profiler_->settings.files.DataFile(s, t).toStdString();
    ASSERT_TRUE(zranalyzer::test::writeRecording(path, zranalyzer::test::generateTone(spec)));
  }
  void Analyse() {
    ui_.script = [](QDialog& d) {
      if (d.objectName() == "144") d.findChild<QPushButton*>("1")->click();
    };
    profiler_->RunCommand(ID_ANALYZE);
    ASSERT_EQ(profiler_->analysis.run.analysed, 1);
  }
  static QStringList Items(QDialog& d, unsigned id) {
    QStringList items;
    auto* combo = d.findChild<QComboBox*>(QString::number(id));
    for (int i = 0; i < combo->count(); ++i) items << combo->itemText(i);
    return items;
  }
  static void Pick(QDialog& d, unsigned id, const QString& text) {
    auto* combo = d.findChild<QComboBox*>(QString::number(id));
    combo->setCurrentIndex(combo->findText(text));
  }
  QString ProfilePath() const { return QString::fromStdString(dataDir_) + "/CPMTONE.CFG"; }
  std::string dataDir_;
};

const ToneSpec kDial{.f1 = 350, .f2 = 440, .totalMs = 2000};
const ToneSpec kBusy{.f1 = 480, .f2 = 620, .on1 = 500, .off1 = 500, .totalMs = 5000};

TEST_F(MakeProfile, OffersTheSetsThatHaveARecordingAndWritesTheRegistryAlone) {
  Record(0, 0, kDial);
  Record(1, 0, kDial);
  Record(0, 2, kBusy);
  Analyse();
  const auto before = kl::test::runTool("klreg", {"query", kPciKey, "CPMTONE_PARAMS"});
  std::map<unsigned, QStringList> items;
  std::map<unsigned, QString> shown;
  ui_.messages.clear();
  ui_.script = [&](QDialog& d) {
    ASSERT_EQ(d.objectName(), "138");
    for (unsigned id : {1050u, 1051u, 1052u, 1053u, 1054u}) {
      items[id] = Items(d, id);
      shown[id] = d.findChild<QComboBox*>(QString::number(id))->currentText();
    }
    Pick(d, 1050, "Both");
    d.findChild<QRadioButton*>("1067")->click();
    d.findChild<QPushButton*>("1")->click();
  };
  ASSERT_TRUE(profiler_->IsCommandEnabled(ID_MAKE_PROFILE));
  profiler_->RunCommand(ID_MAKE_PROFILE);
  EXPECT_EQ(items[1050], (QStringList{"None", "CPM Set1", "CPM Set2", "Both"}));
  EXPECT_EQ(shown[1050], "CPM Set1");
  EXPECT_EQ(items[1051], QStringList{"None"});
  EXPECT_EQ(shown[1051], "None");
  EXPECT_EQ(items[1052], (QStringList{"None", "CPM Set1"}));
  EXPECT_EQ(shown[1052], "CPM Set1");

  // Registry alone: the text file is gone again; the table holds the two dial tones and the busy tone.
  EXPECT_FALSE(QFile::exists(ProfilePath()));
  ASSERT_FALSE(ui_.messages.empty());
  EXPECT_EQ(ui_.messages.back(), profiler_->CompletionText().toStdString());
  const auto after = kl::test::runTool("klreg", {"query", kPciKey, "CPMTONE_PARAMS"});
  ASSERT_EQ(after.exitCode, 0) << after.err;
  EXPECT_NE(after.out, before.out);
  EXPECT_NE(after.out.find(Hex(&profiler_->profileOutput.pciImage, sizeof(CPMTONE_PARAMS))), std::string::npos)
      << after.out;
  const CPMTONE_PARAMS& table = profiler_->profileOutput.pciImage;
  EXPECT_EQ(table.tones[1].signalName, CPM_DIAL1);
  EXPECT_EQ(table.tones[2].signalName, CPM_DIAL2);
  EXPECT_EQ(table.tones[3].signalName, CPM_BUSY1);
  EXPECT_NEAR(table.tones[3].cadence1HiMin, 350, 30);
  EXPECT_EQ(table.tones[4].signalName, 0);
}

// A chosen tone whose recording gives no cadence makes no row: Make Profile
// says so, and writes the tones it has.
TEST_F(MakeProfile, AToneWithoutItsCadenceIsLeftOutAndSaidSo) {
  Record(0, 0, kDial);
  // One busy burst, then quiet.
  Record(0, 2, ToneSpec{.f1 = 480, .f2 = 620, .on1 = 500, .off1 = 3000, .totalMs = 1500});
  Analyse();
  ASSERT_EQ(profiler_->analysis.sets[0].slots[2].status, SLOT_NO_CADENCE);
  ui_.messages.clear();
  ui_.script = [&](QDialog& d) {
    ASSERT_EQ(d.objectName(), "138");
    ASSERT_EQ(d.findChild<QComboBox*>("1052")->currentText(), "CPM Set1");
    d.findChild<QRadioButton*>("1067")->click();
    d.findChild<QPushButton*>("1")->click();
  };
  profiler_->RunCommand(ID_MAKE_PROFILE);
  // After the hang-up checks of the two sets, which recorded no hang-up tone.
  ASSERT_GE(ui_.messages.size(), 2u);
  EXPECT_EQ(std::vector<std::string>(ui_.messages.end() - 2, ui_.messages.end()),
            (std::vector<std::string>{
                "These tones were left out of the profile:\nCPM Set1 BUSY (BUSY1.VOX): no repeating cadence was heard "
                "(each on and off time must be heard twice, clear of the noise: record longer or on a quieter line)",
                profiler_->CompletionText().toStdString()}));
  const CPMTONE_PARAMS& table = profiler_->profileOutput.pciImage;
  EXPECT_EQ(table.tones[1].signalName, CPM_DIAL1);
  EXPECT_EQ(table.tones[2].signalName, 0);
}

TEST_F(MakeProfile, PreviewListsAndPrintsTheRowsWithThePredefinedTones) {
  Record(0, 0, kDial);
  Record(0, 2, kBusy);
  Analyse();
  ui_.printFile = dataDir_ + "/preview.pdf";
  std::vector<std::vector<std::string>> rows;
  ui_.script = [&](QDialog& d) {
    if (d.objectName() == "138") {
      d.findChild<QCheckBox*>("1077")->click();
      d.findChild<QCheckBox*>("1082")->click();
      d.findChild<QPushButton*>("3")->click();
      return;  // the Make Profile dialog is cancelled
    }
    ASSERT_EQ(d.objectName(), "149");
    auto* list = d.findChild<QWidget*>("61209");
    ASSERT_NE(list, nullptr);
    d.findChild<QPushButton*>("1083")->click();
  };
  profiler_->RunCommand(ID_MAKE_PROFILE);
  EXPECT_EQ(ui_.printed, std::vector<std::string>{"CPMTONE.CFG"});
  const std::string text = kl::ui::testing::PdfText(ui_.printFile);
  EXPECT_EQ(kl::ui::testing::PdfInfo(ui_.printFile, "Title"), "CPMTONE.CFG");
  EXPECT_EQ(kl::ui::testing::PdfPages(ui_.printFile), 1);
  for (const char* line :
       {"; Call Progress Monitoring configuration file\n", "; for the Orvanta ZRPCI Device Driver\n",
        ";Tone type Index Frequencies Cadences Tolerance Cycles Threshold\n",
        "; 1 2 3 hi1 lo1 hi2 lo2 hi3 lo3 hi(%) lo(%)\n",
        // The continuous dial tone as it is written: on1 3000.
        "\nDIAL_T1 0 349 439 0 3000 0 0 0 0 0 0 0 1 0\n", "\nFAX_T1 2 2085 0 0 2000 0 0 0 0 0 0 0 1 0\n",
        "\nSIT_T1 3 914 1429 1777 450 0 450 0 450 0 30 30 1 0\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
  // The busy row as measured, with the PCI board's cycles.
  EXPECT_NE(text.find("\nBUSY_T1 1 480 619 0 500 500 0 0 0 0 30 30 1 0\n"), std::string::npos) << text;
  // Cancelled: nothing was written.
  EXPECT_FALSE(QFile::exists(ProfilePath()));
}

TEST_F(MakeProfile, AProfilingRunAsksForTheRegistryBeforeTheFileAlone) {
  Record(0, 0, kDial);
  Analyse();
  int questions = 0;
  ui_.messages.clear();
  ui_.script = [&](QDialog& d) {
    ASSERT_EQ(d.objectName(), "138");
    ui_.messages.clear();
    d.findChild<QRadioButton*>("1066")->click();
    d.findChild<QPushButton*>("1")->click();
    // The question keeps the dialog open; the user chooses Both.
    questions = int(ui_.messages.size());
    ASSERT_TRUE(d.isVisible());
    d.findChild<QRadioButton*>("1068")->click();
    d.findChild<QPushButton*>("1")->click();
  };
  EXPECT_EQ(profiler_->MakeProfile(1), 1);
  EXPECT_EQ(questions, 1);
  // The run tells of the completion itself: Make Profile adds nothing.
  EXPECT_EQ(ui_.messages,
            std::vector<std::string>{
                "Please select Registry or Both radio button\n in order to update CPM tone data to Registry!"});
  EXPECT_TRUE(QFile::exists(ProfilePath()));

  // Cancelling the question keeps the file alone and gives 0.
  ui_.answer = IDCANCEL;
  ui_.script = [&](QDialog& d) {
    d.findChild<QRadioButton*>("1066")->click();
    d.findChild<QPushButton*>("1")->click();
  };
  QFile::remove(ProfilePath());
  EXPECT_EQ(profiler_->MakeProfile(1), 0);
  EXPECT_TRUE(QFile::exists(ProfilePath()));
}

}  // namespace
}  // namespace profiler_testing
