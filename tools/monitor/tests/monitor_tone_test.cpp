// CHANSCOPE's alert-tone and user-tone dialogs on the simulated world: the
// alert tone's limits and record, and a user tone heard on the line at the
// volume the Volume dialog set.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>

#include <cstring>
#include <string>
#include <vector>

#include "commands.h"
#include "dialog_commands.h"
#include "monitor_fixture.h"

namespace {

using chanscope_testing::Monitor;
using chanscope_testing::WaitUntil;
using kl::test::Measure;

// Controls are found by object name, which is the id in decimal, so 1280 is looked up as "1280".
// An id the dialog lacks gives null, so pass only ids it has.
QLineEdit* Edit(QDialog& d, unsigned id) { return d.findChild<QLineEdit*>(QString::number(id)); }
void Type(QDialog& d, unsigned id, const QString& text) { Edit(d, id)->setText(text); }
void Click(QDialog& d, unsigned id) { d.findChild<QPushButton*>(QString::number(id))->click(); }

using MonitorTones = Monitor;

TEST_F(MonitorTones, AlertToneStartsFromTheChannelAndTakesOnlyItsRanges) {
  // Four different values, each inside its range, so the texts read back later from edits 1280 to
  // 1286 show which member filled which edit.
  const KL_ALERT_TONE start{800, -40, 300, 10, 0};
  ASSERT_EQ(KLSetAlertTone(1, &start), 0u);
  struct Case {
    unsigned edit;
    const char* value;
    std::string message;
  };
  // Each value lies one step outside a limit: 299 and 3001 around 300 to 3000, -51 and -19 around
  // -50 to -20.
  const Case cases[] = {
      {1280, "299", "Please enter an integer between 300 and 3000."},
      {1280, "3001", "Please enter an integer between 300 and 3000."},
      {1282, "-19", "Please enter an integer between -50 and -20."},
      {1282, "-51", "Please enter an integer between -50 and -20."},
      {1284, "99", "Please enter an integer between 100 and 1000."},
      {1286, "61", "Please enter an integer between 2 and 60."},
      {1286, "1", "Please enter an integer between 2 and 60."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.edit) + " " + c.value);
    ui_.messages.clear();
    bool open = false;
    ui_.script = [&](QDialog& d) {
      Type(d, c.edit, c.value);
      Click(d, IDOK);
      // Read straight after OK, whose click handler has run by then: a refused value must leave
      // the dialog open.
      open = d.isVisible();
    };
    monitor_->m_commands->Run(ID_ALERT_PARAMS);
    EXPECT_TRUE(open);
    EXPECT_EQ(ui_.messages, std::vector<std::string>{c.message});
  }

  ui_.messages.clear();
  QStringList shown;
  QString caption;
  ui_.script = [&](QDialog& d) {
    caption = d.windowTitle();
    for (unsigned id : {1280u, 1282u, 1284u, 1286u}) shown << Edit(d, id)->text();
    // Each value sits on a limit of its range, 3000 and -20 at the top, 100 and 2 at the bottom,
    // so the limits themselves must be accepted.
    Type(d, 1280, "3000");
    Type(d, 1282, "-20");
    Type(d, 1284, "100");
    Type(d, 1286, "2");
    Click(d, IDOK);
  };
  monitor_->m_commands->Run(ID_ALERT_PARAMS);
  EXPECT_EQ(caption, "Alert Tone Params");
  EXPECT_EQ(shown, (QStringList{"800", "-40", "300", "10"}));
  EXPECT_TRUE(ui_.messages.empty());
  KL_ALERT_TONE read{};
  ASSERT_EQ(KLGetAlertTone(1, &read), 0u);
  const KL_ALERT_TONE want{3000, -20, 100, 2, 0};
  // Compares the whole record, so the fifth member, which the script does not type, must still be
  // 0.
  EXPECT_EQ(std::memcmp(&read, &want, sizeof read), 0);
}

