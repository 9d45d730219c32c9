// CHANSCOPE's switching dialogs driven through their controls: joins heard
// on the simulated world's lines, the refusals of conflicting requests, the
// connection lists, routes and conference groups with their bookkeeping.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeView>

#include <cstdlib>
#include <filesystem>

#include "channel_state.h"
#include "commands.h"
#include "dialog_commands.h"
#include "kl/root.h"
#include "kldspdll/klswitch.h"
#include "monitor_fixture.h"
#include "win32/msgbox.h"

namespace {

using chanscope_testing::Monitor;
using Messages = std::vector<std::string>;

// Sets the text without keystrokes, so out-of-range and non-numeric input gets into the edit and
// is judged on OK.
void Type(QDialog& d, unsigned id, const QString& text) { d.findChild<QLineEdit*>(QString::number(id))->setText(text); }
QString Text(QDialog& d, unsigned id) { return d.findChild<QLineEdit*>(QString::number(id))->text(); }
// QAbstractButton covers the radio buttons of the route dialog as well as push buttons.
void Click(QDialog& d, unsigned id) { d.findChild<QAbstractButton*>(QString::number(id))->click(); }
// A text the list lacks gives index -1 and clears the choice, so the texts must match the entries
// exactly.
void Choose(QDialog& d, unsigned id, const QString& text) {
  auto* combo = d.findChild<QComboBox*>(QString::number(id));
  combo->setCurrentIndex(combo->findText(text));
}
// The rows of a report list, columns joined by "|".
QStringList Rows(QDialog& d, unsigned id) {
  // Reads the model and not the painted view, so rows scrolled out of sight count too. Cell texts
  // are kept as they are: the space in "1 |BOTH|2" belongs to the first column.
  QStringList rows;
  auto* view = d.findChild<QTreeView*>(QString::number(id));
  for (int r = 0; r < view->model()->rowCount(); ++r) {
    QStringList cells;
    for (int c = 0; c < view->model()->columnCount(); ++c) cells << view->model()->index(r, c).data().toString();
    rows << cells.join("|");
  }
  return rows;
}
// Making the row current is what selects it for the Remove button. The row counts from 0.
void SelectRow(QDialog& d, unsigned id, int row) {
  auto* view = d.findChild<QTreeView*>(QString::number(id));
  view->setCurrentIndex(view->model()->index(row, 0));
}

// Base of the switching tests: it starts the switch before each of them and gives helpers to apply
// a channel pair and to listen for a tone across two lines.
class MonitorSwitching : public Monitor {
 protected:
  void SetUp() override {
    Monitor::SetUp();
    // A failed ASSERT in the base SetUp leaves only that function, so it has to be asked for here
    // before the monitor is used.
    if (HasFatalFailure()) return;
    monitor_->m_commands->Run(ID_START_MUX);
    // Drops what starting the switch may have reported, so the tests count their own messages
    // only.
    ui_.messages.clear();
  }
  // Runs the command with one Apply of the pair; gives the status line.
  QString Apply(unsigned command, const QString& first, const QString& second) {
    // Stays empty when the request is refused, which the refusal tests check for. The two edits
    // are kept in fields_ as they stand after OK, because a refusal may rewrite them.
    QString status;
    ui_.script = [&](QDialog& d) {
      Type(d, 1023, first);
      Type(d, 1024, second);
      Click(d, IDOK);
      status = Text(d, 1196);
      fields_ = {Text(d, 1023), Text(d, 1024)};
    };
    monitor_->m_commands->Run(command);
    return status;
  }
  // Whether a tone played into one trunk comes out of the other.
  bool Carried(const std::string& from, const std::string& to, double hz) {
    // Listening starts before the tone is played, so its beginning is not missed. The line counts
    // as connected when at least 1000 ms of this frequency is measured at the far end.
    EXPECT_TRUE(Listen(to));
    EXPECT_TRUE(PlayInto(from, kl::test::sbt::sineSamples(hz, -20, 1500)));
    return kl::test::Measure(Heard(to), hz).ms >= 1000;
  }
  // Gives a reference, so the channel must be one the monitor knows.
  ChannelState& State(int channel) { return *monitor_->State(channel); }

