// The call-progress detection test: one test per selected tone on the
// channel for dialing, the monitor's dial, ringback and busy events counted
// until each test's target, time limit or skip, and a result per test; or,
// in call mode, one call placed with call-progress analysis. The worker
// reports through a display that the dialog's thread owns.
#pragma once

#include <QString>

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

#include "kldspdll/kldspdll.h"
#include "profiler_settings.h"

enum : int { TEST_DIAL = 1, TEST_RINGBACK, TEST_BUSY, TEST_HANGUP, TEST_CALL };
// currentTest once the run has ended.
inline constexpr int kTestsFinished = 6;

struct TestResult {
  int testType = 0;  // TEST_DIAL .. TEST_HANGUP
  int seconds = 0;
  int dialCount = 0, ringbackCount = 0, busyCount = 0;
};

// The results of the test runs, kept until the report takes them.
class TestResults {
 public:
  void Add(const TestResult& result);
  std::vector<TestResult> TakeAll();
  void Clear();

 private:
  std::mutex lock_;
  std::vector<TestResult> results_;
};

// A run's channels, number and limits, copied from the settings.
struct CpmTestRun {
  int testChannel = 1;   // dials and listens
  int otherChannel = 2;  // the tested line's channel (automatic mode busies, answers and hangs it up)
  bool autoMode = true;
  QString dialString;
  int yesHangup = 3;                  // busy tones of one hang-up tone
  int maxSeconds[4] = {5, 10, 5, 5};  // DIAL, RINGBACK, BUSY, HANGUP
  int maxTones[4] = {1, 1, 1, 1};
  uint32_t pauseMs = 1500;  // between tests
};
CpmTestRun MakeCpmTestRun(const ProfilerSettings& settings);
// Call mode: one CALL; test mode: DIAL, RINGBACK, BUSY, HANGUP as selected.
std::deque<int> BuildTestJobs(const TestSettings& test, bool callMode);

// Controls of the CPM Tone Detection Test dialog.
enum : unsigned {
  IDC_TEST_TIME = 1033,
  IDC_TEST_EVENT = 1032,
  IDC_TEST_LOG = 1106,
  IDC_TEST_NAME = 1110,
  IDC_TEST_TOTAL = 1111,
  IDC_TEST_NEXT = 1116,
  IDC_TEST_ABORT = 1094,
};

// State shared by the dialog's thread and the worker.
struct CpmTestShared {
  std::atomic<int> currentTest{0};
  std::atomic<bool> dialogAlive{false};
  std::atomic<bool> waiting{true};  // events neither counted nor logged, the test's seconds not counted
  std::atomic<bool> skip{false};
  std::atomic<int> totalSeconds{0};
  std::atomic<int> testSeconds{0};
  std::atomic<bool> stopRequested{false};  // the dialog closes: prompts give up, the worker ends
  std::mutex jobsLock;
  std::deque<int> jobs;
};

// What the worker shows and asks; calls come from the worker's thread.
class CpmTestDisplay {
 public:
  virtual ~CpmTestDisplay() = default;
  virtual void SetText(unsigned id, const QString& text) = 0;
  virtual void ClearLog() = 0;
  virtual void Log(const QString& line) = 0;
  virtual void DisableNextTest() = 0;
  // A message box of this type: the answer, or IDCANCEL once the dialog closes.
  virtual int Prompt(const QString& text, const QString& caption, unsigned type) = 0;
  // The run is over: the dialog ends with OK.
  virtual void Finish() = 0;
};

class CpmTestWorker {
 public:
  CpmTestWorker(const CpmTestRun& run, CpmTestShared& shared, TestResults& results, CpmTestDisplay& display);
  void Run();

 private:
  void StartTest(int type);
  bool TargetReached() const;
  // A hang-up test's seconds count once the called line was answered and
  // hung up: one whose line does not ring within the ringback test's
  // longest time is over.
  bool NeverRang() const;
  void EndTest();
  void Handle(const KLDSP_EVENT& event);
  void Answered();
  void Dial();
  // Sleeps, waking early when the dialog closes.
  void Pause(uint32_t ms);

  const CpmTestRun run_;
  CpmTestShared& shared_;
  TestResults& results_;
  CpmTestDisplay& display_;
  int dialCount_ = 0, ringbackCount_ = 0, busyCount_ = 0;
  int answerState_ = 0;  // HANGUP: 0, 1 answered, 2 hung up
  int answerTime_ = 0;
  bool dialled_ = false;    // HANGUP: the dialling has ended
  uint64_t dialledMs_ = 0;  // when the hang-up test dialled
};

// The event's name as the test shows it: padded to 19 characters (at least
// one blank), "INVALID" for code 0, empty for codes without a name.
QString TestEventName(uint32_t code);
// " (BUSY)", " (NO_ANSWER)", ... of a call-progress result.
QString CallResultText(uint32_t subReason);
// "DIAL", "RINGBACK", "BUSY", "HANGUP", else "UNKNOWN".
QString TestToneName(int testType);
