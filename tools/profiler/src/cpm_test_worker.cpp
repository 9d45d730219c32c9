/*
 * Runs the queued tone tests one after another on a phone line and records the tones heard.
 * MakeCpmTestRun and BuildTestJobs turn the settings into a fixed run and a job queue; Run then
 * takes a job, StartTest dials, Handle counts the monitor's events, and EndTest stores the result
 * and hangs up. The stop, skip, waiting and time values lie in shared_, where currentTest is 0
 * between tests and kTestsFinished at the end. Tones are counted only while shared_.waiting is
 * false.
 */
#include "cpm_test_worker.h"

#include <algorithm>
#include <utility>

#include "kl/clock.h"
#include "kldsp/kldsp_event_names.h"
#include "kldspdll/klevents.h"
#include "win32/msgbox.h"

namespace {

// Bounds each wait for an event, and with it how late Run notices a stop, a skip or a passed time
// limit.
constexpr uint32_t kEventWaitMs = 40;
// Time given to a line after it goes off hook, before old events are flushed and dialling starts.
constexpr uint32_t kSettleMs = 1000;
constexpr int kMonitorMask = 37;  // busy, dial and ringback
constexpr int kEventNameWidth = 19;

// Sleeps in steps of at most 10 ms so that a stop cuts the wait short: 25 ms is about 10, 10 and
// 5. Returns false if stopped. Should the clock pass the end between the two readings, the
// unsigned difference wraps and the minimum still gives 10.
bool Moment(uint32_t ms, const std::atomic<bool>& stop) {
  const uint64_t end = kl::clock::nowMs() + ms;
  while (!stop && kl::clock::nowMs() < end) kl::clock::sleepForMs(std::min<uint64_t>(10, end - kl::clock::nowMs()));
  return !stop;
}

}  // namespace

void TestResults::Add(const TestResult& result) {
  std::lock_guard<std::mutex> hold(lock_);
  results_.push_back(result);
}

// Empties the list in the same locked step that reads it, so a result added meanwhile is neither
// lost nor handed out twice.
std::vector<TestResult> TestResults::TakeAll() {
  std::lock_guard<std::mutex> hold(lock_);
  return std::exchange(results_, {});
}

void TestResults::Clear() {
  std::lock_guard<std::mutex> hold(lock_);
  results_.clear();
}

// Gathers what the worker needs from the settings before the run. A yesHangup below 1 is raised to
// 1, which also keeps the division in TargetReached valid.
CpmTestRun MakeCpmTestRun(const ProfilerSettings& settings) {
  const TestSettings& t = settings.test;
  CpmTestRun run;
  run.testChannel = t.channel;
  run.otherChannel = t.cpm1Chan;
  run.autoMode = t.autoMode != 0;
  // Prefix 9 and phone 1234 give "9,1234"; without a prefix the comma is left out too.
  run.dialString = t.prefix1.isEmpty() ? t.phone1 : t.prefix1 + "," + t.phone1;
  // A hang-up tone is at least one busy tone.
  run.yesHangup = std::max(1, t.yesHangup);
  // Both arrays are indexed by test type less one, so their order must follow the type numbers.
  const int seconds[4] = {t.maxDial, t.maxRingback, t.maxBusy, t.maxHangup};
  const int tones[4] = {t.maxDialTone, t.maxRingbackTone, t.maxBusyTone, t.maxHangupTone};
  std::copy(std::begin(seconds), std::end(seconds), run.maxSeconds);
  std::copy(std::begin(tones), std::end(tones), run.maxTones);
  // A maxHook of 2 gives 2500 ms, and zero or a negative value gives 500.
  run.pauseMs = uint32_t(std::max(0, settings.call.maxHook)) * 1000 + 500;
  return run;
}

// Call mode ignores the ticked tones. With none ticked the queue is empty and Run finishes at
// once.
std::deque<int> BuildTestJobs(const TestSettings& test, bool callMode) {
  if (callMode) return {TEST_CALL};
  std::deque<int> jobs;
  if (test.dial) jobs.push_back(TEST_DIAL);
  if (test.ringback) jobs.push_back(TEST_RINGBACK);
  if (test.busy) jobs.push_back(TEST_BUSY);
  if (test.hangup) jobs.push_back(TEST_HANGUP);
  return jobs;
}