  QStringList fields_;
};

TEST_F(MonitorSwitching, AJoinIsHeardBothWaysUntilItsListRemovesIt) {
  // The first run only reads the defaults, 1 and 3, and clicks nothing, so no join is made.
  ui_.script = [](QDialog& d) {
    EXPECT_EQ(d.windowTitle(), "Join Function");
    EXPECT_EQ(Text(d, 1023), "1");
    EXPECT_EQ(Text(d, 1024), "3");
  };
  monitor_->m_commands->Run(ID_JOIN);
  EXPECT_EQ(Apply(ID_JOIN, "1", "2"), "Channel 1 is in Conference with Channel 2");
  ASSERT_TRUE(ui_.messages.empty()) << ui_.messages.front();
  ASSERT_EQ(monitor_->m_joins.size(), 1u);
  EXPECT_EQ(monitor_->m_joins[0].kind, kJoinKind);
  EXPECT_EQ(State(1).switchMode, kSwitchBoth);
  EXPECT_EQ(Cell(1, 2), "BOTH");
  // The three checks use 700, 1000 and 1300 Hz, so a tone left from an earlier check cannot be
  // taken for the present one.
  EXPECT_TRUE(Carried("trunk1", "trunk2", 700));
  EXPECT_TRUE(Carried("trunk2", "trunk1", 1000));

  QStringList shown, left;
  QString caption;
  ui_.script = [&](QDialog& d) {
    caption = d.windowTitle();
    shown = Rows(d, 1017);
    // The click without a selection comes while the row is still there, so a Remove that took the
    // first row by default would be noticed: the message list must stay empty and the row is
    // removed afterwards by choice.
    Click(d, 1018);  // nothing selected: nothing happens
    SelectRow(d, 1017, 0);
    Click(d, 1018);
    left = Rows(d, 1017);
  };
  monitor_->m_commands->Run(ID_SPLIT);
  EXPECT_EQ(caption, "Split Function");
  EXPECT_EQ(shown, QStringList{"1 |BOTH|2"});
  EXPECT_TRUE(left.isEmpty());
  // The monitor's own record must go along with the row. The state of channel 2 and the silent
  // line below show that the connection was undone as well.
  EXPECT_TRUE(monitor_->m_joins.empty());
  EXPECT_EQ(State(2).switchMode, kSwitchNone);
  EXPECT_FALSE(Carried("trunk1", "trunk2", 1300));
  EXPECT_TRUE(ui_.messages.empty());
}

// Each refused pair shows its message, puts the fields back to 1 and 2 and
// connects nothing.
TEST_F(MonitorSwitching, JoinAndSetPointRefuseConflictingPairs) {
  // Sets the scene for the refusals: 3 and 5 are joined, 4 listens to 6, and channels 1, 2 and 7
  // stay free. The pair 4,1 then fails on its first channel and 1,4 on its second, while 7,10
  // fails on the range alone.
  ASSERT_EQ(Apply(ID_JOIN, "3", "5"), "Channel 3 is in Conference with Channel 5");
  ASSERT_EQ(Apply(ID_SET_POINT, "4", "6"), "Channel 4 Listen Channel 6");
  // A set point has a direction: the first channel listens and the second one talks.
  EXPECT_EQ(State(4).switchMode, kSwitchListen);
  EXPECT_EQ(State(6).switchMode, kSwitchTalk);
  ASSERT_TRUE(ui_.messages.empty()) << ui_.messages.front();
  struct Case {
    unsigned command;
    const char* first;
    const char* second;
    const char* message;
  } const cases[] = {
      {ID_JOIN, "3", "3", "Please enter different channels"},
      {ID_JOIN, "0", "2", "Valid channels number between 1 and 9"},
      {ID_JOIN, "1", "10", "Valid channels number between 1 and 9"},
      {ID_JOIN, "3", "5", "These two channels are already in Join Operation.."},
      {ID_JOIN, "4", "1", "Channel 4 is not available for this operation."},
      {ID_JOIN, "1", "4", "Channel 4 is not available for this operation."},
      {ID_SET_POINT, "4", "6", "These two channels are already in SetPoint Operation.."},
      {ID_SET_POINT, "3", "7", "Channel 3 is not available for this operation."},
      {ID_SET_POINT, "7", "10", "Valid channels number between 1 and 9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.first) + "," + c.second + ": " + c.message);
    ui_.messages.clear();
    // A refused pair leaves the status line empty.
    EXPECT_EQ(Apply(c.command, c.first, c.second), "");
    EXPECT_EQ(ui_.messages, Messages{c.message});
    EXPECT_EQ(fields_, (QStringList{"1", "2"}));
    // Two records, the join and the set point made at the start; a refused pair may neither add
    // nor drop one.
    EXPECT_EQ(monitor_->m_joins.size(), 2u);
  }
  // A field that is not a number connects nothing.
  ui_.messages.clear();
  // Text that is no number is reported in different words from a number out of range.
  EXPECT_EQ(Apply(ID_JOIN, "x", "2"), "");
  EXPECT_EQ(ui_.messages, Messages{"Please enter an integer."});
  EXPECT_EQ(monitor_->m_joins.size(), 2u);
}

// A Remove whose call fails keeps the record and its row.
TEST_F(MonitorSwitching, ARemoveThatFailsKeepsItsRow) {
  // A genuine set point comes first, so the list holds one good record and, in row 1, the one that
  // cannot be reset.
  ASSERT_EQ(Apply(ID_SET_POINT, "2", "3"), "Channel 2 Listen Channel 3");
  // A listen point the library refuses to reset: its talker does not exist.
  monitor_->m_joins.push_back({7, 99, 2, kPointKind, -1});
  QStringList shown, left;
  ui_.script = [&](QDialog& d) {
    EXPECT_EQ(d.windowTitle(), "ResetPoint Function");
    shown = Rows(d, 1017);
    // Row 1 is the record added by hand, 7 listening to 99.
    SelectRow(d, 1017, 1);
    Click(d, 1018);
    left = Rows(d, 1017);
  };
  monitor_->m_commands->Run(ID_RESET_POINT);
  EXPECT_EQ(shown, (QStringList{"2 |LISTEN|3", "7 |LISTEN|99"}));
  EXPECT_EQ(ui_.messages, Messages{"KLResetRoute() Function Failed"});
  // The list after the failed Remove must equal the list before it, and the monitor's records must
  // still number two: row and record stay in step.
  EXPECT_EQ(left, shown);
  EXPECT_EQ(monitor_->m_joins.size(), 2u);
}

TEST_F(MonitorSwitching, RouteDialogsNameWhatTheyDid) {
  // The cases run in this order on one monitor: the reset in the third case names the route that
  // the second one set up, channel 1 listening on slot 5. The last one goes one past the upper
  // limit of 255.
  struct Case {
    unsigned command;
    const char* caption;
    const char* direction;
    const char* slot;
    const char* status;
    Messages messages;
  } const cases[] = {
      {ID_SET_ROUTE, "MVIP SetRoute Function", "TALK", "0", "Channel 1 Transmit on MVIP timeslot 0", {}},
      {ID_SWITCH_ROUTE, "MVIP SwitchRoute Function", "LISTEN", "5", "Channel 1 Receive on MVIP timeslot 5", {}},
      {ID_RESET_ROUTE,
       "MVIP ResetRoute Function",
       "LISTEN",
       "5",
       "Reset Route :Channel 1 Receive on MVIP timeslot 5",
       {}},
      {ID_SET_ROUTE, "MVIP SetRoute Function", "TALK", "256", "", {"Please enter an integer between 0 and 255."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.caption);
    ui_.messages.clear();
    QString caption, slot, status;
    ui_.script = [&](QDialog& d) {
      caption = d.windowTitle();
      // Read before the case's slot is typed, so it is the default the dialog opened with: channel
      // 1 gives slot 0.
      slot = Text(d, 1015);
      Type(d, 1015, c.slot);
      Choose(d, 1005, c.direction);
      Click(d, IDOK);
      status = Text(d, 1013);
    };
    monitor_->m_commands->Run(c.command);
    EXPECT_EQ(caption, c.caption);
    EXPECT_EQ(slot, "0") << "the current channel less one";
    // Empty for slot 256, as a refused value must not be reported as a route.
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(ui_.messages, c.messages);
  }
}

TEST_F(MonitorSwitching, ThePortRouteDialogShowsTheCodesOfItsChoices) {
  std::vector<int> checked;
  ui_.script = [&](QDialog& d) {
    EXPECT_EQ(d.windowTitle(), "ZRRoute");
    // The first OK reports the codes of the untouched dialog. It leaves the dialog open, so the
    // second OK below can report the changed choices.
    Click(d, IDOK);
    Click(d, 1216);  // source LINE
    Click(d, 1228);  // destination TDM slot
    Click(d, 1218);  // RESET
    Click(d, 1220);  // LISTEN
    // A radio button that is already chosen stays chosen when clicked again.
    Click(d, 1216);  // a second click keeps the choice
    Type(d, 1221, "4");
    Click(d, IDOK);
    // Walks all ten radio buttons, so a choice that failed to clear its neighbour would appear as
    // an extra id. One button from each of the four sets is expected.
    for (unsigned id : {1214, 1215, 1216, 1227, 1228, 1229, 1217, 1218, 1219, 1220})
      if (d.findChild<QRadioButton*>(QString::number(id))->isChecked()) checked.push_back(int(id));
  };
  monitor_->m_commands->Run(ID_ZR_ROUTE);
  // Between the two reports source, source index, destination, mode and direction change. The
  // destination index was not touched and stays 2.
  EXPECT_EQ(ui_.messages, (Messages{"src : 0,src_index : 1,dest : 0,dest_index : 2,mode :0,dir : 1",
                                    "src : 3,src_index : 4,dest : 2,dest_index : 2,mode :1,dir : 2"}));
  EXPECT_EQ(checked, (std::vector<int>{1216, 1228, 1218, 1220}));
}

TEST_F(MonitorSwitching, GroupsAreListedAsTextAndKeepTheirMembers) {
  // Groups kept from before are listed sorted as text, held ones marked.
  monitor_->m_groups = {{2, -1, 0}, {10, 10040, 0}};
  QStringList lines;
  ui_.script = [&](QDialog& d) {
    auto* list = d.findChild<QListWidget*>("1171");
    for (int i = 0; i < list->count(); ++i) lines << list->item(i)->text();
  };
  monitor_->m_commands->Run(ID_GROUP);
  // Sorted as text, "10" comes before "2". The mark H goes to the group whose second value is not
  // -1.
  EXPECT_EQ(lines, (QStringList{"10      H", "2"}));
  // The made-up groups are removed, so the next dialog starts with none and its first status
  // request has to be refused.
  monitor_->m_groups.clear();

  QString opened, entered, again, held, left;
  QStringList statusRows, statusEdits;
  QString statusTitle;
  QStringList afterHold;
  ui_.script = [&](QDialog& d) {
    // The status button opens dialog 141 while this script is still running, and the script is
    // entered again for it. This branch only reads and returns, and the outer run goes on.
    if (d.objectName() == "141") {
      statusTitle = d.findChild<QGroupBox*>("1186")->title();
      for (unsigned id : {1183, 1184, 1185, 1191}) statusEdits << Text(d, id);
      statusRows = Rows(d, 1193);
      return;
    }
    EXPECT_EQ(d.windowTitle(), "Group Related Functions");
    Click(d, 1190);  // no groups yet
    Click(d, 1172);
    opened = Text(d, 1196);
    Choose(d, 1179, "3");
    Choose(d, 1180, "DIR_BOTH");
    Click(d, 1177);
    entered = Text(d, 1196);
    Click(d, 1177);  // the same channel again
    Choose(d, 1179, "4");
    Choose(d, 1180, "DIR_LISTEN");
    Click(d, 1177);
    // Asked for with both members entered and before the hold, hence the two rows and
    // GROUP_ACTIVE.
    Click(d, 1190);
    Click(d, 1174);
    held = Text(d, 1196);
    // A second hold adds no message and leaves the mark as it is.
    Click(d, 1174);  // already on hold: nothing
    auto* list = d.findChild<QListWidget*>("1171");
    afterHold << list->item(0)->text();
    // Takes the group off hold: the H must vanish from its entry.
    Click(d, 1175);
    afterHold << list->item(0)->text();
    Choose(d, 1179, "4");
    Click(d, 1178);
    left = Text(d, 1196);
    Click(d, 1178);  // no longer a member
    // Closes the group while channel 3 is still a member, so the checks at the end can tell
    // whether closing frees it. Channel 4 has left by itself.
    Click(d, 1173);
    afterHold << QString::number(list->count());
  };
  monitor_->m_commands->Run(ID_GROUP);
  ASSERT_TRUE(opened.startsWith("Group ")) << opened.toStdString();
  // The group's number is not fixed by the test, so it is taken from the status line: the second
  // word of "Group 7 is opened" gives 7. The texts below are built from it.
  const int group = opened.section(' ', 1, 1).toInt();
  EXPECT_EQ(opened, QString("Group %1 is opened").arg(group));
  EXPECT_EQ(entered, QString("Channel 3 has  Entered Group %1 ").arg(group));
  EXPECT_EQ(statusTitle, QString("Status Information For Group %1").arg(group));
  EXPECT_EQ(statusEdits, (QStringList{"2", "1", "2", "GROUP_ACTIVE"}));
  EXPECT_EQ(statusRows, (QStringList{"3 |DIR_BOTH", "4 |DIR_LISTEN"}));
  EXPECT_EQ(held, QString("Group %1 is on Hold").arg(group));
  EXPECT_EQ(afterHold, (QStringList{QString("%1      H").arg(group), QString::number(group), "0"}));
  EXPECT_EQ(left, QString("Channel 4 has left Group %1 ").arg(group));
  // Three refusals in the order of the clicks: status without a group, channel 3 entered twice,
  // and channel 4 leaving twice.
  EXPECT_EQ(ui_.messages, (Messages{"No Available Groups in the System", "This channel is already in one of the group",
                                    "This channel does not belong to any group"}));
  // Closing the group let its members go.
  EXPECT_TRUE(monitor_->m_groups.empty());
  // -1 stands for a channel that belongs to no group.
  EXPECT_EQ(State(3).groupId, -1);
  EXPECT_EQ(State(3).switchMode, kSwitchNone);
  EXPECT_EQ(Cell(2, 2), "");
}

TEST_F(MonitorSwitching, SwitchingCommandsNeedAStartedSwitch) {
  // The fixture has started the switch, so it has to be stopped again first.
  monitor_->m_commands->Run(ID_STOP_MUX);
  ui_.messages.clear();
  bool opened = false;
  // Any dialog that opens in spite of the stopped switch sets the flag.
  ui_.script = [&](QDialog&) { opened = true; };
  for (unsigned id : {ID_JOIN, ID_SPLIT, ID_SET_POINT, ID_RESET_POINT, ID_GROUP, ID_SET_ROUTE})
    monitor_->m_commands->Run(id);
  EXPECT_FALSE(opened);
  // Six copies of the text, one for each command in the loop above.
  EXPECT_EQ(ui_.messages, Messages(6, "Please Start the Mux System"));
}

// One ISA board whose options lack the switch. The switch starts (the
// monitor does not look at its result), but a join is refused with the
// library's reason, in a message box kept as a screenshot.
class MonitorSwitchless : public MonitorSwitching {
 protected:
  // Replaces the board of the base fixture by an ISA one; the world text below describes it.
  bool Isa() const override { return true; }
  // One board with two lines on its first two channels, enough for the single join that is tried.
  std::string BaseWorld() const override {
    return "[isa-board trunks]\nport = 0x300\nchannels = 8\ntype = 41\n"
           "[line trunk1]\nnumber = 5551001\nboard = trunks\nchannel = 0\n"
           "[line trunk2]\nnumber = 5551002\nboard = trunks\nchannel = 1\n";
  }
  // Each message box shown offscreen as a person would see it, its picture
  // kept under the test's output folder and its text recorded.
  static int ShowAndKeep(HWND, LPCSTR text, LPCSTR caption, UINT) {
    // Static, as are the two stores below, because the message box hook is a plain function
    // pointer and has no fixture object to write to.
    QMessageBox box(QApplication::activeWindow());
    box.setIcon(QMessageBox::Warning);
    box.setWindowTitle(QString::fromLocal8Bit(caption));
    box.setText(QString::fromLocal8Bit(text));
    // show() returns at once; exec() would wait for somebody to press a button. The events are
    // processed next, so the box is laid out before its picture is taken.
    box.show();
    QApplication::processEvents();
    const char* out = std::getenv("KL_TEST_OUTPUT");
    // An output folder given in the environment wins; unset or empty, the pictures go below the
    // library's root directory.
    const std::string dir = out && *out ? out : kl::root::dir() + "/screenshots";
    // Does nothing when the folder is already there.
    std::filesystem::create_directories(dir);
    shot() = dir + "/switchless_join_refused.png";
    EXPECT_TRUE(box.grab().save(QString::fromStdString(shot()))) << shot();
    shown().push_back(text);
    // Answers as if OK had been pressed, so the caller carries on.
    return IDOK;
  }
  static std::string& shot() {
    static std::string path;
    return path;
  }
  // Lives as long as the process, so a test has to clear it before counting on its contents.
  static Messages& shown() {
    static Messages texts;
    return texts;
  }
};

TEST_F(MonitorSwitchless, AJoinSaysTheBoardsCannotSwitch) {
  // Setting a hook returns the one in place before. It is put back right after the join, and in
  // between messages go to shown() and not to ui_.messages.
  const KL_MESSAGE_BOX_HOOK scripted = klSetMessageBoxHook(&MonitorSwitchless::ShowAndKeep);
  shown().clear();
  EXPECT_EQ(Apply(ID_JOIN, "1", "2"), "");
  klSetMessageBoxHook(scripted);
  // The library's reason follows the colon, so the person learns why the join failed and not only
  // that it did.
  EXPECT_EQ(shown(), Messages{"KLJoin() Function Failed : Multiplexer is not available"});
  EXPECT_TRUE(std::filesystem::exists(shot())) << shot();
  // A join the library refused must leave no record, and channel 1 must stay marked as
  // unconnected.
  EXPECT_TRUE(monitor_->m_joins.empty());
  EXPECT_EQ(State(1).switchMode, kSwitchNone);
}

}  // namespace
