/*
 * Works through a queue of tone recordings on one voice channel, one job at a time. Run takes a
 * job and then hands the outcome of each short event wait to Dispatch, which looks up tone type,
 * state and event in a table of rows and runs the matching action. Actions drive the line and
 * choose the next state; JobDone sets the shared type to 0, which makes Run take another job.
 * Events are read only in Run, so an action that prompts or pauses holds up the whole loop. A job
 * that gets stuck ends at its deadline.
 */
#include "record_worker.h"

#include <QDir>
#include <QFileInfo>

#include "kldspdll/klevents.h"
#include "win32/fileapi.h"
#include "win32/msgbox.h"
#include "win32/winbase.h"

namespace {

// Bounds both the event wait in Run and the sleep in Pause, so an abort is noticed within about
// this time unless a prompt or a library call blocks.
constexpr uint32_t kWaitMs = 10;
// Added in TakeNextJob to the tone type's longest time.
constexpr uint32_t kDeadlineGraceMs = 10000;
constexpr uint32_t kRecordQueued = 997;  // the record runs on

// Whether tick `now` has reached `when`, across the counter's wrap.
bool Reached(uint32_t now, uint32_t when) { return int32_t(now - when) >= 0; }

// The events that end a recording: its own limits and any other stop.
bool EndsRecording(uint32_t code) {
  switch (code) {
    case EVT_MAXTIME:
    case EVT_MAX_SILENCE:
    case EVT_MAX_NOISE:
    case EVT_MAXBYTES:
    case EVT_DISK_FULL:
    case EVT_ERROR:
      return true;
    // EVT_STOP is not among them: it answers a Stop() and has rows of its own in WaitForStop.
    default:
      return false;
  }
}

QString LimitEventName(uint32_t code) {
  switch (code) {
    case EVT_MAXTIME:
      return "EVT_MAXTIME";
    case EVT_MAX_SILENCE:
      return "EVT_MAX_SILENCE";
    case EVT_MAX_NOISE:
      return "EVT_MAX_NOISE";
    case EVT_MAXBYTES:
      return "EVT_MAXBYTES";
    case EVT_DISK_FULL:
      return "EVT_DISK_FULL";
    // Stands for EVT_ERROR: the name is asked for only after EndsRecording has accepted the code.
    default:
      return "EVT_ERROR";
  }
}

}  // namespace

std::optional<RecordJob> RecordShared::TakeJob() {
  // Held from the test for empty to the pop, so the front job cannot change in between.
  std::lock_guard<std::mutex> lock(jobsLock);
  if (jobs.empty()) return std::nullopt;
  RecordJob job = std::move(jobs.front());
  jobs.pop_front();
  return job;
}

const char* RecordStateText(RecordState state) {
  switch (state) {
    case RecordState::Idle:
      return "IDLE";
    case RecordState::WaitForOffhook:
      return "WAIT FOR OFFHOOK";
    case RecordState::WaitForLoopOn:
      return "WAIT FOR LOOP ON";
    case RecordState::Dialing:
      return "DIALING";
    case RecordState::WaitForNoise:
      return "WAIT FOR NOISE";
    case RecordState::WaitForSilence:
      return "WAIT FOR SILENCE";
    case RecordState::Recording:
      return "RECORDING";
    case RecordState::WaitForStop:
      return "WAIT FOR STOP";
    case RecordState::WaitForOnhook:
      return "WAIT FOR ONHOOK";
  }
  // Reached only by a value outside the enumeration, as each state has its case.
  return "";
}

QString RecordStepName(int cpmSet, int toneType, RecordState state) {
  return QString("CPM Set%1 %2 tone, %3").arg(cpmSet).arg(ToneTypeName(toneType), RecordStateText(state));
}

RecordWorker::RecordWorker(const RecordRun& run, RecordShared& shared, RecordDisplay& display)
    : run_(run), shared_(shared), display_(display) {}

