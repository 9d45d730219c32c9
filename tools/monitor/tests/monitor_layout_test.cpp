// CHANSCOPE's windows show their texts whole at the default font and fit a
// 1024x768 screen: the main window as it opens without a window manager,
// and every dialog of its commands (and the dialogs they open), filled as
// the user fills them.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>

#include <cstdlib>
#include <map>

#include "commands.h"
#include "dialog_commands.h"
#include "elided_texts.h"
#include "fax_info_dialog.h"
#include "fax_param_dialog.h"
#include "fax_status_dialog.h"
#include "fax_transfer_dialog.h"
#include "kldsp/kldsp_events.h"
#include "main_frame.h"
#include "monitor_fixture.h"
#include "tone_recording.h"

namespace {

using chanscope_testing::Monitor;
using kl::ui::testing::ElidedTexts;

using MonitorLayout = Monitor;

std::string Join(const std::vector<std::string>& lines) {
  std::string all;
  for (const std::string& l : lines) all += "\n  " + l;
  return all;
}

void Type(QDialog& d, unsigned id, const QString& text) { d.findChild<QLineEdit*>(QString::number(id))->setText(text); }
void Click(QDialog& d, unsigned id) { d.findChild<QAbstractButton*>(QString::number(id))->click(); }

TEST_F(MonitorLayout, TheMainWindowOpensAtAUsableSizeWithItsTextsWhole) {
  CMainFrame& frame = *monitor_->m_mainFrame;
  EXPECT_GE(frame.width(), 640);
  EXPECT_GE(frame.height(), 400);
  // The smallest screen: its size less a window manager's title bar.
  frame.showNormal();
  frame.resize(kl::ui::testing::kScreenWidth, kl::ui::testing::kScreenHeight - 40);
  // As the user reads it: the status pane filled (the names of the line
  // events the monitor enabled among them), an event line in the view.
  ASSERT_EQ(Put(1, EVT_MON_SILENCE, 0), 0u);
  ASSERT_TRUE(chanscope_testing::WaitUntil([&] { return !StatusCell(9).trimmed().isEmpty() && !Lines().isEmpty(); }));
  // The channel list scrolls, a row per channel; the Event View is a log
  // whose lines scroll sideways.
  const auto cut = ElidedTexts(frame, false, {monitor_->m_eventView.List()});
  EXPECT_TRUE(cut.empty()) << Join(cut);
}

TEST_F(MonitorLayout, EveryDialogShowsItsTextsWhole) {
  monitor_->m_commands->Run(ID_START_MUX);
  // A short path, so that the file field's own width is what is checked.
  const std::string recording = std::string(std::getenv("KL_ROOT")) + "/tone.vox";
  ASSERT_TRUE(zranalyzer::test::writeRecording(
      recording, zranalyzer::test::generateTone({.f1 = 350, .f2 = 440, .totalMs = 3000})));
  // What the user does in a dialog before reading it, and the buttons that
  // open the dialogs it leads to.
  struct Use {
    std::function<void(QDialog&)> fill;
    std::vector<unsigned> opens;
  };
  const std::map<unsigned, Use> uses = {
      {ID_JOIN,
       {[](QDialog& d) {
          Type(d, 1023, "1");
          Type(d, 1024, "2");
          Click(d, IDOK);
        },
        {}}},
      {ID_SET_POINT,
       {[](QDialog& d) {
          Type(d, 1023, "3");
          Type(d, 1024, "4");
          Click(d, IDOK);
        },
        {}}},
      {ID_PROFILE, {[&](QDialog& d) { Type(d, 1240, QString::fromStdString(recording)); }, {1246}}},
      {ID_PLAY_FILE, {nullptr, {1025}}},
      {ID_RECORD_FILE, {nullptr, {1025}}},
      {ID_PLAY_INDEX_FILE, {nullptr, {1230}}},
  };
  const unsigned commands[] = {
      ID_DIAL_DTMF,      ID_CALL_STRING,  ID_GET_DIGITS,    ID_PSTN,        ID_PXD,           ID_ACTD,
      ID_DTMF_REGS,      ID_VOLUME,       ID_GAIN,          ID_LINE_EVENT,  ID_MONITOR_EVENT, ID_TERMINATION_EVENT,
      ID_DETECTION_MODE, ID_PLAY_FILE,    ID_PLAY_BUFFER,   ID_RECORD_FILE, ID_RECORD_BUFFER, ID_PLAY_INDEX_FILE,
      ID_SYSTEM_INFO,    ID_ALERT_PARAMS, ID_PLAY_USR_TONE, ID_CPM_TABLE,   ID_TONE_SETUP,    ID_JOIN,
      ID_SPLIT,          ID_SET_POINT,    ID_RESET_POINT,   ID_GROUP,       ID_SET_ROUTE,     ID_RESET_ROUTE,
      ID_SWITCH_ROUTE,   ID_ZR_ROUTE,     ID_PROFILE,       ID_APP_ABOUT,
  };
  std::vector<std::string> cut;
  auto check = [&](const std::string& what, QDialog& d) {
    for (const std::string& s : ElidedTexts(d))
      cut.push_back(what + " \"" + d.windowTitle().toStdString() + "\": " + s);
  };
  for (unsigned id : commands) {
    int opened = 0;
    const auto use = uses.find(id);
    ui_.script = [&](QDialog& d) {
      if (++opened > 1) {
        check(std::to_string(id) + " then", d);
        return;
      }
      if (use != uses.end() && use->second.fill) use->second.fill(d);
      check(std::to_string(id), d);
      if (use != uses.end())
        for (unsigned button : use->second.opens) Click(d, button);
    };
    monitor_->m_commands->Run(id);
    if (opened == 0) cut.push_back(std::to_string(id) + ": no dialog opened");
  }
  // The fax dialogs, which the default world's board cannot run.
  ui_.script = [&](QDialog& d) { check("fax", d); };
  CFaxTransferDlg transfer(*monitor_, FaxTexts(), monitor_->m_mediaDefaults.faxReceive,
                           monitor_->m_mediaDefaults.faxSend);
  transfer.SetMode(kOpSendFax);
  transfer.DoModal();
  CFaxInfoDlg info(*monitor_, monitor_->m_mediaDefaults.faxInfo);
  info.DoModal();
  CFaxParamDlg param(*monitor_);
  param.DoModal();
  CFaxStatusDlg status(*monitor_);
  status.DoModal();
  EXPECT_TRUE(cut.empty()) << Join(cut);
}

}  // namespace
