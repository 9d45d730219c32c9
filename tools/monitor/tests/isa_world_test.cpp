// CHANSCOPE on the KLDSP driver and the shipped ISA world, as its users meet
// it: the trunk channel of one board calls the line of another board's
// trunk channel, which answers; digits dialled on one end are collected at
// the other, and a file played at one end is recorded at the other.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "commands.h"
#include "dialog_commands.h"
#include "kl/test_env.h"
#include "monitor_fixture.h"

namespace {

using chanscope_testing::Monitor;
using chanscope_testing::WaitUntil;
using namespace kl::test;
namespace fs = std::filesystem;

void Type(QDialog& d, unsigned id, const QString& text) { d.findChild<QLineEdit*>(QString::number(id))->setText(text); }
void Click(QDialog& d, unsigned id) { d.findChild<QPushButton*>(QString::number(id))->click(); }
void Choose(QDialog& d, unsigned id, int index) {
  QComboBox* combo = d.findChild<QComboBox*>(QString::number(id));
  combo->setCurrentIndex(index);
  Q_EMIT combo->activated(index);
}

constexpr int kUlawPcm = 2;  // the media dialogs' "u-Law PCM"
constexpr double kToneDbm0 = -10;

class IsaMonitor : public Monitor {
 protected:
  std::string BaseWorld() const override {
    std::ifstream in(kl::testing::sourceDir() + "/sim/world/isa-world.conf");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  bool Isa() const override { return true; }
  void SetUp() override {
    Monitor::SetUp();
    dir_ = fs::temp_directory_path() / ("chanscope_isa." + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override {
    Monitor::TearDown();
    fs::remove_all(dir_);
  }
  // Selects the channel's row, as a click does.
  void Select(int channel) {
    monitor_->m_channelList.SetItemState(channel - 1, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    monitor_->m_channelList.SelectChannelFromRow();
  }
  void Run(unsigned command, const std::function<void(QDialog&)>& script) {
    ui_.script = script;
    monitor_->m_commands->Run(command);
  }
  bool Shows(int channel, const char* event, int ms = 20000) {
    return WaitUntil([&] { return Cell(channel - 1, 3).startsWith(event); }, ms);
  }
  fs::path dir_;
};

TEST_F(IsaMonitor, ATrunkCallsAnotherBoardsLineDialsPlaysAndRecords) {
  // The trunk boards' channels are trunks; the phone-side boards' rows are
  // titled by their line types.
  EXPECT_EQ(Cell(0, 0), "TRUNK 1");
  EXPECT_EQ(Cell(8, 0), "TRUNK 9");
  EXPECT_EQ(Cell(16, 0), "STATION 17");
  EXPECT_EQ(Cell(24, 0), "PT 25");

  // Channel 1 (board 0) calls trunk4, the line of channel 9 (board 1); it
  // rings there and channel 9 answers.
  Select(1);
  Run(ID_CALL_STRING, [](QDialog& d) {
    Type(d, 1055, "5551004");
    Click(d, IDOK);
  });
  ASSERT_EQ(Cell(0, 1), "CALL_STRING");
  ASSERT_TRUE(Shows(9, "EVT_RINGS")) << Cell(8, 3).toStdString();
  // Channel 1 hears the ringback before channel 9 answers.
  auto ringbackHeard = [] {
    KL_CHANNEL_STATUS s{};
    return KLGetStatus(1, &s) == 0 && (s.words[8] & 0x04) != 0;
  };
  ASSERT_TRUE(WaitUntil(ringbackHeard, 20000)) << Lines().join("\n").toStdString();
  Select(9);
  monitor_->m_commands->Run(ID_OFFHOOK);
  ASSERT_TRUE(waitForWorldState("trunk4", "answered")) << worldState("trunk4");
  ASSERT_TRUE(Shows(1, "EVT_CPM_STOP")) << Cell(0, 3).toStdString();
  KL_CALL_RESULT result{};
  ASSERT_EQ(KLGetCallResult(1, &result), 0u);
  EXPECT_EQ(result.words[1], 10u) << "CPM_CONNECT";

  // Channel 1 collects three digits that channel 9 dials.
  Select(1);
  Run(ID_GET_DIGITS, [](QDialog& d) {
    Type(d, 1057, "20000");
    Type(d, 1079, "3");
    Click(d, IDOK);
  });
  ASSERT_EQ(Cell(0, 1), "GET_DIGITS");
  Select(9);
  Run(ID_DIAL_DTMF, [](QDialog& d) {
    Type(d, 1055, "123");
    Click(d, IDOK);
  });
  ASSERT_TRUE(Shows(1, "EVT_MAXDIGITS")) << Cell(0, 3).toStdString();
  EXPECT_EQ(monitor_->m_digits.Text(), "123");

  // Channel 9 records for six seconds what channel 1 plays: a tone of two.
  const fs::path tone = dir_ / "tone.ul", recorded = dir_ / "heard.ul";
  WriteAll(tone.string(), Encode(kMulaw, sbt::sineSamples(1000, kToneDbm0, 2000), ""));
  Run(ID_RECORD_FILE, [&](QDialog& d) {
    if (d.objectName() == "105") {  // the control block behind "&Advanced"
      Type(d, 1057, "6000");
      Click(d, IDOK);
      return;
    }
    Type(d, 1029, QString::fromStdString(recorded.string()));
    Choose(d, 1014, kUlawPcm);
    Click(d, 1025);
    Click(d, IDOK);
  });
  ASSERT_EQ(Cell(8, 1), "REC_FILE");
  // The play starts once the record takes data (after its beep).
  ASSERT_TRUE(WaitUntil([] {
    KL_CHANNEL_STATUS s{};
    return KLGetStatus(9, &s) == 0 && s.words[5] > 0;
  }));
  Select(1);
  Run(ID_PLAY_FILE, [&](QDialog& d) {
    Type(d, 1029, QString::fromStdString(tone.string()));
    Choose(d, 1014, kUlawPcm);
    Click(d, IDOK);
  });
  ASSERT_EQ(Cell(0, 1), "PLAY_FILE");
  ASSERT_TRUE(Shows(1, "EVT_EOF")) << Cell(0, 3).toStdString();
  ASSERT_TRUE(Shows(9, "EVT_MAXTIME")) << Cell(8, 3).toStdString();
  Select(9);
  const HeardTone heard = Measure(Decode(kMulaw, ReadAll(recorded.string())), 1000);
  EXPECT_NEAR(heard.hz, 1000, 10);
  EXPECT_GE(heard.ms, 1500u);
  EXPECT_TRUE(ui_.messages.empty()) << ui_.messages.front();

  // Both ends hang up.
  monitor_->m_commands->Run(ID_ONHOOK);
  Select(1);
  monitor_->m_commands->Run(ID_ONHOOK);
  EXPECT_TRUE(waitForWorldState("trunk1", "idle")) << worldState("trunk1");
  EXPECT_TRUE(waitForWorldState("trunk4", "idle")) << worldState("trunk4");
}

}  // namespace