void RecordWorker::Run() {
  for (;;) {
    if (shared_.currentType == kRunFinished || shared_.abortRequested) return;
    // Written on each pass, before a job is taken, so a manual USER job gets its hint on the pass
    // after the one that took it.
    display_.SetText(IDC_GEN_HINT, shared_.currentType == TONE_USER && !run_.autoMode
                                       ? "Click at Abort Button to Stop Recording"
                                       : "");
    if (shared_.currentType == 0) {
      std::optional<RecordJob> job = shared_.TakeJob();
      if (!job) break;
      TakeNextJob(*job);
      if (shared_.abortRequested) return;
    }
    KLDSP_EVENT event{};
    // The result is not looked at: Dispatch runs after a wait without an event too, because these
    // passes also drive the USER steps and the deadline check.
    KLWaitForVoiceEvent(run_.recordChannel, kWaitMs, &event);
    if (shared_.abortRequested) return;
    Dispatch(event);
  }
  // Reached only when no job is left. An abort returns earlier, so it neither lists the steps
  // given up nor calls Finish.
  if (!givenUp_.isEmpty())
    display_.Tell(
        "These recording steps were given up, as nothing followed them within their time:\n\n" + givenUp_.join("\n"),
        "Generate Data Files");
  shared_.counting = false;
  shared_.elapsed = 0;
  // Makes a further call of Run return at once.
  shared_.currentType = kRunFinished;
  state_ = RecordState::Idle;
  for (unsigned id : {IDC_GEN_PHONE, IDC_GEN_CHANNEL, IDC_GEN_EVENT, IDC_GEN_STATUS, IDC_GEN_TONE, IDC_GEN_ELAPSED})
    display_.SetText(id, "");
  display_.SetText(IDC_GEN_ABORT, "Completed");
  display_.Finish();
}

void RecordWorker::TakeNextJob(const RecordJob& job) {
  shared_.elapsed = 0;
  cancelled_ = false;
  noiseCount_ = 0;
  answerPhase_ = false;
  // The set counts from 1, the channel list from 0: set 2 takes entry 1, any other value entry 0.
  otherChannel_ = run_.setChannels[size_t(job.cpmSet == 2 ? 1 : 0)];
  cpmSet_ = job.cpmSet;
  shared_.currentSet = job.cpmSet;
  dialString_ = job.dialString;
  path_ = job.path.toLocal8Bit();
  // Removed already here, so that a job which ends before it records does not leave an earlier
  // recording to be taken for its own.
  DeleteFileA(path_.constData());
  shared_.currentType = job.toneType;
  deadlineMs_ = MaxTimeOfType(job.toneType, run_) + kDeadlineGraceMs;
  userStep_ = UserStep::Start;
  userOffHook_ = false;
  display_.SetText(IDC_GEN_PHONE, dialString_);
  display_.SetText(IDC_GEN_CHANNEL, QString::asprintf("%d", run_.recordChannel));
  // Comes before the line is used, so a line hung up by the job before stays on hook at least this
  // long.
  Pause(run_.hookWaitMs);
  if (shared_.abortRequested) return;
  // The job's time runs from its first step.
  RestartDeadline();
  if (job.toneType != TONE_USER) {
    KLOffHook(run_.recordChannel);
    SetState(RecordState::WaitForOffhook);
  } else {
    // USER begins without touching the line: UserSteps takes the first step in the next Dispatch.
    // The state is set directly, which leaves the status text as it is.
    state_ = RecordState::Idle;
    shared_.currentState = int(state_);
  }
}

// The machines' rows, in the order they are tried.
struct RecordWorker::Row {
  unsigned tones;  // bits 1 << tone type
  uint32_t code;   // kLimitEvent: any event that ends a recording
  bool anyState;   // else only in `state`
  RecordState state;
  const char* shown;  // the event's name shown; null: the limit's name
  Action action;      // may be null
  // When false, `next` is ignored and any change of state is the action's own.
  bool moves;         // then the job goes to `next`
  RecordState next;
};

