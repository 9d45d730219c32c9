// CHANSCOPE's register dialogs driven through their controls on the
// simulated world: what each accepts, and the registers it leaves in the DSP.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

#include <cstring>
#include <string>
#include <vector>

#include "commands.h"
#include "dialog_commands.h"
#include "monitor_fixture.h"

namespace {

using chanscope_testing::Monitor;

// The id must name a line edit of the dialog; the callers use the result without a check.
QLineEdit* Edit(QDialog& d, unsigned id) { return d.findChild<QLineEdit*>(QString::number(id)); }
// setText replaces the whole text and is not held back by a validator, so a value out of range
// reaches the check made on OK.
void Type(QDialog& d, unsigned id, const QString& text) { Edit(d, id)->setText(text); }
void Click(QDialog& d, unsigned id) { d.findChild<QPushButton*>(QString::number(id))->click(); }

// Turns a register record into bytes, so one comparison covers all its members, those a test never
// mentions included. The record must be plain data that can be copied with memcpy, and any padding
// would count too.
template <typename T>
std::vector<uint8_t> Bytes(const T& record) {
  std::vector<uint8_t> b(sizeof record);
  std::memcpy(b.data(), &record, sizeof record);
  return b;
}

using MonitorRegisters = Monitor;

// One value typed into one edit and OK clicked: the dialog closes, or stays
// open with the framework's message.
TEST_F(MonitorRegisters, EachEditAcceptsItsRangeAndRefusesWithTheFrameworksMessage) {
  const std::string kWordRange = "Please enter an integer between 0 and 65535.";
  struct Case {
    unsigned command, edit;
    const char* value;
    std::string message;  // empty: accepted
  };
  // The values sit on or beyond the limits: 65535 passes and 65536 does not, -35 passes for a
  // range of -35 to 20 and 21 does not. Volume and gain share edit 1010 and the range -100 to 20.
  const Case cases[] = {
      {ID_ACTD, 1105, "65535", ""},
      {ID_ACTD, 1105, "65536", kWordRange},
      {ID_ACTD, 1110, "655356", kWordRange},
      {ID_ACTD, 1107, "ten", "Please enter an integer."},
      {ID_ACTD, 1108, "-1", kWordRange},
      {ID_PSTN, 1098, "1", ""},
      {ID_PSTN, 1098, "2", "Please enter an integer between 0 and 1."},
      {ID_PSTN, 1088, "70000", kWordRange},
      {ID_PSTN, 1102, "655356", kWordRange},
      {ID_DTMF_REGS, 1118, "65536", kWordRange},
      {ID_DTMF_REGS, 1120, "65536", kWordRange},
      {ID_PXD, 1112, "-35", ""},
      {ID_PXD, 1112, "-50", "Please enter an integer between -35 and 20."},
      {ID_PXD, 1113, "21", "Please enter an integer between -35 and 20."},
      {ID_VOLUME, 1010, "-50", ""},
      {ID_VOLUME, 1010, "-101", "Please enter an integer between -100 and 20."},
      {ID_GAIN, 1010, "21", "Please enter an integer between -100 and 20."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.command) + " " + std::to_string(c.edit) + " " + c.value);
    ui_.messages.clear();
    // Starts false, so in the refused cases a true value also shows that the script ran.
    bool open = false;
    ui_.script = [&](QDialog& d) {
      Type(d, c.edit, c.value);
      Click(d, IDOK);
      // Read straight after OK, inside the script: an accepted dialog is hidden by then, a refused
      // one still visible.
      open = d.isVisible();
    };
    monitor_->m_commands->Run(c.command);
    if (c.message.empty()) {
      EXPECT_FALSE(open);
      // The streamed part is evaluated only when the check fails, so front() is not called on an
      // empty list.
      EXPECT_TRUE(ui_.messages.empty()) << ui_.messages.front();
    } else {
      EXPECT_TRUE(open);
      EXPECT_EQ(ui_.messages, std::vector<std::string>{c.message});
    }
  }
}

