// CHANSCOPE's mask and detection-mode dialogs driven through their check
// boxes and edits, and what the channels got.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <map>

#include "commands.h"
#include "dialog_commands.h"
#include "monitor_fixture.h"

namespace {

using chanscope_testing::Monitor;
using chanscope_testing::WaitUntil;

// Runs the mask commands with a script that reads the check boxes, changes some and presses OK,
// then compares the mask kept in the monitor and, where it matters, the one the driver reports for
// the channel. Run() returns the boxes as they stood before its changes, so one call can check the
// previous result and set up the next. The selected channel decides where a mask goes, so tests
// that look at a channel select it first. The detection mode dialog has an edit instead of boxes
// and is scripted separately.
class MonitorMasks : public Monitor {
 protected:
  // Opens the dialog of `command`, notes which boxes were checked, changes
  // the boxes named in `set` and ends with OK.
  std::map<unsigned, bool> Run(unsigned command, const std::map<unsigned, bool>& set = {}) {
    std::map<unsigned, bool> shown;
    // The script runs while the command below is being carried out, so its references to the
    // locals stay valid. It must be replaced before another dialog opens after Run() has returned.
    ui_.script = [&](QDialog& d) {
      caption_ = d.windowTitle();
      // All boxes are noted before the first change; reading them later would mix in the values
      // from `set`.
      for (QCheckBox* box : d.findChildren<QCheckBox*>()) shown[box->objectName().toUInt()] = box->isChecked();
      for (const auto& [id, on] : set) d.findChild<QCheckBox*>(QString::number(id))->setChecked(on);
      d.findChild<QPushButton*>(QString::number(IDOK))->click();
    };
    monitor_->m_commands->Run(command);
    return shown;
  }
  // Takes the ids from an earlier opening, so boxes that were already off are named too and the
  // result does not depend on what the next opening shows.
  static std::map<unsigned, bool> AllOff(const std::map<unsigned, bool>& shown) {
    std::map<unsigned, bool> off;
    for (const auto& [id, on] : shown) off[id] = false;
    return off;
  }
  static uint32_t EventMask(int channel) {
    KL_CHANNEL_STATUS s{};
    // A function that returns a value cannot use ASSERT_EQ, so a failed call is recorded and the
    // zeroed status gives 0.
    EXPECT_EQ(KLGetStatus(channel, &s), 0u);
    return s.words[1];
  }
  QString caption_;
};

TEST_F(MonitorMasks, TheLineEventMaskStartsAt127AndAClearedMaskReachesTheChannelButIsNotRemembered) {
  monitor_->SelectChannel(3);
  const auto first = Run(ID_LINE_EVENT);
  EXPECT_EQ(caption_, "Line Event Mask");
  // 127 is the seven low bits, one for each of 1131 to 1137; 1209 and 1210 stand for bits above
  // them and start clear.
  const std::map<unsigned, bool> shows127{{1131, true}, {1132, true}, {1133, true},  {1134, true}, {1135, true},
                                          {1136, true}, {1137, true}, {1209, false}, {1210, false}};
  EXPECT_EQ(first, shows127);
  Run(ID_LINE_EVENT, AllOff(first));
  EXPECT_EQ(EventMask(3), 0u);
  EXPECT_EQ(monitor_->m_lineEventMask, 0);
  EXPECT_EQ(Run(ID_LINE_EVENT), shows127) << "0 is none set: the next opening shows 127 again";

  // A mask set on channel 3 is what the dialog shows on channel 5.
  Run(ID_LINE_EVENT, {{1131, false}, {1133, false}, {1209, true}, {1210, true}});
  // Starting from 0x7F, clearing 1131 and 1133 takes away 0x05 and leaves 0x7A; 1209 and 1210 add
  // 0x180, which gives 0x1FA.
  EXPECT_EQ(EventMask(3), 0x1FAu);
  EXPECT_EQ(monitor_->m_lineEventMask, 0x1FA);
  monitor_->SelectChannel(5);
  // No box is changed, but Run() still presses OK, and that is what hands the remembered mask to
  // channel 5.
  const auto onFive = Run(ID_LINE_EVENT);
  EXPECT_FALSE(onFive.at(1131));
  EXPECT_TRUE(onFive.at(1209));
  EXPECT_EQ(EventMask(5), 0x1FAu);
  EXPECT_TRUE(ui_.messages.empty());
}

TEST_F(MonitorMasks, TheTerminationMaskIsBuiltFromItsBoxesAlone) {
  const auto first = Run(ID_TERMINATION_EVENT);
  EXPECT_EQ(caption_, "Termination Event Mask");
  for (const unsigned id : {1163u, 1138u, 1144u, 1146u, 1168u}) EXPECT_TRUE(first.at(id)) << id;
  for (const unsigned id : {1164u, 1165u, 1166u, 1167u, 1156u, 1148u, 1149u}) EXPECT_FALSE(first.at(id)) << id;
  EXPECT_EQ(monitor_->m_termMask, 0x0F01) << "the start value's bits without a box are dropped";

  // The boxes without a bit add nothing.
  Run(ID_TERMINATION_EVENT, {{1163, false}, {1164, true}, {1148, true}, {1149, true}});
  // Against 0x0F01, 1163 gives up 0x01 and 1164 brings 0x02, while the four other checked boxes
  // keep 0x0F00.
  EXPECT_EQ(monitor_->m_termMask, 0x0F02);
  Run(ID_TERMINATION_EVENT, AllOff(first));
  EXPECT_EQ(monitor_->m_termMask, 0);
}

TEST_F(MonitorMasks, TheMonitorMaskKeepsItsUnboxedBitsAndDecidesWhetherDialToneIsReported) {
  // The returned boxes are those before 1140 was cleared, so MONI_DIAL is still expected to be set
  // below.
  const auto first = Run(ID_MONITOR_EVENT, {{1140, false}});
  EXPECT_EQ(caption_, "Monitor Event Mask");
  EXPECT_TRUE(first.at(1138));   // MONI_BUSY
  EXPECT_TRUE(first.at(1140));   // MONI_DIAL
  EXPECT_TRUE(first.at(1141));   // MONI_RINGBACK
  EXPECT_FALSE(first.at(1145));  // MONI_REVERSAL
  EXPECT_EQ(monitor_->m_moniMask, 0x21);
  monitor_->m_moniMask |= 0x8;  // a bit without a box
  Run(ID_MONITOR_EVENT, {{1140, true}, {1145, true}});
  // 0x21 with the added 0x8 is 0x29; the two boxes bring 0x404, which makes 0x42D. A mask built
  // from the boxes alone would have lost the 0x8.
  EXPECT_EQ(monitor_->m_moniMask, 0x42D);

  // With MONI_DIAL set, trunk 1 off hook reports the exchange's dial tone.
  monitor_->SelectChannel(1);
  // Sends the remembered mask to channel 1 before the line goes off hook, so that the dial tone is
  // already being watched for.
  Run(ID_MONITOR_EVENT);
  monitor_->m_commands->Run(ID_OFFHOOK);
  EXPECT_TRUE(WaitUntil([&] { return HasLine("Ch. 1  EVT_MON_DIAL"); }, 20000)) << Lines().join("\n").toStdString();
}

TEST_F(MonitorMasks, TheDetectionModeIsReadBeforeTheDialogAndOnlyZeroToThreeAreSent) {
  monitor_->SelectChannel(2);
  struct Case {
    const char* typed;
    const char* message;  // null: accepted
  };
  // The accepted text has to come last, because it closes the dialog that the loop is working on.
  // "4" and "-1" are refused with different ranges: 4 passes the 16-bit check and fails the one
  // for modes.
  const Case cases[] = {
      {"4", "Please enter an integer between 0 and 3."},
      {"x", "Please enter a positive integer."},
      {"-1", "Please enter an integer between 0 and 65535."},
      {"1", nullptr},
  };
  QString text;
  ui_.script = [&](QDialog& d) {
    caption_ = d.windowTitle();
    text = d.findChild<QLabel*>("1288")->text();
    for (const Case& c : cases) {
      // Cleared for each text, so the comparison sees just the message of this attempt.
      ui_.messages.clear();
      d.findChild<QLineEdit*>("1287")->setText(c.typed);
      d.findChild<QPushButton*>(QString::number(IDOK))->click();
      EXPECT_EQ(d.isVisible(), c.message != nullptr) << c.typed;
      if (c.message)
        EXPECT_EQ(ui_.messages, std::vector<std::string>{c.message}) << c.typed;
      else
        EXPECT_TRUE(ui_.messages.empty()) << c.typed;
    }
  };
  monitor_->m_commands->Run(ID_DETECTION_MODE);
  EXPECT_EQ(caption_, "DTMF/MF detection");
  // 9 is no mode the dialog accepts, so a call that left the variable alone would not pass for a
  // stored 1.
  uint16_t mode = 9;
  ASSERT_EQ(KLGetDetectionMode(2, &mode), 0u);
  EXPECT_EQ(mode, 1);

  // The next opening shows the channel's mode and its text.
  QString shown;
  ui_.script = [&](QDialog& d) {
    shown = d.findChild<QLineEdit*>("1287")->text();
    text = d.findChild<QLabel*>("1288")->text();
  };
  monitor_->m_commands->Run(ID_DETECTION_MODE);
  EXPECT_EQ(shown, "1");
  EXPECT_EQ(text, "DTMF Detection Enabled On Leading Edge");
}

}  // namespace