struct RecordWorker::Machine {
  bool (RecordWorker::*prelude)();  // may end the job before its event; may be null
  Action otherwise;                 // an event no row takes; may be null
  // False for USER, whose one deadline, set in TakeNextJob, covers the whole job.
  bool stepsRestartDeadline;
  const char* limitSuffix;  // after a limit event's name
};

namespace {

// A marker for the table only: RowMatches never compares it with an event's code but asks
// EndsRecording instead.
constexpr uint32_t kLimitEvent = 0xFFFFFFFF;
constexpr unsigned Bit(int tone) { return 1u << tone; }
constexpr unsigned kDial = Bit(TONE_DIAL), kRingback = Bit(TONE_RINGBACK), kBusy = Bit(TONE_BUSY),
                   kHangup = Bit(TONE_HANGUP), kUser = Bit(TONE_USER);
constexpr unsigned kCalls = kDial | kRingback | kBusy | kHangup;

}  // namespace

using S = RecordState;
using W = RecordWorker;

// A DIAL job shows how the rows chain. EVT_OFFHOOK moves it to WaitForLoopOn, EVT_LOOP_ON runs
// Record, which sets Recording itself, and the fourth noise stops the channel and sets
// WaitForStop. EVT_STOP then hangs up and moves to WaitForOnhook, where EVT_ONHOOK ends the job.
// If a limit event ends the recording first, WaitForStop is skipped. The first matching row wins,
// so a new row for any state must not stand before a narrower one for the same tone and event.
const RecordWorker::Row RecordWorker::kRows[] = {
    // The rows every machine but USER shares.
    {kCalls, kLimitEvent, false, S::Recording, nullptr, &W::HangUpRecordChannel, true, S::WaitForOnhook},
    {kCalls, EVT_STOP, false, S::WaitForStop, "EVT_STOP", &W::HangUpRecordChannel, true, S::WaitForOnhook},
    {kDial | kRingback | kHangup, EVT_ONHOOK, false, S::WaitForOnhook, "EVT_ONHOOK", &W::Done, false, S::Idle},
    // DIAL and BUSY wait for the loop current: the dial tone is on the open line.
    {kDial | kBusy, EVT_OFFHOOK, false, S::WaitForOffhook, "EVT_OFFHOOK", nullptr, true, S::WaitForLoopOn},
    {kDial, EVT_LOOP_ON, false, S::WaitForLoopOn, "EVT_LOOP_ON", &W::Record, false, S::Idle},
    {kDial, EVT_MON_NOISE, false, S::Recording, "EVT_NOISE", &W::DialNoise, false, S::Idle},
    // RINGBACK and HANGUP dial once off hook.
    {kRingback | kHangup, EVT_OFFHOOK, false, S::WaitForOffhook, "EVT_OFFHOOK", &W::Dial, true, S::Dialing},
    {kRingback | kBusy, EVT_DIALED, false, S::Dialing, "EVT_DIALED", &W::SettleAndRecord, false, S::Idle},
    {kRingback, EVT_MON_NOISE, false, S::Recording, "EVT_MON_NOISE", &W::RingbackNoise, false, S::Idle},
    {kRingback, EVT_MON_SILENCE, true, S::Idle, "EVT_MON_SILENCE", nullptr, false, S::Idle},
    {kBusy, EVT_LOOP_ON, false, S::WaitForLoopOn, "EVT_LOOP_ON", &W::BusyTheCalledLine, false, S::Idle},
    {kBusy, EVT_MON_NOISE, false, S::Recording, "EVT_MON_NOISE", &W::BusyNoise, false, S::Idle},
    {kBusy, EVT_ONHOOK, false, S::WaitForOnhook, "EVT_ONHOOK", &W::BusyDone, false, S::Idle},
    {kHangup, EVT_DIALED, false, S::Dialing, "EVT_DIALED", &W::AwaitAnswer, false, S::Idle},
    {kHangup, EVT_MON_NOISE, false, S::WaitForNoise, "EVT_MON_NOISE", &W::HangupWaitNoise, false, S::Idle},
    {kHangup, EVT_MON_SILENCE, false, S::WaitForSilence, "EVT_MON_SILENCE", &W::HangupSilence, false, S::Idle},
    {kHangup, EVT_MON_NOISE, false, S::Recording, "EVT_MON_NOISE", &W::HangupNoise, false, S::Idle},
    // USER: its steps drive the line; several names carry a trailing blank.
    {kUser, EVT_STOP, false, S::WaitForStop, "EVT_STOP", &W::UserEndJob, false, S::Idle},
    {kUser, kLimitEvent, false, S::Recording, nullptr, &W::UserEndJob, false, S::Idle},
    {kUser, EVT_OFFHOOK, false, S::WaitForOffhook, "EVT_OFFHOOK ", &W::UserOffHook, false, S::Idle},
    {kUser, EVT_DIALED, true, S::Idle, "EVT_DIALED ", &W::UserDialled, false, S::Idle},
    {kUser, EVT_ONHOOK, false, S::WaitForOnhook, "EVT_ONHOOK", &W::Done, false, S::Idle},
    {kUser, EVT_MON_NOISE, true, S::Idle, "EVT_MON_NOISE ", nullptr, false, S::Idle},
    {kUser, EVT_MON_SILENCE, true, S::Idle, "EVT_MON_SILENCE", nullptr, false, S::Idle},
    {kUser, EVT_LOOP_ON, true, S::Idle, "EVT_LOOP_ON ", nullptr, false, S::Idle},
};

