// The call-progress test's parts: the report's verdicts, the event log and
// names, the setup page's verification on the running driver, and one call
// placed in call mode.
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

#include <tool_runner.h>

#include "cpm_report_dialog.h"
#include "cpm_test_dialog.h"
#include "cpm_test_setup_page.h"
#include "kldsp/kldsp_events.h"
#include "profiler_commands.h"
#include "profiler_fixture.h"
#include "ui/property_sheet.h"

namespace profiler_testing {
namespace {

TEST(CpmReport, VerdictsFollowTheCountsAndLimits) {
  TestSettings limits;  // NoAnswer 3, NoDial 3, YesHangup 3
  struct Case {
    TestResult result;
    const char* text;
  } cases[] = {
      {{TEST_DIAL, 4, 1, 0, 0}, "1 Dial tone(s)"},
      {{TEST_DIAL, 4, 0, 0, 0}, "No dial tone"},
      {{TEST_DIAL, 2, 0, 0, 0}, ""},  // skipped before NoDial seconds
      {{TEST_RINGBACK, 9, 0, 3, 0}, "3 Ringback tone(s)"},
      {{TEST_RINGBACK, 9, 0, 5, 0}, "5 Ringback tone(s) and No Answer"},
      {{TEST_RINGBACK, 11, 0, 0, 0}, "No ringback tone"},
      {{TEST_BUSY, 3, 0, 0, 2}, "2 Busy tone(s)"},
      {{TEST_BUSY, 6, 0, 0, 0}, "No busy tone"},
      {{TEST_HANGUP, 6, 0, 1, 7}, "2 Hangup tone(s)"},
      {{TEST_HANGUP, 6, 0, 1, 2}, "No Hangup tone"},
      {{TEST_CALL, 6, 0, 0, 0}, " "},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ReportResultText(c.result, limits).toStdString(), c.text) << c.result.testType << "/" << c.result.seconds;
  EXPECT_EQ(TestToneName(TEST_CALL), "UNKNOWN");
}

TEST(CpmTestLog, KeepsTheNewestLinesAndNamesEachEvent) {
  QListWidget log;
  for (int i = 1; i <= 250; ++i) AddTrimmedLogLine(log, QString::number(i));
  ASSERT_EQ(log.count(), 150);
  EXPECT_EQ(log.item(0)->text(), "101");
  EXPECT_EQ(log.item(149)->text(), "250");

  const std::pair<uint32_t, const char*> names[] = {{0, "INVALID"},
                                                    {8, "EVT_OFFHOOK        "},
                                                    {142, "EVT_MON_RINGBACK   "},
                                                    {130, "EVT_MON_BUSY_TRUNK "},
                                                    {65, "EVT_STREAM_UNDERRUN "},
                                                    {128, ""},
                                                    {15, ""}};
  for (const auto& [code, name] : names) EXPECT_EQ(TestEventName(code).toStdString(), name) << code;
  EXPECT_EQ(CallResultText(10), " (CONNECT)");
  EXPECT_EQ(CallResultText(12), " (UNKNOWN)");
}

class CpmTestPages : public Profiler {
 protected:
  std::string WorldText() const override {
    return "\n[party answerer]\nnumber = 5552000\nanswer-after = 3\nmedia = silent\n";
  }
  static void Type(QDialog& d, unsigned id, const QString& text) {
    d.findChild<QLineEdit*>(QString::number(id))->setText(text);
  }
  static QPushButton* Button(QDialog& d, unsigned id) { return d.findChild<QPushButton*>(QString::number(id)); }
};

TEST_F(CpmTestPages, VerifySettingsReportsTheChannelsThatCannotBeUsed) {
  struct Case {
    const char* dialing;
    const char* testing;
    std::vector<std::string> lines;
  } cases[] = {
      {"1", "2", {"CPM Test Settings - 0 error(s), 0 warning(s)"}},
      {"1",
       "1",
       {"Warning: Channel To Dial From = Channel for Testing.", "", "CPM Test Settings - 0 error(s), 1 warning(s)"}},
      {"0",
       "9",
       {"Error: Channel number '0' to dial from is out of bound.",
        "Warning: Channel number '9' for testing is out of bound.", "",
        "CPM Test Settings - 1 error(s), 1 warning(s)"}},
  };
  std::vector<std::vector<std::string>> shown;
  ui_.script = [&](QDialog& d) {
    ASSERT_EQ(d.windowTitle(), "Settings");
    for (const Case& c : cases) {
      Type(d, CPpCallStr::IDC_DIAL_CHANNEL, c.dialing);
      Type(d, CPpCallStr::IDC_TEST_CHANNEL, c.testing);
      Button(d, CPpCallStr::IDC_VERIFY)->click();
      auto* list = d.findChild<QListWidget*>(QString::number(CPpCallStr::IDC_VERIFY_LIST));
      ASSERT_TRUE(list->isVisible());
      std::vector<std::string> lines;
      for (int i = 0; i < list->count(); ++i) lines.push_back(list->item(i)->text().toStdString());
      shown.push_back(lines);
    }
  };
  profiler_->RunCommand(ID_CPM_TEST_WIZARD);
  ASSERT_EQ(shown.size(), std::size(cases));
  for (size_t i = 0; i < shown.size(); ++i) EXPECT_EQ(shown[i], cases[i].lines) << i;
  // The line tests leave both lines on hook: a new call gets its dial tone.
  KLFlushEvents(1);
  KLOffHook(1);
  EXPECT_TRUE(WaitForEvent(1, EVT_LOOP_ON, 5000)) << SeenCodes();
  KLOnHook(1);
}

TEST_F(CpmTestPages, CallModePlacesOneCallAndLogsItsResult) {
  std::string current;
  bool nextEnabled = true;
  ui_.script = [&](QDialog& d) {
    if (d.windowTitle() == "Call") {
      ASSERT_EQ(Button(d, ID_WIZFINISH)->text(), "Call");
      Type(d, CPpCallStr::IDC_TEST_PHONE, "5552000");
      Button(d, ID_WIZFINISH)->click();
      return;
    }
    ASSERT_EQ(d.objectName(), "159");
    auto* list = d.findChild<QListWidget*>(QString::number(IDC_TEST_LOG));
    // Call progress ends the call with its result, logged with its text.
    const bool ended = WaitUntil(
        [&] {
          for (int i = 0; i < list->count(); ++i) {
            const QString line = list->item(i)->text();
            if (line.startsWith("EVT_CPM_STOP (") && !line.endsWith("(UNKNOWN)")) return true;
          }
          return false;
        },
        60000);
    std::string seen;
    for (int i = 0; i < list->count(); ++i) seen += list->item(i)->text().toStdString() + "\n";
    ASSERT_TRUE(ended) << seen;
    current = d.findChild<QLabel*>(QString::number(IDC_TEST_NAME))->text().toStdString();
    nextEnabled = Button(d, IDC_TEST_NEXT)->isEnabled();
    Button(d, IDC_TEST_ABORT)->click();
  };
  profiler_->RunCommand(ID_CPM_CALL);
  ASSERT_TRUE(WaitUntil([&] { return !current.empty(); }, 60000));
  EXPECT_EQ(current, "USER");
  EXPECT_FALSE(nextEnabled) << "the call is the only test";
  EXPECT_EQ(profiler_->settings.test.phone1, "5552000");
  EXPECT_EQ(ProfilerProfile().GetString("Setup", "Phone1", ""), "5552000");
  // Call mode keeps no result for the report.
  EXPECT_TRUE(profiler_->testResults.TakeAll().empty());
}

// The called line clears with a disconnect tone the built-in busy record
// takes; the hang-up test answers, hangs the line up and counts that tone.
class CpmHangupTest : public CpmTestPages {
 protected:
  std::string WorldText() const override {
    return "\n[tones north-america]\nclear = tone\ndisconnect = -24 440+620/400 0/400\n" + RingbackLine();
  }
  virtual std::string RingbackLine() const { return ""; }
  void BeforeStart() override {
    const ProfileStore store = ProfilerProfile();
    store.WriteInt("Setup", "Channel", 1);
    store.WriteString("Setup", "Phone1", "5551002");
    store.WriteInt("Setup", "CPM1Chan", 2);
    for (const char* tone : {"Dial", "Ringback", "Busy"}) store.WriteInt("Test", tone, 0);
    store.WriteInt("Test", "Hangup", 1);
  }
  // The CPM test wizard and its test, to the report; the results and the
  // test's event log.
  std::vector<TestResult> RunTest(std::string* log) {
    std::vector<TestResult> results;
    bool reported = false;
    ui_.script = [&](QDialog& d) {
      if (d.windowTitle() == "Settings") {
        ASSERT_TRUE(WaitUntil([&] { return Button(d, ID_WIZNEXT)->isVisible(); }));
        Button(d, ID_WIZNEXT)->click();
        Button(d, ID_WIZFINISH)->click();
      } else if (d.objectName() == "159") {
        auto* list = d.findChild<QListWidget*>(QString::number(IDC_TEST_LOG));
        ASSERT_TRUE(WaitUntil(
            [&] {
              log->clear();
              for (int i = 0; i < list->count(); ++i) *log += list->item(i)->text().toStdString() + "\n";
              return !d.isVisible();
            },
            120000));
        // The report takes the results: they are read before it opens.
        results = profiler_->testResults.TakeAll();
        for (const TestResult& r : results) profiler_->testResults.Add(r);
      } else if (d.objectName() == "160") {
        reported = true;
        Button(d, IDCANCEL)->click();
      }
    };
    profiler_->RunCommand(ID_CPM_TEST_WIZARD);
    EXPECT_TRUE(WaitUntil([&] { return reported; }, 120000));
    return results;
  }

