// CHANSCOPE's CPM table and station tone dialogs on the simulated world:
// tone records read from and applied to the channel's detector, and a
// station tone definition heard on the telephone set.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>

#include <cstring>
#include <string>
#include <vector>

#include "commands.h"
#include "dialog_commands.h"
#include "kl/clock.h"
#include "monitor_fixture.h"

namespace {

using chanscope_testing::Monitor;
using kl::test::ToneMs;

QLineEdit* Edit(QDialog& d, unsigned id) { return d.findChild<QLineEdit*>(QString::number(id)); }
QComboBox* Combo(QDialog& d, unsigned id) { return d.findChild<QComboBox*>(QString::number(id)); }
void Type(QDialog& d, unsigned id, const QString& text) { Edit(d, id)->setText(text); }
void Click(QDialog& d, unsigned id) { d.findChild<QPushButton*>(QString::number(id))->click(); }
void Choose(QDialog& d, unsigned id, int index) {
  QComboBox* combo = Combo(d, id);
  combo->setCurrentIndex(index);
  // The signal is sent by hand because setCurrentIndex does not emit activated, the signal of a
  // user's choice.
  Q_EMIT combo->activated(index);
}

REG_CPMTONE Record(std::vector<uint16_t> words) {
  // Pads a short list with zeros to 20 words, so that the copy of the whole record below does not
  // read past the vector.
  words.resize(20, 0);
  REG_CPMTONE r{};
  std::memcpy(&r, words.data(), sizeof r);
  return r;
}
// The reverse of Record: as plain words, two records compare in one step and a change in any field
// shows.
std::vector<uint16_t> Words(const REG_CPMTONE& r) {
  std::vector<uint16_t> w(20);
  std::memcpy(w.data(), &r, sizeof r);
  return w;
}
// Reads channel 1's record from the driver, not from the dialog, so a test sees what Apply really
// stored. A failed read is reported but does not stop the test.
REG_CPMTONE Read(int index) {
  REG_CPMTONE r{};
  EXPECT_EQ(KLGetCpmTone(1, uint8_t(index), &r), 0u);
  return r;
}

// The list has 14 names, so kNone is its last position.
constexpr int kSit2 = 10, kNone = 13;  // positions in the signal-name list

using MonitorCpm = Monitor;

TEST_F(MonitorCpm, ApplyWritesTheShownRecordOverTheOneRead) {
  // A measured 425 Hz busy tone with its own threshold in record 3.
  std::vector<uint16_t> busy = {3, CPM_BUSY1, CPM_TONE, 2, 425, 0, 0, 400, 600, 400, 600};
  busy.resize(20, 0);
  // A value the script never types: it survives only if Apply writes over the record it read
  // instead of building a new one.
  busy[19] = 77;
  const REG_CPMTONE record = Record(busy);
  ASSERT_EQ(KLSetCpmTone(1, &record), 0u);
  QString caption, type, freq1, name;
  int indexes = 0, names = 0;
  std::vector<QString> types;
  ui_.script = [&](QDialog& d) {
    caption = d.windowTitle();
    indexes = Combo(d, 1121)->count();
    names = Combo(d, 1014)->count();
    Choose(d, 1121, 3);
    name = Combo(d, 1014)->currentText();
    freq1 = Combo(d, 1020)->currentText();
    type = Edit(d, 1130)->text();
    // These two edits are applied while the name is still CPM_BUSY1; the second Apply below has to
    // keep them when the name changes.
    Type(d, 1123, "350");
    Type(d, 1122, "3");
    Click(d, IDOK);  // Apply keeps the dialog open
    EXPECT_TRUE(d.isVisible());

    // Choosing the name alone switches the type shown to SIT_TONE; the script never types into
    // 1130.
    Choose(d, 1014, kSit2);
    types.push_back(Edit(d, 1130)->text());
    // An empty frequency is accepted and stored as 0, unlike the text "425 Hz" in the refusal test
    // below.
    Combo(d, 1037)->setEditText("");
    Click(d, IDOK);
    // Chosen but not applied. Moving to index 4 before the next Apply has to leave record 3 as
    // CPM_SIT2, which the last comparison checks.
    Choose(d, 1014, kNone);
    types.push_back(Edit(d, 1130)->text());
    Choose(d, 1121, 4);
    Click(d, IDOK);
  };
  monitor_->m_commands->Run(ID_CPM_TABLE);
  EXPECT_EQ(caption, "CPM Tone Table");
  EXPECT_EQ(indexes, 15);
  EXPECT_EQ(names, 14);
  EXPECT_EQ(name, "CPM_BUSY1");
  EXPECT_EQ(freq1, "425") << "a frequency outside the list is shown as it is";
  EXPECT_EQ(type, "CPM_TONE");
  EXPECT_EQ(types, (std::vector<QString>{"SIT_TONE", "CPM_TONE"}));
  EXPECT_TRUE(ui_.messages.empty());

  // Record 3: SIT2 with its cadence change, the measured frequency and the
  // threshold kept, the cleared second frequency 0.
  std::vector<uint16_t> want = busy;
  want[1] = CPM_SIT2;
  want[2] = SIT_TONE;
  want[3] = 3;
  // Word 7 goes from 400 to 350 and word 3 from 2 to 3, as typed in 1123 and 1122. The words not
  // set here, such as 425 in word 4 and 77 in word 19, must match the record written at the start.
  want[7] = 350;
  EXPECT_EQ(Words(Read(3)), want);
}

TEST_F(MonitorCpm, NoneAppliedToAnotherIndexStoresThatIndexAndTheResetsReadBack) {
  std::vector<uint16_t> applied;
  struct View {
    int name;
    QString cycles, freq1, hiMin;
  };
  std::vector<View> shown;
  auto view = [](QDialog& d) {
    return View{Combo(d, 1014)->currentIndex(), Edit(d, 1122)->text(), Combo(d, 1020)->currentText(),
                Edit(d, 1123)->text()};
  };
  ui_.script = [&](QDialog& d) {
    Choose(d, 1121, 5);
    Choose(d, 1014, kNone);
    Click(d, IDOK);
    // Read while the dialog is still open, because the next click clears this record with all the
    // others.
    applied = Words(Read(5));
    Click(d, 1162);  // every record cleared
    shown.push_back(view(d));
    Click(d, 1192);  // the built-in records
    shown.push_back(view(d));
  };
  monitor_->m_commands->Run(ID_CPM_TABLE);
  ASSERT_EQ(applied.size(), 20u);
  EXPECT_EQ(applied[0], 5);
  EXPECT_EQ(applied[1], CPM_NONE);
  EXPECT_EQ(applied[2], CPM_TONE);
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].name, kNone);
  EXPECT_EQ(shown[0].cycles, "0");
  EXPECT_EQ(shown[0].freq1, "0");
  // The view taken after the second reset is compared with the detector itself. The check for a
  // frequency other than 0 makes sure that a table left cleared cannot pass.
  const REG_CPMTONE builtIn = Read(5);
  EXPECT_NE(builtIn.freq1, 0) << "a built-in record";
  EXPECT_EQ(shown[1].cycles, QString::number(builtIn.cycles));
  EXPECT_EQ(shown[1].freq1, QString::number(builtIn.freq1));
  EXPECT_EQ(shown[1].hiMin, QString::number(builtIn.cadence1HiMin));
}