// By tone type: none, DIAL, RINGBACK, BUSY, HANGUP, USER. Every job gives
// up at its deadline, so a line that never answers, never goes off hook or
// never confirms a stop holds no job longer than its time and the grace.
const RecordWorker::Machine RecordWorker::kMachines[] = {
    {nullptr, nullptr, false, ""},          {nullptr, &W::CheckDeadline, true, ""},
    {nullptr, &W::CheckDeadline, true, ""}, {nullptr, &W::CheckDeadline, true, ""},
    {nullptr, &W::CheckDeadline, true, ""}, {&W::UserPrelude, &W::CheckDeadline, false, " "},
};

bool RecordWorker::RowMatches(const Row& row, uint32_t code) const {
  if (!(row.tones & Bit(shared_.currentType))) return false;
  // Binding a row to its state keeps a late event from acting twice, such as an EVT_OFFHOOK that
  // comes once the job is dialing.
  if (!row.anyState && row.state != state_) return false;
  return row.code == kLimitEvent ? EndsRecording(code) : row.code == code;
}

void RecordWorker::Dispatch(const KLDSP_EVENT& event) {
  const int type = shared_.currentType;
  // Keeps the index into kMachines within the table.
  if (type < TONE_DIAL || type > TONE_USER) return;
  const uint32_t code = event.EventCode;
  const Machine& machine = kMachines[type];
  display_.SetText(IDC_GEN_TONE, ToneTypeName(type));
  // The USER steps may have ended the job; going on would apply the deadline to a job that is
  // already over.
  if (machine.prelude && !(this->*machine.prelude)()) return;
  for (const Row& row : kRows) {
    if (!RowMatches(row, code)) continue;
    ShowEvent(row.shown ? QString(row.shown) : LimitEventName(code) + machine.limitSuffix);
    // Leaves the loop but not the method, so the deadline is still checked below and a stream of
    // such events cannot put it off.
    if (!row.action && !row.moves) break;  // shown only: the job's time runs on
    if (row.action) (this->*row.action)();
    // Follows the action, which therefore still sees the state the event came in.
    if (row.moves) SetState(row.next);
    // Counts from the end of the action, so time spent in a prompt or a pause is not charged to
    // the next step.
    if (machine.stepsRestartDeadline) RestartDeadline();
    return;
  }
  if (machine.otherwise) (this->*machine.otherwise)();
}

void RecordWorker::SetState(RecordState state) {
  // A repeated state writes nothing, so a text put in the status line by other means stays until
  // the state really changes.
  if (state == state_) return;
  state_ = state;
  shared_.currentState = int(state);
  display_.SetText(IDC_GEN_STATUS, RecordStateText(state));
}

