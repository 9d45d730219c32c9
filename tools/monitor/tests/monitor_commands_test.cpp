// CHANSCOPE's direct commands on the simulated world: hook commands by menu
// and by typed accelerator, the switching commands' order, station tones and
// the enabling of their commands, and commands whose dialogs are not there.
#include <gtest/gtest.h>

#include <QAction>
#include <QKeyEvent>
#include <QMenuBar>

#include "commands.h"
#include "main_frame.h"
#include "main_menu.h"
#include "monitor_fixture.h"

namespace {

using chanscope_testing::Monitor;
using chanscope_testing::WaitUntil;

class MonitorCommands : public Monitor {
 protected:
  // Null when the window has no action with this id, which is why the menu test asserts the
  // pointer before using it.
  QAction* Action(unsigned id) { return monitor_->m_mainFrame->findChild<QAction*>(QString::number(id)); }
  // Asks the driver, not the monitor's own state, so the tests can tell a hook change on the
  // channel from one that only the rows show.
  bool OnHookBit(int channel) {
    KL_CHANNEL_STATUS s{};
    KLGetStatus(channel, &s);
    return s.words[8] & 0x08;
  }
  // Channels count from 1 and rows from 0. Marking the row is not enough: SelectChannelFromRow
  // makes it the current channel, which the commands act on.
  void Select(int channel) {
    monitor_->m_channelList.SetItemState(channel - 1, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    monitor_->m_channelList.SelectChannelFromRow();
  }
  ChannelState& State(int channel) { return *monitor_->State(channel); }
  // A key typed into a control, with the text it makes.
  static void Type(QWidget* to, int key, Qt::KeyboardModifiers modifiers, const QString& text) {
    // Both events can live on the stack because sendEvent delivers them before it returns and
    // takes no ownership.
    QKeyEvent press(QEvent::KeyPress, key, modifiers, text);
    QApplication::sendEvent(to, &press);
    QKeyEvent release(QEvent::KeyRelease, key, modifiers, text);
    QApplication::sendEvent(to, &release);
  }
};

TEST_F(MonitorCommands, TypedLettersTakeTheTrunkOffHookAndBackAheadOfTheFocusedList) {
  ASSERT_TRUE(OnHookBit(1));
  QWidget* list = monitor_->m_channelList.GetSafeHwnd();
  monitor_->m_mainFrame->activateWindow();
  // With the focus here a letter would go to the list's own key handling if the accelerators did
  // not come first.
  list->setFocus();
  Type(list, Qt::Key_H, Qt::ShiftModifier, "H");  // OffHook
  ASSERT_TRUE(WaitUntil([&] { return !OnHookBit(1); }));
  // The rows follow each event of the channel, its off-hook the last of them.
  EXPECT_TRUE(WaitUntil([&] { return State(1).operation == kOpIdle && Cell(0, 1) == "IDLE"; }));
  Type(list, Qt::Key_H, Qt::NoModifier, "h");  // OnHook
  ASSERT_TRUE(WaitUntil([&] { return OnHookBit(1); }));
  EXPECT_TRUE(WaitUntil([&] { return State(1).operation == kOpOnHook; }));
  EXPECT_TRUE(ui_.messages.empty());

  struct Key {
    const char* text;
    int key;
    Qt::KeyboardModifiers modifiers;
    unsigned id;
  } keys[] = {{"w", Qt::Key_W, Qt::NoModifier, ID_WINK},  {"W", Qt::Key_W, Qt::ShiftModifier, 0},
              {"S", Qt::Key_S, Qt::ShiftModifier, 40068}, {"\x13", Qt::Key_S, Qt::ControlModifier, 0},
              {"x", Qt::Key_X, Qt::NoModifier, 0},        {"t", Qt::Key_T, Qt::NoModifier, 40080}};
  // An id of 0 means no command. Case and Ctrl both count: "w" winks but "W" does nothing, and "S"
  // gives 40068 while Ctrl+S gives 0.
  for (const auto& k : keys) EXPECT_EQ(AcceleratorCommand(k.text, k.key, k.modifiers), k.id) << k.text;
}

TEST_F(MonitorCommands, HookCommandsRefuseAStationAndWinkLeavesAnOffHookTrunkAlone) {
  Select(7);
  monitor_->m_commands->Run(ID_ONHOOK);
  EXPECT_EQ(ui_.messages, std::vector<std::string>{"Feature is not available.."});
  EXPECT_EQ(State(7).operation, kOpOnHook) << "nothing changed";

  ui_.messages.clear();
  Select(2);
  monitor_->m_commands->Run(ID_OFFHOOK);
  ASSERT_TRUE(WaitUntil([&] { return !OnHookBit(2); }));
  const QString before = Cell(1, 1);
  // The refusal is silent, unlike the one for a station above: the operation cell keeps its text
  // and no message appears.
  monitor_->m_commands->Run(ID_WINK);
  EXPECT_EQ(Cell(1, 1), before);
  EXPECT_TRUE(ui_.messages.empty());
}

TEST_F(MonitorCommands, TheSwitchStopsOnlyOnceStarted) {
  // Nothing has started the switch yet, so each of the two commands gives its own refusal, two
  // equal messages in all.
  monitor_->m_commands->Run(ID_STOP_MUX);
  monitor_->m_commands->Run(ID_RESET_MUX);
  EXPECT_EQ(ui_.messages,
            (std::vector<std::string>{"Mux System has not been started", "Mux System has not been started"}));
  ui_.messages.clear();
  monitor_->m_commands->Run(ID_START_MUX);
  EXPECT_EQ(monitor_->m_muxStarted, 1);
  // A reset leaves the switch started: the stop that follows reports its disconnection, not that
  // the system has not been started.
  monitor_->m_commands->Run(ID_RESET_MUX);
  monitor_->m_commands->Run(ID_STOP_MUX);
  EXPECT_EQ(monitor_->m_muxStarted, 0);
  EXPECT_EQ(ui_.messages, (std::vector<std::string>{" MUX system have been Started",
                                                    "MUX System has been Reset.All connections have been disconnected ",
                                                    "All MUX connections have been disconnected"}));
  EXPECT_EQ(State(3).switchMode, kSwitchNone);
  EXPECT_EQ(State(3).groupId, -1);
}

TEST_F(MonitorCommands, StationTonesAreSentAndStoppedOnlyOnStations) {
  // A trunk is current: the station commands are disabled.
  EXPECT_FALSE(monitor_->m_commands->IsEnabled(32791));
  EXPECT_FALSE(monitor_->m_commands->IsEnabled(ID_STOP_SEND));
  EXPECT_TRUE(monitor_->m_commands->IsEnabled(ID_TONE_SETUP)) << "the world has stations";

  Select(8);
  ASSERT_TRUE(monitor_->m_commands->IsEnabled(32791));
  monitor_->m_commands->Run(32791);  // ZRQL_USER2
  // The streamed front() is evaluated only when the expectation fails, so it is not called on an
  // empty list.
  EXPECT_TRUE(ui_.messages.empty()) << ui_.messages.front();
  EXPECT_EQ(State(8).toneSending, 1);
  EXPECT_EQ(State(8).toneId, 8);
  EXPECT_FALSE(monitor_->m_commands->IsEnabled(32791)) << "one tone at a time";
  // Sending has to be stopped by command here; toneSending then returns to 0 and toneId to -1, the
  // value for no tone.
  monitor_->m_commands->Run(ID_STOP_SEND);
  EXPECT_TRUE(ui_.messages.empty());
  EXPECT_EQ(State(8).toneSending, 0);
  EXPECT_EQ(State(8).toneId, -1);
}

TEST_F(MonitorCommands, TheMenuOffersWhatHasAHandler) {
  struct Case {
    unsigned id;
    bool enabled;
  } cases[] = {{40089, true}, {40013, true}, {40014, true},  {40025, false}, {40068, true},
               {32779, true}, {57664, true}, {32783, false}, {1246, true}};
  // 40025 and 32783 have to be present but disabled, so a missing action and a disabled one are
  // separate failures.
  for (const auto& c : cases) {
    QAction* a = Action(c.id);
    ASSERT_NE(a, nullptr) << c.id;
    EXPECT_EQ(a->isEnabled(), c.enabled) << c.id;
  }
  EXPECT_EQ(monitor_->m_mainFrame->menuBar()->actions().size(), 10);

  monitor_->m_eventView.AddLine("x");
  // Triggering a disabled action does nothing, so the emptied list also shows that the command is
  // enabled and reaches its handler.
  Action(ID_CLEAR_EVENTS)->trigger();
  EXPECT_EQ(monitor_->m_eventView.List()->count(), 0);
}

}  // namespace
