// A profile made on the ISA boards: the profiler on the KLDSP service writes
// the ISA tone table and the user tones into the ISA driver's key, and the
// driver, started again, loads them into its DSPs.
#include <QComboBox>
#include <QPushButton>
#include <QRadioButton>

#include <filesystem>
#include <fstream>

#include <tool_runner.h>

#include "board_api_app.h"
#include "kl/root.h"
#include "profiler_commands.h"
#include "profiler_fixture.h"
#include "tone_recording.h"

namespace profiler_testing {
namespace {

using zranalyzer::test::ToneSpec;

// Channels in this world count from 0, while the driver calls in the test count from 1. The two
// lines therefore sit on driver channels 1 and 2, and channels 3 to 8 have no line.
const char kIsaWorld[] =
    "[isa-board first]\nport = 0x300\nchannels = 8\ntype = 41\nfirmware-version = 0x0403\n"
    "[line trunk1]\nnumber = 5551001\nboard = first\nchannel = 0\n"
    "[line trunk2]\nnumber = 5551002\nboard = first\nchannel = 1\n";
const char* const kIsaKey = "HKLM\\SYSTEM\\CurrentControlSet\\Services\\KLDSP\\Parameters";

// Built directly on the gtest base, so that the test itself can close the driver connection, stop
// the service and call StartDriver a second time.
class IsaProfile : public ::testing::Test {
 protected:
  // The world is written before the install and the driver start. A failed ASSERT in StartDriver
  // only leaves that helper, hence the HasFatalFailure check. The data directory is stored before
  // StartProfiler, because Record takes its paths from the running profiler's settings.
  void SetUp() override {
    std::ofstream(kl::root::worldFile()) << kIsaWorld;
    ASSERT_EQ(kl::test::runInstall(), 0);
    StartDriver();
    if (HasFatalFailure()) return;
    ForgetSettings();
    dataDir_ = kl::root::dir() + "/isa-profile";
    std::filesystem::create_directories(dataDir_);
    const ProfileStore store = ProfilerProfile();
    store.WriteString("Files", "Directory", QString::fromStdString(dataDir_));
    StartProfiler();
  }
  // Reverse order of the start: the profiler goes first, then the library's connection, then the
  // service. An already empty profiler_ is fine here, as after the restart in the test.
  void TearDown() override {
    profiler_.reset();
    kldsp::theApp().ExitInstance();
    kldsp::releaseApp();
    kl::test::runTool("klsc", {"stop", "KLDSP"});
    ForgetToneTables();
  }
  void StartDriver() {
    const auto started = kl::test::runTool("klsc", {"start", "KLDSP"});
    ASSERT_EQ(started.exitCode, 0) << started.out << started.err;
    ASSERT_TRUE(kldsp::theApp().InitInstance());
    ASSERT_EQ(kldsp::theApp().busType, kldsp::kBusIsa);
  }
  void StartProfiler() {
    profiler_ = std::make_unique<CProfilerApp>();
    profiler_->serviceWaitMs = 0;
    ASSERT_TRUE(profiler_->InitInstance());
    ASSERT_TRUE(profiler_->connectionOpen);
    ASSERT_TRUE(profiler_->isISA);
  }
  // Writes set 0's data file for this tone index, so the profiler must already be running.
  void Record(int tone, const ToneSpec& spec) {
    const std::string path = profiler_->settings.files.DataFile(0, tone).toStdString();
    ASSERT_TRUE(zranalyzer::test::writeRecording(path, zranalyzer::test::generateTone(spec)));
  }