void RecordWorker::Dial() {
  const QByteArray digits = dialString_.toLocal8Bit();
  KLDialStringA(run_.recordChannel, digits.constData());
}

void RecordWorker::Record() {
  // Noises heard while waiting for the tone must not count towards the limit in
  // CountRecordingNoise.
  noiseCount_ = 0;
  DeleteFileA(path_.constData());
  KL_IO_CONTROL io = RecordControl(shared_.currentType, run_);
  const uint32_t status = KLRecFileA(run_.recordChannel, path_.constData(), &io);
  // Both values mean that the recording is under way; its end comes later as an event.
  if (status == 0 || status == kRecordQueued) {
    SetState(RecordState::Recording);
    return;
  }
  // The record did not start (a data file in a folder that does not exist):
  // the user is told why, and the job ends without it.
  char text[256] = {};
  uint16_t length = sizeof text;
  uint32_t code = status;
  SetLastError(status);
  KLGetLastErrorA(&code, &length, text);
  QString why = QString::fromLocal8Bit(text).trimmed();
  // A file that cannot be made is an invalid name to the library: say when
  // that is because its folder is missing.
  const QFileInfo file(QString::fromLocal8Bit(path_));
  if (status == KL_RET_INVALID_FILENAME && !file.absoluteDir().exists())
    why = QString("the folder \"%1\" does not exist: %2").arg(file.absolutePath(), why);
  // The status is shown as eight hex digits: 5 reads 0x00000005.
  display_.Tell(QString("The recording into \"%1\" could not start: %2 (error 0x%3).")
                    .arg(QString::fromLocal8Bit(path_), why)
                    .arg(status, 8, 16, QChar('0')),
                "Generate Data Files");
  // The job still ends by its usual way. For the other tones EVT_ONHOOK follows, so that a BUSY
  // job reaches BusyDone and the called line is hung up too.
  if (shared_.currentType == TONE_USER) {
    UserEndJob();
  } else {
    KLOnHook(run_.recordChannel);
    SetState(RecordState::WaitForOnhook);
  }
}

void RecordWorker::Stop() { KLStopChannel(run_.recordChannel); }

void RecordWorker::JobDone(RecordState shown) {
  SetState(shown);
  state_ = RecordState::Idle;
  shared_.currentState = int(state_);
  // This is what ends the job: Run takes another on its next pass. `state_` is Idle by then, so
  // the next job's first state counts as a change and is shown.
  shared_.currentType = 0;
}

void RecordWorker::CountRecordingNoise(int limit) {
  // The limit itself is still allowed: with DialNoise's 3, noises one to three pass and the fourth
  // stops the channel.
  if (++noiseCount_ > limit) {
    Stop();
    SetState(RecordState::WaitForStop);
  }
}

int RecordWorker::Prompt(const QString& text, const QString& caption, bool owned) {
  // The count is not started again here; a caller whose job goes on sets it back to true.
  shared_.counting = false;
  return display_.Prompt(text, caption, owned);
}

void RecordWorker::Pause(uint32_t ms) {
  // The sum may wrap: 1000 ms from tick 0xFFFFFFF0 ends at 0x3D8. Reached compares by signed
  // difference, here -1000 at the start, so the pause is not cut short.
  const uint32_t end = GetTickCount() + ms;
  while (!shared_.abortRequested && !Reached(GetTickCount(), end)) Sleep(kWaitMs);
}

void RecordWorker::HangUpRecordChannel() { KLOnHook(run_.recordChannel); }

void RecordWorker::SettleAndRecord() {
  Pause(1000);
  Record();
}

void RecordWorker::BusyTheCalledLine() {
  if (run_.autoMode) {
    // The called line goes off hook so that its number is busy.
    KLOffHook(otherChannel_);
    // Dialed only now, since a called line still on hook would ring instead of giving the busy
    // tone.
    Dial();
    SetState(RecordState::Dialing);
  } else if (Prompt("Please offhook the other phone!", "Record busy tone", true) == IDOK) {
    Dial();
    shared_.counting = true;
    SetState(RecordState::Dialing);
  } else {
    CancelJob();
  }
}

