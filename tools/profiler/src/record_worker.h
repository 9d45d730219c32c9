// The recording worker: it takes the jobs one by one, drives the recording
// channel through one state machine per tone type on the channel's events,
// and reports what it does through a display that the dialog's thread owns.
#pragma once

#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>

#include "kldspdll/kldspdll.h"
#include "record_jobs.h"

// What the worker shows and asks; calls come from the worker's thread.
class RecordDisplay {
 public:
  virtual ~RecordDisplay() = default;
  virtual void SetText(unsigned id, const QString& text) = 0;
  // A message box with OK and Cancel: IDOK or IDCANCEL. Gives IDCANCEL at
  // once when the run is aborted while it waits.
  virtual int Prompt(const QString& text, const QString& caption, bool ownedByDialog) = 0;
  // A message box with OK alone, owned by the dialog; returns once answered
  // (or at once when the run is aborted).
  virtual void Tell(const QString& text, const QString& caption) = 0;
  // The run is over: the dialog ends with OK.
  virtual void Finish() = 0;
};

// State shared by the dialog's thread and the worker.
struct RecordShared {
  std::atomic<bool> abortRequested{false};
  std::atomic<bool> counting{false};
  std::atomic<int> elapsed{0};
  std::atomic<int> currentType{0};
  std::atomic<int> currentSet{0};
  std::atomic<int> currentState{0};  // the running job's RecordState
  std::mutex jobsLock;
  std::deque<RecordJob> jobs;

  std::optional<RecordJob> TakeJob();
};

// Controls of the Generate Data Files dialog the worker writes.
enum : unsigned {
  IDC_GEN_PHONE = 1028,
  IDC_GEN_CHANNEL = 1029,
  IDC_GEN_TONE = 1030,
  IDC_GEN_STATUS = 1031,
  IDC_GEN_EVENT = 1032,
  IDC_GEN_ELAPSED = 1033,
  IDC_GEN_HINT = 1157,
  IDC_GEN_ABORT = 1094,
};

enum class RecordState {
  Idle,
  WaitForOffhook,
  WaitForLoopOn,
  Dialing,
  WaitForNoise,
  WaitForSilence,
  Recording,
  WaitForStop,
  WaitForOnhook,
};
const char* RecordStateText(RecordState state);
// "CPM Set1 DIAL tone, WAIT FOR OFFHOOK": a job's step, as the warnings name it.
QString RecordStepName(int cpmSet, int toneType, RecordState state);

class RecordWorker {
 public:
  RecordWorker(const RecordRun& run, RecordShared& shared, RecordDisplay& display);
  // The loop: until the jobs are done or the run is aborted.
  void Run();

 private:
  enum class UserStep { Start, Waiting, Next, Delay, Timed, Done };

  // One row of a machine's ladder, and what each machine does besides it.
  struct Row;
  struct Machine;
  using Action = void (RecordWorker::*)();
  static const Row kRows[];
  static const Machine kMachines[];

  void TakeNextJob(const RecordJob& job);
  // The current job's machine takes the event: the first row of its tone
  // type for the event in the job's state, else the machine's fallback.
  void Dispatch(const KLDSP_EVENT& event);
  bool RowMatches(const Row& row, uint32_t code) const;

  // The rows' actions.
  void HangUpRecordChannel();
  void SettleAndRecord();
  void DialNoise() { CountRecordingNoise(3); }
  void RingbackNoise() { CountRecordingNoise(6); }
  void BusyNoise() { CountRecordingNoise(run_.autoMode ? 6 : 10); }
  void HangupNoise() { CountRecordingNoise(10); }
  void BusyTheCalledLine();
  void BusyDone();
  void AwaitAnswer();
  void HangupWaitNoise();
  void HangupSilence();
  // A prompt cancelled: the channel stops and the job ends without recording.
  void CancelJob();
  void UserOffHook();
  void UserDialled();
  // A step taken (a row that acts or moves the job on): a job gives up only
  // when no step follows for its longest time and the grace.
  void RestartDeadline();
  // USER: the job's steps before its event; false when the job ended.
  bool UserPrelude();
  void UserSteps();
  void UserStartRecording();
  void UserEndJob();
  void CheckDeadline();
  // What the job waited for in its state, for the warning of a job given up.
  QString AwaitedText() const;

  void SetState(RecordState state);
  void ShowEvent(const QString& name) { display_.SetText(IDC_GEN_EVENT, name); }
  void Dial();
  void Record();
  void Stop();
  void JobDone(RecordState shown = RecordState::Idle);
  void Done() { JobDone(); }
  // Counts a noise event while recording: past `limit` the channel is stopped.
  void CountRecordingNoise(int limit);
  int Prompt(const QString& text, const QString& caption, bool owned);
  // Sleeps, waking early when the run is aborted.
  void Pause(uint32_t ms);

  const RecordRun run_;
  RecordShared& shared_;
  RecordDisplay& display_;
  RecordState state_ = RecordState::Idle;
  int noiseCount_ = 0;
  bool answerPhase_ = false;
  bool cancelled_ = false;
  uint32_t deadline_ = 0;
  uint32_t deadlineMs_ = 0;  // a HANGUP or USER job's longest wait
  int otherChannel_ = 0;
  int cpmSet_ = 0;
  QString dialString_;
  QByteArray path_;
  // The USER job's steps, run once each per job.
  UserStep userStep_ = UserStep::Start;
  bool userOffHook_ = false;
  uint32_t delayEnd_ = 0;
  uint32_t recordEnd_ = 0;
  // The steps given up at their deadline, told when the run ends.
  QStringList givenUp_;
};