// A refused value keeps the dialog's record from the detector.
TEST_F(MonitorCpm, ARefusedFrequencyOrCadenceWritesNothing) {
  const std::string kWordRange = "Please enter an integer between 0 and 65535.";
  struct Case {
    unsigned control;
    const char* text;
    std::string message;
  };
  // 65536 is one past the largest word and -1 one below the smallest. Text that is not a number
  // gets the range message in 1020 but the plain integer message in 1127.
  const Case cases[] = {
      {1020, "425 Hz", kWordRange},
      {1083, "65536", kWordRange},
      {1122, "70000", kWordRange},
      {1094, "-1", kWordRange},
      {1127, "x", "Please enter an integer."},
  };
  // The script chooses no index, so record 0 is the one compared before and after.
  const std::vector<uint16_t> before = Words(Read(0));
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.control) + " " + c.text);
    ui_.messages.clear();
    ui_.script = [&](QDialog& d) {
      // The typed findChild gives null when the id belongs to a line edit, so one loop serves both
      // kinds of control.
      if (QComboBox* combo = Combo(d, c.control))
        combo->setEditText(c.text);
      else
        Type(d, c.control, c.text);
      Click(d, IDOK);
    };
    monitor_->m_commands->Run(ID_CPM_TABLE);
    // Exactly one message for each Apply, with the list cleared before every case.
    EXPECT_EQ(ui_.messages, std::vector<std::string>{c.message});
    EXPECT_EQ(Words(Read(0)), before);
  }
}