  // Runs the CPM test as the wizard starts it with the default limits: the
  // hang-up test's result and the report's text of it.
  void ExpectOneHangupTone() {
    std::string log;
    const std::vector<TestResult> results = RunTest(&log);
    ASSERT_EQ(results.size(), 1u);
    const TestResult& hangup = results[0];
    EXPECT_EQ(hangup.testType, TEST_HANGUP);
    EXPECT_GE(hangup.busyCount, 3) << hangup.seconds << " s, events:\n" << log;
    EXPECT_EQ(ReportResultText(hangup, profiler_->settings.test).toStdString(), "1 Hangup tone(s)") << hangup.busyCount;
  }
};

TEST_F(CpmHangupTest, FindsTheDisconnectToneWithTheDefaultLimits) { ExpectOneHangupTone(); }

// A ringback that no record of the driver's table takes: the called line is
// answered when it rings all the same.
class CpmHangupWithoutRingbackRecord : public CpmHangupTest {
 protected:
  std::string RingbackLine() const override { return "ringback = -19 425/1000 0/4000\n"; }
};

TEST_F(CpmHangupWithoutRingbackRecord, AnswersTheRingingLineAndFindsTheDisconnectTone) { ExpectOneHangupTone(); }

// The driver service restarts under the open connection: the library
// reopens its devices for whichever thread asks first (here the test's
// worker, whose first request joins the old handle) and gives the channels
// back the events the connection enabled, so the test finds every tone and
// the line checks see the loop current, without Stop and Start.
class CpmTestAfterRestart : public CpmHangupTest {
 protected:
  std::string WorldText() const override {
    return "\n[tones north-america]\nbusy = -24 440+620/500 0/500\nclear = tone\n"
           "disconnect = -24 440+620/400 0/400\n";
  }
  void BeforeStart() override {
    CpmHangupTest::BeforeStart();
    for (const char* tone : {"Dial", "Ringback", "Busy"}) ProfilerProfile().WriteInt("Test", tone, 1);
  }
};

TEST_F(CpmTestAfterRestart, DetectsEveryToneOnTheOpenConnection) {
  for (const char* verb : {"stop", "start"}) {
    const auto done = kl::test::runTool("klsc", {verb, "ZRPCI"});
    ASSERT_EQ(done.exitCode, 0) << verb << done.out << done.err;
  }
  ASSERT_TRUE(profiler_->connectionOpen);
  std::string log;
  const std::vector<TestResult> results = RunTest(&log);
  ASSERT_EQ(results.size(), 4u) << log;
  for (const TestResult& r : results)
    EXPECT_EQ(ReportResultText(r, profiler_->settings.test).left(2).toStdString(), "1 ")
        << TestToneName(r.testType).toStdString() << ": " << ReportResultText(r, profiler_->settings.test).toStdString()
        << "\n"
        << log;

  // The line checks of Verify Settings see each line's loop current.
  std::string verified;
  ui_.script = [&](QDialog& d) {
    Button(d, CPpCallStr::IDC_VERIFY)->click();
    auto* list = d.findChild<QListWidget*>(QString::number(CPpCallStr::IDC_VERIFY_LIST));
    verified = list->count() ? list->item(list->count() - 1)->text().toStdString() : "";
    Button(d, IDCANCEL)->click();
  };
  profiler_->RunCommand(ID_CPM_TEST_WIZARD);
  EXPECT_EQ(verified, "CPM Test Settings - 0 error(s), 0 warning(s)");
}

}  // namespace
}  // namespace profiler_testing