void RecordWorker::BusyDone() {
  if (run_.autoMode) {
    KLOnHook(otherChannel_);
    Pause(1000);
  } else if (!cancelled_) {
    // Skipped after a cancel, as the user then never confirmed taking the other phone off hook.
    Prompt("Please onhook the other phone!", "Record busy tone", true);
    shared_.counting = true;
  }
  JobDone();
}

void RecordWorker::AwaitAnswer() {
  // While this is set, noises are the called line's ringing; HangupWaitNoise clears it at the
  // answer, and later noises are the tone to record.
  answerPhase_ = true;
  // The status line keeps "DIALING" while the called line rings.
  state_ = RecordState::WaitForNoise;
  shared_.currentState = int(state_);
}

void RecordWorker::HangupWaitNoise() {
  // An automatic run answers on the fourth noise and keeps the count at 4, so the first noise
  // after the called line hangs up makes it 5 and starts the recording. A manual run prompts on
  // the fifth noise and resets the count at both prompts, so its recording starts on the fifth
  // noise after the second one.
  const int answerAfter = run_.autoMode ? 3 : 4;
  if (++noiseCount_ <= answerAfter) return;
  if (!answerPhase_) {
    Record();
  } else if (run_.autoMode) {
    // The called line answers; the count goes on, so the recording starts
    // on the first noise after the called line hangs up.
    KLOffHook(otherChannel_);
    answerPhase_ = false;
    SetState(RecordState::WaitForSilence);
  } else if (Prompt("Please offhook the other phone and don't speak!", "Record hangup tone", true) == IDOK) {
    noiseCount_ = 0;
    answerPhase_ = false;
    shared_.counting = true;
    SetState(RecordState::WaitForSilence);
  } else {
    CancelJob();
  }
}

void RecordWorker::HangupSilence() {
  // Silence here means that the ringing ended with the answer. The called line now hangs up, and
  // the calling line waits for the tone that follows.
  if (run_.autoMode) {
    KLOnHook(otherChannel_);
    Pause(1000);
    SetState(RecordState::WaitForNoise);
  } else if (Prompt("Please onhook the other phone!", "Record hangup tone", true) == IDOK) {
    noiseCount_ = 0;
    shared_.counting = true;
    SetState(RecordState::WaitForNoise);
  } else {
    CancelJob();
  }
}

void RecordWorker::CancelJob() {
  // Tells BusyDone to leave out its prompt. The job is not over yet: EVT_STOP hangs up the line
  // and EVT_ONHOOK ends it, or the deadline does if either fails to come.
  cancelled_ = true;
  Stop();
  SetState(RecordState::WaitForStop);
}

void RecordWorker::RestartDeadline() { deadline_ = GetTickCount() + deadlineMs_; }

QString RecordWorker::AwaitedText() const {
  switch (state_) {
    case RecordState::WaitForOffhook:
      return "the line did not go off hook";
    case RecordState::WaitForLoopOn:
      return "no loop current came on the line";
    case RecordState::Dialing:
      return "the number was not dialled";
    case RecordState::WaitForNoise:
      return answerPhase_ ? "the called line did not ring" : "no tone came after the called line hung up";
    case RecordState::WaitForSilence:
      return "the called line was not answered";
    case RecordState::Recording:
      return "the recording did not end";
    case RecordState::WaitForStop:
      return "the recording did not stop";
    case RecordState::WaitForOnhook:
      return "the line did not go back on hook";
    case RecordState::Idle:
      break;
  }
  return "the user tone's steps did not end";
}

void RecordWorker::CheckDeadline() {
  if (!Reached(GetTickCount(), deadline_)) return;
  // The time is rounded up to whole seconds: 15500 ms gives 16499 / 1000, so 16 s. This must
  // precede JobDone, which clears the type and state named here.
  givenUp_ << RecordStepName(cpmSet_, shared_.currentType, state_) +
                  QString(": %1 within %2 s.").arg(AwaitedText()).arg((deadlineMs_ + 999) / 1000);
  if (state_ == RecordState::Recording) Stop();
  // The job gives up; its line goes back on hook so that the next job starts from an idle line.
  KLOnHook(run_.recordChannel);
  if (run_.autoMode) KLOnHook(otherChannel_);
  // Does not wait for the stop and on-hook events. If they come late they find the next job in its
  // first state, where no row takes them.
  JobDone();
}