// A station tone redefined in Tone Setup reaches the boards: the set hears
// the new frequency. Initialize Tones brings the defaults back.
TEST_F(MonitorCpm, ToneSetupSendsTheDefinitionTheStationHears) {
  constexpr int kUser1 = 5;  // ZRQL_USER1's position
  QStringList shown;
  ui_.script = [&](QDialog& d) {
    EXPECT_EQ(d.windowTitle(), "Tone Parameters");
    EXPECT_EQ(Combo(d, 1008)->count(), 7);
    Choose(d, 1008, kUser1);
    for (unsigned id : {1011u, 1002u, 1009u, 1010u, 1000u, 1001u, 1012u, 1013u}) shown << Edit(d, id)->text();
    Type(d, 1011, "1000");
    Type(d, 1002, "0");
    // 1020 differs from the default 500, so a tone found at 1020 below can only come from this
    // definition.
    Type(d, 1000, "1020");
    Type(d, 1001, "0");
    Click(d, IDOK);
  };
  monitor_->m_commands->Run(ID_TONE_SETUP);
  EXPECT_EQ(shown, (QStringList{"500", "800", "0", "0", "500", "800", "0", "0"}));
  // The stored tones are indexed by ZRQL_USER1, the dialog's list by kUser1; the two are not to be
  // exchanged.
  const ZRQL_TONE_PARAMS& stored = monitor_->m_stationTones[ZRQL_USER1];
  EXPECT_EQ(stored.cadence1On, 1000);
  EXPECT_EQ(stored.frequency1, 1020);
  EXPECT_TRUE(ui_.messages.empty());

  // The set goes off hook and the listening starts before the tone is sent, so that the tone falls
  // within what is heard.
  ASSERT_TRUE(Klsim({"offhook", "station1"}));
  ASSERT_TRUE(Listen("station1"));
  monitor_->m_channelList.SetItemState(6, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
  monitor_->m_channelList.SelectChannelFromRow();
  // Row 6 is channel 7. Stopping here keeps the tone from going out on another channel while
  // station1 is listened to.
  ASSERT_EQ(monitor_->m_currentChannel, 7);
  monitor_->m_commands->Run(32790);  // ZRQL_USER1
  kl::clock::sleepForMs(1500);       // the tone's time on the line
  monitor_->m_commands->Run(ID_STOP_SEND);
  // The tone is sent for about 1500 ms, which leaves a margin over the 800 ms asked for.
  EXPECT_GE(ToneMs(Heard("station1"), 1020), 800u);
  EXPECT_TRUE(ui_.messages.empty()) << ui_.messages.front();

  // Initialize Tones: the seven names again, the selection kept, the
  // defaults shown and stored.
  int count = 0, selected = -1;
  QString freq1;
  ui_.script = [&](QDialog& d) {
    Choose(d, 1008, kUser1);
    // Takes effect without OK: the script ends here without applying, and the stored frequency is
    // back at 500.
    Click(d, 1223);
    count = Combo(d, 1008)->count();
    selected = Combo(d, 1008)->currentIndex();
    freq1 = Edit(d, 1000)->text();
  };
  monitor_->m_commands->Run(ID_TONE_SETUP);
  // Names added again without emptying the list first would make 14.
  EXPECT_EQ(count, 7);
  EXPECT_EQ(selected, kUser1);
  EXPECT_EQ(freq1, "500");
  EXPECT_EQ(monitor_->m_stationTones[ZRQL_USER1].frequency1, 500);
}

}  // namespace