TEST_F(MonitorRegisters, PstnShowsTheLineRegistersAndWritesBackOnlyTheFields) {
  // The registers are read first and serve as the reference, so the test does not depend on the
  // values the simulated DSP starts with.
  KL_PSTN_REGS before{};
  ASSERT_EQ(KLGetPSTN(1, &before), 0u);
  QString flashShown, ringCountShown;
  ui_.script = [&](QDialog& d) {
    EXPECT_EQ(d.windowTitle(), "PSTN ");
    // The shown values are taken before any typing replaces them.
    flashShown = Edit(d, 1082)->text();
    ringCountShown = Edit(d, 1096)->text();
    Type(d, 1082, "!x");
    Type(d, 1086, "");
    Type(d, 1088, "65535");
    Type(d, 1098, "1");
    Type(d, 1103, "4321");
    Click(d, IDOK);
  };
  monitor_->m_commands->Run(ID_PSTN);
  // A zero character is shown as an empty edit, the counterpart of the empty text that is written
  // as 0 below.
  EXPECT_EQ(flashShown, before.flash_char ? QString(QChar(before.flash_char)) : QString());
  EXPECT_EQ(ringCountShown, QString::number(before.ring_count));
  EXPECT_TRUE(ui_.messages.empty());

  // Starts from the registers as they were and changes the five typed fields. Any other field the
  // dialog altered makes the byte comparison fail.
  KL_PSTN_REGS want = before;
  want.flash_char = '!';  // the first character only
  want.pause_char = 0;    // an empty text
  want.pulse_on = 65535;
  want.ring_autoanswer = 1;
  want.max_sil_time = 4321;
  KL_PSTN_REGS after{};
  ASSERT_EQ(KLGetPSTN(1, &after), 0u);
  EXPECT_EQ(Bytes(after), Bytes(want));
}

TEST_F(MonitorRegisters, ActdAndDtmfWriteTheirRegistersAndAFailedModeKeepsTheDialogOpen) {
  ui_.script = [&](QDialog& d) {
    EXPECT_EQ(d.windowTitle(), "ACTD");
    Type(d, 1105, "200");
    Type(d, 1106, "400");
    Type(d, 1107, "100");
    Type(d, 1108, "5000");
    Type(d, 1109, "100");
    Type(d, 1110, "5000");
    Click(d, IDOK);
  };
  monitor_->m_commands->Run(ID_ACTD);
  KL_ACTD_REGS actd{};
  ASSERT_EQ(KLGetACTDRegs(1, &actd), 0u);
  // The edits do not follow the order of the record: the 400 typed into 1106 is its fourth member,
  // and the values of 1107 and 1108 come second and third.
  EXPECT_EQ(Bytes(actd), Bytes(KL_ACTD_REGS{200, 100, 5000, 400, 100, 5000}));

  // Detection mode 2 is refused by the library: the message names the code
  // and the dialog stays; mode 3 then closes it.
  std::vector<bool> openAfter;
  QString triggerShown;
  // Both OK clicks belong to one script, because the refused first one leaves the same dialog
  // open. The other edits keep their text in between, so the second OK applies them again.
  ui_.script = [&](QDialog& d) {
    EXPECT_EQ(d.windowTitle(), "DTMF ");
    triggerShown = Edit(d, 1120)->text();
    Type(d, 1025, "90");
    Type(d, 1116, "60");
    Type(d, 1117, "7");
    Type(d, 1118, "5");
    Type(d, 1120, "2");
    Click(d, IDOK);
    openAfter.push_back(d.isVisible());
    Type(d, 1120, "3");
    Click(d, IDOK);
    openAfter.push_back(d.isVisible());
  };
  // Read before the dialog runs, since the script changes the mode.
  uint16_t modeBefore = 9;
  ASSERT_EQ(KLGetDetectionMode(1, &modeBefore), 0u);
  monitor_->m_commands->Run(ID_DTMF_REGS);
  EXPECT_EQ(triggerShown, QString::number(modeBefore));
  // First OK refused and dialog still open, second accepted and dialog closed.
  EXPECT_EQ(openAfter, (std::vector<bool>{true, false}));
  ASSERT_EQ(ui_.messages.size(), 1u);
  // Base 16 without padding: the code appears as bare lower-case hex digits after the 0x.
  EXPECT_EQ(ui_.messages[0], QString("KLSetDetectionMode() fails 0x%1").arg(KL_RET_INVALID_PARAM, 0, 16).toStdString());
  KL_GEN_REGS gen{};
  ASSERT_EQ(KLGetGenRegs(1, 0, &gen), 0u);
  uint16_t words[4];
  // The first four 16-bit words of the record are compared by position, in the order of edits
  // 1025, 1116, 1117 and 1118.
  std::memcpy(words, &gen, sizeof words);
  EXPECT_EQ(std::vector<uint16_t>(words, words + 4), (std::vector<uint16_t>{90, 60, 7, 5}));
  uint16_t mode = 0;
  ASSERT_EQ(KLGetDetectionMode(1, &mode), 0u);
  EXPECT_EQ(mode, 3);
}