bool RecordWorker::UserPrelude() {
  // With nothing to record the job ends before its line is touched.
  if (run_.user.recording == 0 || run_.user.recordMs == 0) {
    JobDone();
    return false;
  }
  UserSteps();
  return shared_.currentType == TONE_USER;
}

void RecordWorker::UserOffHook() {
  // After dialing, the step stays Waiting until EVT_DIALED; without dialing no further event is
  // due, so the step moves on here.
  if (run_.user.dial == 1) {
    Dial();
    SetState(RecordState::Dialing);
  } else {
    userStep_ = UserStep::Next;
    display_.SetText(IDC_GEN_STATUS, "WAIT FOR DELAY");
  }
}

void RecordWorker::UserDialled() {
  // The row takes EVT_DIALED in any state, so this test keeps a late one from starting the delay
  // or the recording again.
  if (userStep_ == UserStep::Waiting) userStep_ = UserStep::Next;
  noiseCount_ = 0;
}

void RecordWorker::UserSteps() {
  const uint32_t now = GetTickCount();
  // Called on each pass, so each step changes `userStep_` before it returns, or its action would
  // be repeated every few milliseconds. Off hook and dialing wait for their events in Waiting; the
  // delay and the timed recording watch the clock instead.
  switch (userStep_) {
    case UserStep::Start:
      userStep_ = UserStep::Waiting;
      if (run_.user.offhook == 1) {
        KLOffHook(run_.recordChannel);
        SetState(RecordState::WaitForOffhook);
        userOffHook_ = true;
        return;
      }
      if (run_.user.dial == 1) {
        Dial();
        SetState(RecordState::Dialing);
        return;
      }
      // Neither off hook nor dialing was asked for, so no event would move the job on.
      userStep_ = UserStep::Next;
      [[fallthrough]];
    case UserStep::Next:
      if (run_.user.delay == 1) {
        delayEnd_ = now + uint32_t(run_.user.delayMs);
        display_.SetText(IDC_GEN_STATUS, "DELAY");
        userStep_ = UserStep::Delay;
      } else {
        UserStartRecording();
      }
      return;
    case UserStep::Delay:
      if (Reached(now, delayEnd_)) UserStartRecording();
      return;
    case UserStep::Timed:
      if (Reached(now, recordEnd_)) {
        Stop();
        SetState(RecordState::WaitForStop);
        userStep_ = UserStep::Done;
      }
      return;
    case UserStep::Waiting:
    case UserStep::Done:
      return;
  }
}

void RecordWorker::UserStartRecording() {
  // Set first, so that a cancelled prompt or a failed start leaves no step to run again.
  userStep_ = UserStep::Done;
  if (!run_.autoMode && Prompt("Start Recording", "Record user tone", false) != IDOK) {
    shared_.counting = true;
    UserEndJob();
    return;
  }
  shared_.counting = true;
  Record();
  if (state_ != RecordState::Recording) return;  // it did not start: the job ends
  // Read after the prompt and the start, so neither shortens the recording. Only an automatic run
  // uses it; a manual one has no timed stop.
  recordEnd_ = GetTickCount() + uint32_t(run_.user.recordMs);
  if (run_.autoMode) userStep_ = UserStep::Timed;
}

void RecordWorker::UserEndJob() {
  // Hangs up only if the job's own step took the line off hook. No EVT_ONHOOK is awaited
  // otherwise, so the job ends at once.
  if (userOffHook_) {
    KLOnHook(run_.recordChannel);
    SetState(RecordState::WaitForOnhook);
  } else {
    JobDone();
    display_.SetText(IDC_GEN_STATUS, "IDlE");
  }
}