// Codes outside 1 to 76 and 129 to 160 give an empty text without a lookup. A 12-letter name gets
// 7 spaces, and one of 19 or more letters gets a single space, so text added after it stays apart.
QString TestEventName(uint32_t code) {
  if (code == 0) return "INVALID";
  const bool named = code <= 76 || (code >= 129 && code <= 160);
  const char* name = named ? kldsp::eventCodeName(code) : nullptr;
  if (!name) return "";
  const QString text = name;
  return text.size() < kEventNameWidth ? text.leftJustified(kEventNameWidth, ' ') : text + " ";
}

QString CallResultText(uint32_t subReason) {
  switch (subReason) {
    case 7:
      return " (BUSY)";
    case 8:
      return " (NO_ANSWER)";
    case 9:
      return " (NO_RINGBACK)";
    case 10:
      return " (CONNECT)";
    case 11:
      return " (INTERCEPT)";
    case 17:
      return " (NO_DIAL)";
    default:
      return " (UNKNOWN)";
  }
}

QString TestToneName(int testType) {
  switch (testType) {
    case TEST_DIAL:
      return "DIAL";
    case TEST_RINGBACK:
      return "RINGBACK";
    case TEST_BUSY:
      return "BUSY";
    case TEST_HANGUP:
      return "HANGUP";
    default:
      return "UNKNOWN";
  }
}

CpmTestWorker::CpmTestWorker(const CpmTestRun& run, CpmTestShared& shared, TestResults& results,
                             CpmTestDisplay& display)
    : run_(run), shared_(shared), results_(results), display_(display) {}

// Returns early on a stop without telling the caller; Run checks the flag itself after StartTest.
void CpmTestWorker::Pause(uint32_t ms) { Moment(ms, shared_.stopRequested); }

void CpmTestWorker::Dial() {
  // The bytes need a named variable, since the pointer passed on is valid only while the array
  // lives.
  const QByteArray digits = run_.dialString.toLocal8Bit();
  KLDialStringA(run_.testChannel, digits.constData());
}

// Each pass starts a test if none is current, waits briefly for an event, then either ends the
// test or handles the event. It returns on a stop or when the queue is empty.
void CpmTestWorker::Run() {
  KLSetMoni(run_.testChannel, kMonitorMask);
  for (;;) {
    if (shared_.currentTest == kTestsFinished || shared_.stopRequested) return;
    if (shared_.currentTest == 0) {
      int type = 0;
      bool last = false;
      {
        // The lock covers only the queue, not the prompts and pauses that follow.
        std::lock_guard<std::mutex> hold(shared_.jobsLock);
        if (!shared_.jobs.empty()) {
          type = shared_.jobs.front();
          shared_.jobs.pop_front();
          last = shared_.jobs.empty();
        }
      }
      if (type == 0) {
        // The shared flags are set before Finish is called, so the display finds the run already
        // marked as ended.
        shared_.dialogAlive = false;
        shared_.currentTest = kTestsFinished;
        display_.Finish();
        return;
      }
      if (last) display_.DisableNextTest();
      shared_.testSeconds = 0;
      shared_.skip = false;
      // Cleared before StartTest lets counting begin, so no tone from the previous test is carried
      // over.
      dialCount_ = ringbackCount_ = busyCount_ = 0;
      display_.ClearLog();
      display_.SetText(IDC_TEST_EVENT, " ");
      StartTest(type);
      if (shared_.stopRequested) return;
    }
    const int test = shared_.currentTest;
    // Hangs up the answered phone once. Answered at second 10, answerTime_ is 11 and this runs
    // when totalSeconds reaches 12. Counting starts only now, so busy tones from before the
    // hang-up do not count.
    if (test == TEST_HANGUP && answerState_ == 1 && answerTime_ < shared_.totalSeconds) {
      answerState_ = 2;
      if (run_.autoMode) {
        KLOnHook(run_.otherChannel);
        shared_.waiting = false;
      } else if (display_.Prompt("Please onhook the tested phone!", "CPM Test", MB_OKCANCEL | MB_ICONWARNING) == IDOK) {
        shared_.waiting = false;
      } else {
        shared_.skip = true;
      }
    }
    KLDSP_EVENT event{};
    KLWaitForVoiceEvent(run_.testChannel, kEventWaitMs, &event);
    if (shared_.stopRequested) return;
    // TEST_CALL must be ruled out first, as it has no time limit in maxSeconds; a call therefore
    // runs until stopped. The limit is passed, not met: with 5 seconds the test ends at 6.
    const bool over = test != TEST_CALL && (TargetReached() || shared_.testSeconds > run_.maxSeconds[test - 1] ||
                                            shared_.skip || NeverRang());
    if (over) {
      EndTest();
      // The event just fetched is dropped with the finished test.
      continue;
    }
    if (event.EventCode != 0 && event.EventCode != EVT_UNKNOWN_MSG) Handle(event);
  }
}