TEST_F(MonitorTones, UserToneIsHeardAtTheVolumeSetAndRememberedForTheNextPlay) {
  // The play volume down 12 dB, then a 1000 Hz tone at -10 dB for a second.
  ui_.script = [&](QDialog& d) {
    Type(d, 1010, "-12");
    Click(d, IDOK);
  };
  monitor_->m_commands->Run(ID_VOLUME);
  QStringList first;
  ui_.script = [&](QDialog& d) {
    EXPECT_EQ(d.windowTitle(), "UsrTone Table");
    for (unsigned id : {1075u, 1076u, 1077u, 1081u, 1078u}) first << Edit(d, id)->text();
    Type(d, 1075, "1000");
    Type(d, 1076, "-10");
    Type(d, 1078, "1000");
    Click(d, IDOK);
  };
  ASSERT_TRUE(Listen("trunk1"));
  monitor_->m_commands->Run(ID_PLAY_USR_TONE);
  EXPECT_EQ(first, (QStringList{"350", "0", "0", "0", "1000"})) << "the first use";
  // Checked as soon as the command returns: the play is under way then, and its end shows later as
  // an event in the channel's row.
  EXPECT_EQ(monitor_->State(1)->operation, kOpPlayTone);
  EXPECT_TRUE(ui_.messages.empty());
  ASSERT_TRUE(WaitUntil([&] { return Cell(0, 3).startsWith("EVT_TONEP_DONE"); })) << Cell(0, 3).toStdString();
  const kl::test::HeardTone heard = Measure(Heard("trunk1"), 1000);
  EXPECT_NEAR(heard.hz, 1000, 5);
  EXPECT_LASTS(heard.ms, 1000);

  // The same tone at 0 dB volume is 12 dB louder; the dialog shows the last
  // tone, and a frequency 1 of 0 comes back as 350 the time after.
  ui_.script = [&](QDialog& d) {
    Type(d, 1010, "0");
    Click(d, IDOK);
  };
  monitor_->m_commands->Run(ID_VOLUME);
  QStringList second;
  ui_.script = [&](QDialog& d) {
    for (unsigned id : {1075u, 1076u, 1077u, 1081u, 1078u}) second << Edit(d, id)->text();
    Click(d, IDOK);
  };
  // The first play left EVT_TONEP_DONE in this cell, and the wait below would accept it at once.
  // SetChannelCell takes the channel number, 1, where Cell takes the row, 0.
  monitor_->SetChannelCell(1, 3, "");
  ASSERT_TRUE(Listen("trunk1"));
  monitor_->m_commands->Run(ID_PLAY_USR_TONE);
  EXPECT_EQ(second, (QStringList{"1000", "-10", "0", "0", "1000"}));
  ASSERT_TRUE(WaitUntil([&] { return Cell(0, 3).startsWith("EVT_TONEP_DONE"); }));
  const kl::test::HeardTone louder = Measure(Heard("trunk1"), 1000);
  // Only the volume changed between the two plays, from -12 to 0, so the expected difference is
  // 12, give or take 1.5.
  EXPECT_NEAR(louder.dbm0 - heard.dbm0, 12, 1.5);

  ui_.script = [&](QDialog& d) {
    Type(d, 1075, "0");
    Type(d, 1077, "0");
    Type(d, 1078, "200");
    Click(d, IDOK);
  };
  monitor_->m_commands->Run(ID_PLAY_USR_TONE);
  QStringList third;
  // Reads what the last play left: 1075, typed as 0, shows 350 again, while 1077 keeps its 0 and
  // 1078 its 200.
  ui_.script = [&](QDialog& d) {
    for (unsigned id : {1075u, 1077u, 1078u}) third << Edit(d, id)->text();
  };
  monitor_->m_commands->Run(ID_PLAY_USR_TONE);
  EXPECT_EQ(third, (QStringList{"350", "0", "200"}));
}

}  // namespace