TEST_F(MonitorRegisters, PxdShowsTheCodecAndWritesTheChosenFormat) {
  // Format 1, volume -6, gain 3, the 1114 box set and the 1115 box clear. The shown values are
  // checked against these.
  const KL_PXD_REGS start{1, -6, 3, 1, 0};
  ASSERT_EQ(KLSetPxdRegs(1, &start), 0u);
  QStringList formats;
  QString volume, gain;
  // Both start opposite to the expected state, so a script that never ran is noticed.
  bool cancel = false, training = true;
  ui_.script = [&](QDialog& d) {
    auto* combo = d.findChild<QComboBox*>("1111");
    for (int i = 0; i < combo->count(); ++i) formats << combo->itemText(i);
    // The current choice is added after the list entries, which is why "ULaw" stands in the
    // expected list twice.
    formats << combo->currentText();
    volume = Edit(d, 1112)->text();
    gain = Edit(d, 1113)->text();
    cancel = d.findChild<QCheckBox*>("1114")->isChecked();
    training = d.findChild<QCheckBox*>("1115")->isChecked();
    combo->setCurrentIndex(1);
    // Qt sends activated only when a person picks an entry, not on setCurrentIndex, so the test
    // sends it itself.
    Q_EMIT combo->activated(1);
    Type(d, 1112, "-12");
    d.findChild<QCheckBox*>("1115")->setChecked(true);
    Click(d, IDOK);
  };
  monitor_->m_commands->Run(ID_PXD);
  EXPECT_EQ(formats, (QStringList{"ULaw", "ALaw", "ULaw"}));
  EXPECT_EQ(volume, "-6");
  EXPECT_EQ(gain, "3");
  EXPECT_TRUE(cancel);
  EXPECT_FALSE(training);
  KL_PXD_REGS read{};
  ASSERT_EQ(KLGetPxdRegs(1, &read), 0u);
  // The format code is the list index plus one: entry 1, ALaw, is stored as 2. Gain and the 1114
  // box were not touched and keep 3 and 1.
  EXPECT_EQ(Bytes(read), Bytes(KL_PXD_REGS{2, -12, 3, 1, 1}));
  EXPECT_TRUE(ui_.messages.empty());
}

TEST_F(MonitorRegisters, PxdWithAFormatItDoesNotKnowShowsNoListAndWritesNothing) {
  // Format 3 lies outside the two the dialog lists, which have codes 1 and 2.
  const KL_PXD_REGS odd{3, -4, 2, 0, 0};
  ASSERT_EQ(KLSetPxdRegs(1, &odd), 0u);
  // Starts at -1, so the 0 expected below can come only from the script.
  int entries = -1;
  ui_.script = [&](QDialog& d) {
    entries = d.findChild<QComboBox*>("1111")->count();
    Click(d, IDOK);
  };
  monitor_->m_commands->Run(ID_PXD);
  EXPECT_EQ(entries, 0);
  // A single message for the whole run: opening the dialog and clicking OK do not both complain.
  EXPECT_EQ(ui_.messages, std::vector<std::string>{"Driver is not returning the right format.."});
  KL_PXD_REGS read{};
  ASSERT_EQ(KLGetPxdRegs(1, &read), 0u);
  EXPECT_EQ(Bytes(read), Bytes(odd)) << "OK left the codec as it was";
}

// What the volume does to the line is heard in the user-tone test.
TEST_F(MonitorRegisters, VolumeAndGainNameTheirModeAndStartFromTheCodec) {
  const KL_PXD_REGS start{1, -6, 3, 0, 0};
  ASSERT_EQ(KLSetPxdRegs(2, &start), 0u);
  // Rows count from 0, so row 1 is channel 2, the channel whose codec was set above.
  monitor_->m_channelList.SetItemState(1, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
  struct Case {
    unsigned command;
    const char* name;
    const char* shown;
    const char* typed;
  };
  // The volume is changed to -10 before the gain dialog opens. The gain must still show 3, so
  // writing one value leaves the other alone.
  const Case cases[] = {{ID_VOLUME, "Volume", "-6", "-10"}, {ID_GAIN, "Gain", "3", "-2"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Declared inside the loop, so texts left by the volume case cannot satisfy the gain case.
    QString caption, group, value, description;
    ui_.script = [&](QDialog& d) {
      caption = d.windowTitle();
      group = d.findChild<QGroupBox*>("1008")->title();
      description = d.findChild<QPlainTextEdit*>("1013")->toPlainText();
      value = Edit(d, 1010)->text();
      Type(d, 1010, c.typed);
      Click(d, IDOK);
    };
    monitor_->m_commands->Run(c.command);
    EXPECT_EQ(monitor_->m_currentChannel, 2) << "the selected row's channel";
    EXPECT_EQ(caption, c.name);
    EXPECT_EQ(group, c.name);
    // The description has to name the call of its own mode, KLSetVolume() or KLSetGain(), though
    // both commands use the same control ids.
    EXPECT_TRUE(description.startsWith(QString("The function KLSet%1()").arg(c.name))) << description.toStdString();
    EXPECT_EQ(value, c.shown);
  }
  EXPECT_TRUE(ui_.messages.empty());
}

}  // namespace