// Puts the line in the state the test needs and dials. Clearing waiting comes last, because from
// then on Handle counts.
void CpmTestWorker::StartTest(int type) {
  const int channel = run_.testChannel;
  shared_.currentTest = type;
  switch (type) {
    case TEST_DIAL:
      // Flushed before going off hook, because the dial tone to be counted starts right after it.
      KLFlushEvents(channel);
      display_.SetText(IDC_TEST_NAME, "DIAL");
      KLOffHook(channel);
      shared_.waiting = false;
      break;
    case TEST_RINGBACK:
      KLOffHook(channel);
      Pause(kSettleMs);
      display_.SetText(IDC_TEST_NAME, "RINGBACK");
      // Flushed after the settling time, so events from going off hook are not taken for the
      // call's.
      KLFlushEvents(channel);
      Dial();
      shared_.waiting = false;
      break;
    case TEST_BUSY:
      KLOffHook(channel);
      display_.SetText(IDC_TEST_NAME, "BUSY");
      if (run_.autoMode) {
        // The tested phone has to be off hook before dialling, or the call would ring instead of
        // meeting a busy line.
        KLOffHook(run_.otherChannel);
      } else if (display_.Prompt("Please offhook the tested phone!", "Test busy tone", MB_OKCANCEL | MB_ICONWARNING) !=
                 IDOK) {
        shared_.skip = true;
        break;
      }
      Pause(kSettleMs);
      KLFlushEvents(channel);
      Dial();
      shared_.waiting = false;
      break;
    case TEST_HANGUP:
      KLOffHook(channel);
      Pause(kSettleMs);
      // 0 means not yet answered, 1 answered, 2 hung up again. waiting is not cleared here; Run
      // does that at the hang-up.
      answerState_ = 0;
      answerTime_ = 0;
      dialled_ = false;
      display_.SetText(IDC_TEST_NAME, "HANGUP");
      KLFlushEvents(channel);
      Dial();
      dialledMs_ = kl::clock::nowMs();
      break;
    case TEST_CALL: {
      display_.SetText(IDC_TEST_NAME, "USER");
      KLFlushEvents(channel);
      KL_IO_CONTROL io{};
      const QByteArray digits = run_.dialString.toLocal8Bit();
      KLCallStringA(channel, digits.constData(), &io);
      shared_.waiting = false;
      break;
    }
    default:
      break;
  }
}

bool CpmTestWorker::TargetReached() const {
  switch (shared_.currentTest) {
    case TEST_DIAL:
      return dialCount_ >= run_.maxTones[0];
    case TEST_RINGBACK:
      return ringbackCount_ >= run_.maxTones[1];
    case TEST_BUSY:
      return busyCount_ >= run_.maxTones[2];
    case TEST_HANGUP:
      // A hang-up is yesHangup busy tones. With 3 per hang-up and 2 wanted, 5 tones give 1 and 6
      // give 2, which ends the test.
      return busyCount_ / run_.yesHangup >= run_.maxTones[3];
    default:
      return false;
  }
}