  ScriptedUi ui_;
  std::unique_ptr<CProfilerApp> profiler_;
  std::string dataDir_;
};

TEST_F(IsaProfile, TheIsaDriverLoadsTheWrittenTablesIntoItsDsps) {
  // Tones the installed table does not hold at these places.
  Record(0, ToneSpec{.f1 = 425, .totalMs = 2000});
  Record(2, ToneSpec{.f1 = 480, .f2 = 620, .on1 = 250, .off1 = 250, .totalMs = 4000});
  Record(4, ToneSpec{.f1 = 1000, .on1 = 300, .off1 = 700, .totalMs = 6000});
  // The slot, id, digit and event set here are read back from the DSP at the end: the id returns
  // as the signal name and the event as the action.
  profiler_->userTone.index = 16;
  profiler_->userTone.id = 5;
  profiler_->userTone.digit = '#';
  profiler_->userTone.event = 5;
  ui_.script = [](QDialog& d) {
    if (d.objectName() == "144") d.findChild<QPushButton*>("1")->click();
  };
  profiler_->RunCommand(ID_ANALYZE);
  ASSERT_EQ(profiler_->analysis.run.analysed, 1);
  // Drops what the analysis said, so the last message checked below comes from Make Profile.
  ui_.messages.clear();
  ui_.script = [](QDialog& d) {
    auto* user = d.findChild<QComboBox*>("1054");
    user->setCurrentIndex(user->findText("CPM Set1"));
    d.findChild<QRadioButton*>("1067")->click();
    d.findChild<QPushButton*>("1")->click();
  };
  profiler_->RunCommand(ID_MAKE_PROFILE);
  ASSERT_FALSE(ui_.messages.empty());
  EXPECT_EQ(ui_.messages.back(),
            "Profiling completed.  Please exit Profiler and restart the KLDSP driver for all the new CPM values to "
            "take effect");

  // Both values stand in the ISA driver's key as built.
  const PATTERN_PARAMS table = profiler_->profileOutput.isaImage;
  const kl::applet::UserTones users = profiler_->profileOutput.userImage;
  for (const auto& [name, data, size] :
       {std::tuple<const char*, const void*, size_t>{"PATTERN_PARAMS", &table, 900}, {"USRTONE_PARAMS", &users, 138}}) {
    const auto stored = kl::test::runTool("klreg", {"query", kIsaKey, name});
    ASSERT_EQ(stored.exitCode, 0) << stored.err;
    EXPECT_NE(stored.out.find(Hex(data, size)), std::string::npos) << name << "\n" << stored.out;
  }
  EXPECT_NEAR(table.tones[0].freq1, 425, 3) << "no listed tone: in Hz";
  // Rows are packed: tone 1 has no recording, so the busy tone recorded as tone 2 lands in row 1.
  EXPECT_EQ(table.tones[1].signalName, CPM_BUSY1);
  EXPECT_EQ(table.tones[1].freq1, 4) << "480 Hz stored as the driver's code";
  EXPECT_EQ(table.tones[1].freq2, 5);

  // The driver started again: every DSP channel holds the profile.
  profiler_.reset();
  kldsp::theApp().ExitInstance();
  kldsp::releaseApp();
  ASSERT_EQ(kl::test::runTool("klsc", {"stop", "KLDSP"}).exitCode, 0);
  StartDriver();
  // The first and last channels of the board; channel 8 has no line, yet its DSP must hold the
  // same tables.
  for (int channel : {1, 8}) {
    SCOPED_TRACE(channel);
    REG_CPMTONE dial{};
    ASSERT_EQ(KLGetCpmTone(channel, 0, &dial), 0u);
    EXPECT_EQ(dial.signalName, CPM_DIAL1);
    EXPECT_NEAR(dial.freq1, 425, 3);
    EXPECT_EQ(dial.freq2, 0);
    REG_CPMTONE busy{};
    ASSERT_EQ(KLGetCpmTone(channel, 1, &busy), 0u);
    EXPECT_EQ(busy.signalName, CPM_BUSY1);
    EXPECT_EQ(busy.cycles, 3);
    // Exact, unlike the 425 Hz dial tone: the table holds codes 4 and 5 for this pair, and the
    // driver gives them back in Hz.
    EXPECT_EQ(busy.freq1, 480);
    EXPECT_EQ(busy.freq2, 620);
    // The lower limit is 70% of the on time: 250 ms gives 175, and the user tone's 300 ms gives
    // 210.
    EXPECT_NEAR(busy.cadence1HiMin, 175, 20);
    uint8_t digit = 0, action = 0, flags = 0;
    REG_CPMTONE user{};
    ASSERT_EQ(KLGetUsrTone(channel, 16, &digit, &action, &flags, &user), 0u);
    EXPECT_EQ(user.signalName, 5) << "the user's tone id";
    EXPECT_NEAR(user.freq1, 1000, 3);
    EXPECT_NEAR(user.cadence1HiMin, 210, 30);
    EXPECT_EQ(digit, '#');
    EXPECT_EQ(action, 5);
    EXPECT_EQ(flags, 1);
  }
}

}  // namespace
}  // namespace profiler_testing
