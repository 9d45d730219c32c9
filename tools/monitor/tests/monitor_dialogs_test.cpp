// CHANSCOPE's dial and digit-collection dialogs driven through their
// controls on the simulated world.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QDateTime>
#include <QLineEdit>
#include <QPushButton>

#include "commands.h"
#include "dialog_commands.h"
#include "monitor_fixture.h"

namespace {

using chanscope_testing::Monitor;
using chanscope_testing::WaitUntil;

void Type(QDialog& d, unsigned id, const QString& text) { d.findChild<QLineEdit*>(QString::number(id))->setText(text); }
void Click(QDialog& d, unsigned id) { d.findChild<QPushButton*>(QString::number(id))->click(); }

using MonitorDialogs = Monitor;

TEST_F(MonitorDialogs, ACallStringDialsTheFarEndAndAnEmptyOneKeepsTheDialogOpen) {
  bool stayedOpen = false;
  QString caption;
  ui_.script = [&](QDialog& d) {
    caption = d.windowTitle();
    Click(d, IDOK);
    stayedOpen = d.isVisible();
    Type(d, 1055, "5551002");
    Click(d, IDOK);
  };
  monitor_->m_commands->Run(ID_CALL_STRING);
  EXPECT_EQ(caption, "Call String ");
  EXPECT_TRUE(stayedOpen) << "an empty string does nothing";
  EXPECT_EQ(monitor_->m_dialString, "5551002");
  EXPECT_EQ(monitor_->State(1)->operation, kOpCallString);
  EXPECT_EQ(Cell(0, 1), "CALL_STRING");
  EXPECT_TRUE(ui_.messages.empty());
  // Trunk 2 rings: the call reached the exchange.
  EXPECT_TRUE(WaitUntil([&] { return Cell(1, 3).startsWith("EVT_RINGS"); }, 20000)) << Cell(1, 3).toStdString();

  // The dial form starts from the last string and names itself.
  QString shown;
  ui_.script = [&](QDialog& d) {
    caption = d.windowTitle();
    shown = d.findChild<QLineEdit*>("1055")->text();
    Click(d, IDCANCEL);
  };
  monitor_->m_commands->Run(ID_DIAL_DTMF);
  EXPECT_EQ(caption, "Dial String ");
  EXPECT_EQ(shown, "5551002");
}

// What a new user does first on the default world: a call from channel 1 to
// the number of channel 2, answered there once it rings.
TEST_F(MonitorDialogs, TheFirstCallHearsRingbackAndConnectsWhenAnswered) {
  ui_.script = [&](QDialog& d) {
    Type(d, 1055, "5551002");
    Click(d, IDOK);
  };
  monitor_->m_commands->Run(ID_CALL_STRING);
  ASSERT_EQ(Cell(0, 1), "CALL_STRING");
  // The exchange's ringback (2 s on, 4 s off) is heard and the call goes on
  // ringing through its silences.
  auto ringbackHeard = [] {
    KL_CHANNEL_STATUS s{};
    return KLGetStatus(1, &s) == 0 && (s.words[8] & 0x04) != 0;
  };
  ASSERT_TRUE(WaitUntil(ringbackHeard, 20000)) << Lines().join("\n").toStdString();
  ASSERT_TRUE(WaitUntil([&] { return HasLine("Ch. 2  EVT_RINGS") || Cell(1, 3).startsWith("EVT_RINGS"); }, 20000));
  const qint64 ringing = QDateTime::currentMSecsSinceEpoch();
  ASSERT_TRUE(WaitUntil([&] { return QDateTime::currentMSecsSinceEpoch() - ringing > 7000 || HasLine("CPM_"); }, 9000));
  ASSERT_FALSE(HasLine("CPM_")) << "the call ended while ringing:\n" << Lines().join("\n").toStdString();

  // Channel 2 answers: the call is connected. Channel 1's row shows the
  // call's end, its call result the connect.
  monitor_->m_channelList.SetItemState(1, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
  monitor_->m_channelList.SelectChannelFromRow();
  monitor_->m_commands->Run(ID_OFFHOOK);
  ASSERT_TRUE(WaitUntil([&] { return Cell(0, 3).startsWith("EVT_CPM_STOP"); }, 20000)) << Cell(0, 3).toStdString();
  KL_CALL_RESULT result{};
  ASSERT_EQ(KLGetCallResult(1, &result), 0u);
  EXPECT_EQ(result.words[1], 10u) << "CPM_CONNECT";
  EXPECT_EQ(Cell(0, 1), "IDLE");
  EXPECT_TRUE(ui_.messages.empty());
}

// A collection without limits still runs when the monitor exits: the exit
// ends it before the digit buffer goes, so the driver never answers into
// freed memory and the channel is idle for the next program.
TEST_F(MonitorDialogs, ExitingEndsTheDigitCollectionsItStarted) {
  ui_.script = [&](QDialog& d) {
    Type(d, 1057, "0");
    Type(d, 1079, "20");
    Click(d, IDOK);
  };
  monitor_->m_commands->Run(ID_GET_DIGITS);
  ASSERT_EQ(Cell(0, 1), "GET_DIGITS");
  KL_CHANNEL_STATUS status{};
  ASSERT_TRUE(WaitUntil([&] { return KLGetStatus(1, &status) == 0 && status.words[3] != 0; }));
  monitor_.reset();
  EXPECT_TRUE(WaitUntil([&] { return KLGetStatus(1, &status) == 0 && status.words[3] == 0; }, 5000))
      << "state " << status.words[3];
}

TEST_F(MonitorDialogs, GetDigitsStartsACollectionWithTheDialogsLimits) {
  // A caller-ID length seen before shows as the dialog's MaxDigits.
  KLDSP_EVENT e{};
  e.EventCode = 153;
  e.SubReason = 12;
  ASSERT_EQ(KLPutEvent(1, &e), 0u);
  ASSERT_TRUE(WaitUntil([&] { return monitor_->m_callerIdLength == 12; }));
  QString maxDigits, endDigit;
  ui_.script = [&](QDialog& d) {
    maxDigits = d.findChild<QLineEdit*>("1079")->text();
    auto* combo = d.findChild<QComboBox*>("1014");
    endDigit = combo->currentText();
    EXPECT_EQ(combo->count(), 18);
    Type(d, 1057, "1000");
    Type(d, 1079, "4");
    combo->setCurrentIndex(11);  // "#"
    Q_EMIT combo->activated(11);
    Click(d, IDOK);
  };
  monitor_->m_commands->Run(ID_GET_DIGITS);
  EXPECT_EQ(maxDigits, "12");
  EXPECT_EQ(endDigit, "NONE");
  EXPECT_EQ(monitor_->m_digitControl.MaxTime, 1000u);
  EXPECT_EQ(monitor_->m_digitControl.MaxDigits, 4u);
  EXPECT_EQ(monitor_->m_digitControl.TermDigit, uint32_t('#'));
  EXPECT_EQ(monitor_->m_digitControl.Length, 64u);
  EXPECT_EQ(Cell(0, 1), "GET_DIGITS");
  // Nothing comes: the collection ends by its time and the row follows.
  EXPECT_TRUE(WaitUntil([&] { return Cell(0, 3).startsWith("EVT_MAXTIME"); }, 20000)) << Cell(0, 3).toStdString();

  // "NONE" stores no end digit.
  ui_.script = [&](QDialog& d) {
    auto* combo = d.findChild<QComboBox*>("1014");
    combo->setCurrentIndex(17);
    Q_EMIT combo->activated(17);
    Click(d, IDOK);
  };
  monitor_->m_commands->Run(ID_GET_DIGITS);
  EXPECT_EQ(monitor_->m_digitControl.TermDigit, 0u);
  EXPECT_TRUE(ui_.messages.empty());
}

}  // namespace