// Ends a hang-up test whose call was not answered, using the ringback test's time limit, counted
// from the end of dialling.
bool CpmTestWorker::NeverRang() const {
  return shared_.currentTest == TEST_HANGUP && answerState_ == 0 &&
         kl::clock::nowMs() - dialledMs_ > uint64_t(run_.maxSeconds[TEST_RINGBACK - 1]) * 1000;
}

// Records the counts so far, for skipped and timed-out tests too, then hangs up and keeps the line
// on hook for pauseMs. Setting currentTest to 0 makes Run fetch the next job.
void CpmTestWorker::EndTest() {
  const int test = shared_.currentTest;
  shared_.waiting = true;
  if (test == TEST_BUSY) {
    if (run_.autoMode)
      KLOnHook(run_.otherChannel);
    else
      display_.Prompt("Please onhook the tested phone!", "Test busy tone", MB_OK | MB_ICONWARNING);
  }
  results_.Add(TestResult{test, shared_.testSeconds, dialCount_, ringbackCount_, busyCount_});
  KLOnHook(run_.testChannel);
  Pause(run_.pauseMs);
  // Cleared after the pause, so a skip asked for meanwhile does not hit the next test.
  shared_.skip = false;
  shared_.currentTest = 0;
  shared_.testSeconds = 0;
}

// On Cancel answerState_ stays 0 and the skip makes Run end the test on its next pass.
void CpmTestWorker::Answered() {
  if (run_.autoMode) {
    KLOffHook(run_.otherChannel);
  } else if (display_.Prompt("Please offhook the tested phone!", "CPM Test", MB_OKCANCEL | MB_ICONWARNING) != IDOK) {
    shared_.skip = true;
    return;
  }
  answerState_ = 1;
  answerTime_ = shared_.totalSeconds + 1;
}

void CpmTestWorker::Handle(const KLDSP_EVENT& event) {
  const uint32_t code = event.EventCode;
  // Read once, so the count, the shown text and the log agree for this event even if waiting
  // changes meanwhile.
  const bool counting = !shared_.waiting;
  QString logged;
  QString shown;
  switch (code) {
    case EVT_CPM_STOP:
      logged = shown = "EVT_CPM_STOP" + CallResultText(event.SubReason);
      break;
    case EVT_LOOP_DROP:
    case EVT_MON_NOISE:
    case EVT_MON_SILENCE:
    case EVT_LOOP_ON:
      logged = shown = kldsp::eventCodeName(code);
      break;
    case EVT_MON_BUSY:
      logged = "**EVT_MON_BUSY**";
      shown = "EVT_MON_BUSY";
      if (counting) ++busyCount_;
      break;
    case EVT_MON_DIAL:
      logged = shown = "EVT_MON_DIAL";
      if (counting) ++dialCount_;
      break;
    case EVT_MON_RINGBACK:
      logged = shown = "EVT_MON_RINGBACK";
      if (counting) ++ringbackCount_;
      break;
    default:
      logged = TestEventName(code);
      if (code == EVT_DIGIT) logged += QString::asprintf("  Digit : %d", int(event.SubReason));
      // Other events show only while a test counts.
      if (counting) shown = logged;
      break;
  }
  // A null text means the event is not for display, and the previous one stays.
  if (!shown.isNull()) display_.SetText(IDC_TEST_EVENT, shown);
  if (counting) display_.Log(logged);
  // The rest concerns a hang-up test still waiting for its call to be answered; state 1 or 2 keeps
  // it from being answered again.
  if (shared_.currentTest != TEST_HANGUP || answerState_ != 0) return;
  // The called line rings: the hang-up test answers it, even before it
  // counts. It rings once the dialling has ended and the line sounds (the
  // ringback's first burst), whether or not the driver's tone table holds a
  // ringback tone that the monitor reports.
  if (code == EVT_DIALED) dialled_ = true;
  // Noise before EVT_DIALED is passed over: in the order noise, dialled, noise, the second noise
  // answers.
  if (code == EVT_MON_RINGBACK || (code == EVT_MON_NOISE && dialled_)) Answered();
}
