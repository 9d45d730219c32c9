// CHANSCOPE's board information dialog on a simulated world of two boards:
// the system line, each board's serial number, OEM text and features.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QGroupBox>
#include <QListWidget>
#include <QPlainTextEdit>

#include <array>
#include <string>

#include "board_info_dialog.h"
#include "commands.h"
#include "dialog_commands.h"
#include "monitor_fixture.h"
#include "two_board_world.h"

namespace {

using chanscope_testing::Monitor;

TEST(SerialNumberText, TrailingUnprogrammedBytesGoAndEveryOtherDigitStays) {
  struct Case {
    std::array<uint8_t, 8> serial;
    const char* text;
  };
  // Only the run of FF at the end is dropped. The third serial loses its last four bytes but keeps
  // the FF in front of 01 and of 02, trailing 00 bytes stay as digits, and a serial of nothing but
  // FF gives an empty text.
  const Case cases[] = {
      {{0x12, 0x34, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, "1234"},
      {{0x1F, 0xF0, 0x08, 0x41, 0x00, 0x00, 0x00, 0x00}, "1ff0084100000000"},
      {{0xFF, 0x01, 0xFF, 0x02, 0xFF, 0xFF, 0xFF, 0xFF}, "ff01ff02"},
      {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(SerialNumberText(c.serial), c.text);
}

// The default board and a second one whose serial number ends unprogrammed,
// with the other feature bits.
class MonitorBoardInfo : public Monitor {
 protected:
  std::string WorldText() const override {
    return kl::testing::TwoBoardWorld(R"(
option-word-10 = 0x0050
option-word-11 = 0x0018
serial = 0xFFFFFFFF1F12
oem-text = "Second voice board"
)");
  }
};

// Copies, not pointers to the widgets: both boards are read from the same controls, and the checks
// run after the command has returned.
struct Shown {
  QString caption, system, group, board;
  QStringList boards, features;
};

// Finds the controls by object name, which is the control id in decimal, so a changed id in the
// dialog has to be changed here too.
Shown Read(QDialog& d) {
  Shown s;
  s.caption = d.windowTitle();
  s.system = d.findChild<QPlainTextEdit*>("1238")->toPlainText();
  s.group = d.findChild<QGroupBox*>("1001")->title();
  s.board = d.findChild<QPlainTextEdit*>("1239")->toPlainText();
  auto* combo = d.findChild<QComboBox*>("1000");
  for (int i = 0; i < combo->count(); ++i) s.boards << combo->itemText(i);
  auto* list = d.findChild<QListWidget*>("1007");
  for (int i = 0; i < list->count(); ++i) s.features << list->item(i)->text();
  return s;
}

TEST_F(MonitorBoardInfo, ShowsTheSystemAndEachChosenBoard) {
  Shown first, second;
  int selected = -1;
  ui_.script = [&](QDialog& d) {
    first = Read(d);
    auto* combo = d.findChild<QComboBox*>("1000");
    combo->setCurrentIndex(1);
    // Qt emits activated only for a choice made by the user, not for setCurrentIndex, so the test
    // sends it to reach the dialog's handler.
    Q_EMIT combo->activated(1);
    second = Read(d);
    // Read after the handler has run, to show that filling in board 1 does not move the selection
    // back.
    selected = combo->currentIndex();
  };
  monitor_->m_commands->Run(ID_SYSTEM_INFO);
  EXPECT_TRUE(ui_.messages.empty());
  EXPECT_EQ(first.caption, "System and Board Description");
  EXPECT_EQ(first.system.toStdString(),
            "Driver Version :2.02.00.01  Firmware Version :3.00.12.03  Total Number of Boards: 2  "
            "Total Audio Channels:2      Total Voice Channels:16");
  EXPECT_EQ(first.boards, (QStringList{"0", "1"}));
  EXPECT_EQ(first.group, "Board Description for Board 0");
  EXPECT_EQ(first.board.toStdString(),
            "Serial Number : a586084101000000\t\t\t\t\tOEM Information :Simulated voice board");
  // The blank after "WAV" and the tab after "MF" below belong to the list texts; the comparison
  // counts them.
  EXPECT_EQ(first.features, (QStringList{"WAV ", "MVIP", "Volume", "Caller ID ", "Conference", "Call Logging"}));

  EXPECT_EQ(selected, 1);
  EXPECT_EQ(second.group, "Board Description for Board 1");
  // The low bytes of 0xFFFFFFFF1F12 come first as 12 1f, then 0841 as on board 0, and the FF bytes
  // at the end are dropped.
  EXPECT_EQ(second.board.toStdString(), "Serial Number : 121f0841\t\t\t\t\tOEM Information :Second voice board");
  // None of board 0's six features is among these four, so a list that was not emptied between
  // boards would fail here.
  EXPECT_EQ(second.features, (QStringList{"MF\t", "Silence Compression", "FAX", "PULSE"}));
}

TEST_F(MonitorBoardInfo, AnIsaSystemAddsTheBoardsInterruptAndPorts) {
  KL_BOARD_INFO info{};
  ASSERT_EQ(KLGetBoardInfo(0, &info), 0u);
  // Set before the command runs, since the dialog takes its form from it; the simulated world
  // itself stays the same.
  monitor_->m_busType = 1;
  Shown shown;
  ui_.script = [&](QDialog& d) { shown = Read(d); };
  monitor_->m_commands->Run(ID_SYSTEM_INFO);
  const QString tabs(5, QChar('\t'));
  // The expected numbers come from the driver's own answer, the interrupt in decimal and the base
  // address in hex without leading zeros.
  EXPECT_EQ(shown.board, "Serial Number : a586084101000000" + tabs + "OEM Information :Simulated voice board" + tabs +
                             QString("IRQ : %1").arg(info.words[5]) + tabs +
                             QString("Base Address :0x%1").arg(info.words[4], 0, 16));
}

}  // namespace
