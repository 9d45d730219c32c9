// CHANSCOPE on the ZRPCI driver and the simulated default world (six trunks,
// two stations, the board's own channel): discovery and the rows it titles, events shown live in the
// channel list, the Event View and the status pane, the panes' layout, and
// shut-down while events flow.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QListWidget>
#include <QRegularExpression>

#include <atomic>
#include <thread>

#include "main_frame.h"
#include "monitor_fixture.h"
#include "tool_runner.h"

namespace {

using chanscope_testing::Monitor;
using chanscope_testing::WaitUntil;

TEST_F(Monitor, DiscoveryTitlesEveryChannelsRowAndPutsTheTrunksOnHook) {
  CChanscopeApp& m = *monitor_;
  EXPECT_EQ(m.m_voiceChannels, 8);
  EXPECT_EQ(m.m_boardCount, 1);
  EXPECT_EQ(m.m_boards[0].channelCount, 8);
  EXPECT_EQ(m.m_audioChannels, 1) << "the board-level channel";
  ASSERT_EQ(m.m_channelList.GetItemCount(), 10) << "eight voice channels, one audio channel and the blank row";
  for (int n = 1; n <= 6; ++n) EXPECT_EQ(Cell(n - 1, 0), QString("TRUNK %1").arg(n));
  EXPECT_EQ(Cell(6, 0), "STATION 7");
  EXPECT_EQ(Cell(7, 0), "STATION 8");
  EXPECT_EQ(Cell(8, 0), "A1");
  EXPECT_EQ(Cell(9, 0), "");
  EXPECT_EQ(Cell(0, 1), "IDLE ");
  EXPECT_EQ(m.m_stationCount, 2);
  EXPECT_EQ(m.m_stationTonesDefined, 1);
  EXPECT_EQ(m.m_stationTones[6].frequency1, 359) << "the dial tone as the table has it";
  EXPECT_EQ(m.m_channels[7].lineType, 1);
  EXPECT_EQ(m.m_channels[8].indexOnBoard, 7);
  EXPECT_EQ(m.m_currentChannel, 1);
  EXPECT_EQ(m.m_channelList.GetSelectedItem(), 0);
  EXPECT_EQ(m.m_eventView.Pane()->Caption(), "Event View (Channel 1)");
  EXPECT_EQ(m.m_mainFrame->windowTitle(), "KLDSP For PCI - Orvanta Chanscope Development Interface");
  EXPECT_EQ(m.m_statusPane.GetItemCount(), 13);
  EXPECT_EQ(m.m_statusPane.GetItemText(10, 0), "GetCallResult-cpm_term");
  for (int n = 1; n <= 8; ++n) {
    KL_CHANNEL_STATUS s{};
    ASSERT_EQ(KLGetStatus(n, &s), 0u);
    EXPECT_EQ(s.words[1], 127u) << "every voice channel's event mask, channel " << n;
    if (n <= 6) {
      EXPECT_TRUE(s.words[8] & 0x08) << "trunk " << n << " on hook";
    }
  }
  EXPECT_TRUE(ui_.messages.empty());
}

TEST_F(Monitor, EventsUpdateTheirChannelsRowAndTheCurrentChannelsEventView) {
  CChanscopeApp& m = *monitor_;
  ASSERT_EQ(KLOffHookEx(1, nullptr, nullptr), 0u) << "off hook, synchronously";
  // The line's own events (loop current, the dial tone's noise) follow; the
  // Event View keeps them all, newest first.
  ASSERT_TRUE(WaitUntil([&] { return HasLine("Ch. 1  EVT_OFFHOOK       (# 8) SubCode: 0    TimeStamp "); }))
      << Lines().join("\n").toStdString();
  EXPECT_TRUE(WaitUntil([&] { return Cell(0, 1) == "IDLE"; })) << "ended, and off hook";
  EXPECT_TRUE(WaitUntil([&] { return StatusCell(5).size() == 8 && StatusCell(5) != " "; }))
      << "the line flags of the current channel";

  // An event of another channel: its row, but no Event View line.
  ASSERT_EQ(Put(3, 14, 0), 0u);
  ASSERT_TRUE(WaitUntil([&] { return Cell(2, 3).startsWith("EVT_ONHOOK"); }));
  EXPECT_FALSE(HasLine("Ch. 3"));

  // A call-progress end of the current channel writes its result line too.
  ASSERT_EQ(Put(1, 18, 10), 0u);
  ASSERT_TRUE(WaitUntil([&] { return HasLine("CPM_CONNECT : Call is answered"); }));
  const QStringList lines = Lines();
  const int result = int(lines.indexOf("CPM_CONNECT : Call is answered"));
  ASSERT_LT(result + 1, lines.size());
  EXPECT_TRUE(lines[result + 1].startsWith("Ch. 1  EVT_CPM_STOP      (# 18) SubCode: 10    TimeStamp "))
      << "the result line right after (above) its event line";

  // Caller-ID lines are written for any channel; the length bounds the next collection.
  ASSERT_EQ(Put(4, 153, 200), 0u);
  ASSERT_TRUE(WaitUntil([&] { return HasLine("Ch. 4 Caller ID message length: 200"); }));
  EXPECT_EQ(m.m_digitControl.MaxDigits, 63u);
  EXPECT_EQ(m.m_digitControl.Length, 64u);

  // EVT_IO_COMPLETED leaves the event cells as they were.
  const QString before = Cell(2, 3);
  ASSERT_EQ(Put(3, 52, 0), 0u);
  ASSERT_EQ(Put(3, 21, 0), 0u);
  ASSERT_TRUE(WaitUntil([&] { return Cell(2, 3).startsWith("EVT_RINGS"); }));
  EXPECT_NE(before, Cell(2, 3));
}

// A ring with caller ID: the message read digit by digit shows its framing
// bytes as their values, never as control characters.
TEST_F(Monitor, ACallersIdShowsItsFramingBytesAsTheirValues) {
  auto rung = kl::test::runTool("klsim", {"ring", "trunk1", "5557777", "ALICE"});
  ASSERT_EQ(rung.exitCode, 0) << rung.err;
  ASSERT_TRUE(WaitUntil([&] { return HasLine("Ch. 1 Received Digits:"); }, 20000)) << Lines().join("\n").toStdString();
  QString shown;
  for (const QString& l : Lines())
    if (l.startsWith("Ch. 1 Received Digits:")) shown = l;
  for (QChar c : shown) EXPECT_GE(c.unicode(), 0x20) << shown.toStdString();
  // The date and time, the number and the name, each after its type and length.
  EXPECT_TRUE(shown.contains(QRegularExpression("Digits:  <01><08>[0-9]{8}<02><07>5557777<07><05>ALICE")))
      << shown.toStdString();
  EXPECT_EQ(StatusCell(7), shown.mid(QString("Ch. 1 Received Digits:  ").size()).trimmed());
}

TEST_F(Monitor, TheEventViewKeepsTheNewestLinesAndThePanesFollowTheWindow) {
  EventLog& log = monitor_->m_eventView;
  log.Clear();
  for (int i = 1; i <= 200; ++i) log.AddLine(QString("line %1").arg(i));
  ASSERT_EQ(log.List()->count(), 100);
  EXPECT_EQ(log.List()->item(0)->text(), "line 200");
  EXPECT_EQ(log.List()->item(99)->text(), "line 101");
  const int total = log.TotalCount();
  log.Clear();
  EXPECT_EQ(log.List()->count(), 0);
  EXPECT_EQ(log.TotalCount(), total) << "the total keeps counting";

  CChanscopeView* view = monitor_->m_mainFrame->View();
  monitor_->m_mainFrame->showNormal();
  view->setMinimumSize(600, 500);
  view->setMaximumSize(600, 500);
  ASSERT_TRUE(WaitUntil([&] { return view->size() == QSize(600, 500); }, 5000));
  EXPECT_EQ(log.Pane()->geometry(), QRect(0, 200, 400, 300));
  EXPECT_EQ(view->StatusPane()->geometry(), QRect(400, 200, 200, 300));
  EXPECT_EQ(view->ChannelPane()->geometry(), QRect(0, 0, 600, 200));
}

TEST_F(Monitor, ClosingTheWindowWhileEventsFlowStopsThePollerFirst) {
  std::atomic<bool> stop{false};
  std::thread feeder([&] {
    while (!stop) {
      Put(2, 21, 0);
      // A steady stream of events, one every 2 ms.
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  const bool flowing = WaitUntil([&] { return Cell(1, 3).startsWith("EVT_RINGS"); });
  if (!flowing) {
    stop = true;
    feeder.join();
  }
  ASSERT_TRUE(flowing) << "the events never reached the channel row";
  monitor_->m_mainFrame->close();
  QApplication::processEvents();
  monitor_.reset();
  stop = true;
  feeder.join();
  QApplication::processEvents();
}

}  // namespace
