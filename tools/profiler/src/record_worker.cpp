#include "record_worker.h"

#include "kldsp/kldsp_events.h"
#include "win32/fileapi.h"
#include "win32/msgbox.h"
#include "win32/winbase.h"

namespace {

constexpr uint32_t kWaitMs = 10;
constexpr uint32_t kDeadlineGraceMs = 10000;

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
    default:
      return "EVT_ERROR";
  }
}

}  // namespace

std::optional<RecordJob> RecordShared::TakeJob() {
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
  return "";
}

RecordWorker::RecordWorker(const RecordRun& run, RecordShared& shared, RecordDisplay& display)
    : run_(run), shared_(shared), display_(display) {}

void RecordWorker::Run() {
  for (;;) {
    if (shared_.currentType == kRunFinished || shared_.abortRequested) return;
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
    KLWaitForVoiceEvent(run_.recordChannel, kWaitMs, &event);
    if (shared_.abortRequested) return;
    Dispatch(event);
  }
  shared_.counting = false;
  shared_.elapsed = 0;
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
  otherChannel_ = run_.setChannels[size_t(job.cpmSet == 2 ? 1 : 0)];
  dialString_ = job.dialString;
  path_ = job.path.toLocal8Bit();
  DeleteFileA(path_.constData());
  shared_.currentType = job.toneType;
  if (job.toneType == TONE_HANGUP || job.toneType == TONE_USER)
    deadline_ = GetTickCount() + MaxTimeOfType(job.toneType, run_) + kDeadlineGraceMs;
  userStep_ = UserStep::Start;
  userOffHook_ = false;
  display_.SetText(IDC_GEN_PHONE, dialString_);
  display_.SetText(IDC_GEN_CHANNEL, QString::asprintf("%d", run_.recordChannel));
  Pause(run_.hookWaitMs);
  if (shared_.abortRequested) return;
  if (job.toneType != TONE_USER) {
    KLOffHook(run_.recordChannel);
    SetState(RecordState::WaitForOffhook);
  } else {
    state_ = RecordState::Idle;
  }
}

void RecordWorker::Dispatch(const KLDSP_EVENT& event) {
  const uint32_t code = event.EventCode;
  switch (shared_.currentType.load()) {
    case TONE_DIAL:
      DialMachine(code);
      break;
    case TONE_RINGBACK:
      RingbackMachine(code);
      break;
    case TONE_BUSY:
      BusyMachine(code);
      break;
    case TONE_HANGUP:
      HangupMachine(code);
      break;
    case TONE_USER:
      UserMachine(code);
      break;
    default:
      break;
  }
}

void RecordWorker::SetState(RecordState state) {
  if (state == state_) return;
  state_ = state;
  display_.SetText(IDC_GEN_STATUS, RecordStateText(state));
}

void RecordWorker::Dial() {
  const QByteArray digits = dialString_.toLocal8Bit();
  KLDialStringA(run_.recordChannel, digits.constData());
}

void RecordWorker::Record() {
  noiseCount_ = 0;
  DeleteFileA(path_.constData());
  KL_IO_CONTROL io = RecordControl(shared_.currentType, run_);
  KLRecFileA(run_.recordChannel, path_.constData(), &io);
  SetState(RecordState::Recording);
}

void RecordWorker::Stop() { KLStopChannel(run_.recordChannel); }

void RecordWorker::JobDone(RecordState shown) {
  SetState(shown);
  state_ = RecordState::Idle;
  shared_.currentType = 0;
}

void RecordWorker::CountRecordingNoise(int limit) {
  if (++noiseCount_ > limit) {
    Stop();
    SetState(RecordState::WaitForStop);
  }
}

int RecordWorker::Prompt(const QString& text, const QString& caption, bool owned) {
  shared_.counting = false;
  return display_.Prompt(text, caption, owned);
}

void RecordWorker::Pause(uint32_t ms) {
  const uint32_t end = GetTickCount() + ms;
  while (!shared_.abortRequested && !Reached(GetTickCount(), end)) Sleep(kWaitMs);
}

bool RecordWorker::CommonRows(uint32_t code) {
  if (state_ == RecordState::Recording && EndsRecording(code)) {
    ShowEvent(LimitEventName(code));
    KLOnHook(run_.recordChannel);
    SetState(RecordState::WaitForOnhook);
    return true;
  }
  if (code == EVT_STOP && state_ == RecordState::WaitForStop) {
    ShowEvent("EVT_STOP");
    KLOnHook(run_.recordChannel);
    SetState(RecordState::WaitForOnhook);
    return true;
  }
  return false;
}

void RecordWorker::DialMachine(uint32_t code) {
  display_.SetText(IDC_GEN_TONE, "DIAL");
  if (CommonRows(code)) return;
  if (code == EVT_ONHOOK && state_ == RecordState::WaitForOnhook) {
    ShowEvent("EVT_ONHOOK");
    JobDone();
  } else if (code == EVT_OFFHOOK && state_ == RecordState::WaitForOffhook) {
    ShowEvent("EVT_OFFHOOK");
    SetState(RecordState::WaitForLoopOn);
  } else if (code == EVT_LOOP_ON && state_ == RecordState::WaitForLoopOn) {
    ShowEvent("EVT_LOOP_ON");
    Record();
  } else if (code == EVT_MON_NOISE && state_ == RecordState::Recording) {
    ShowEvent("EVT_NOISE");
    CountRecordingNoise(3);
  }
}

void RecordWorker::RingbackMachine(uint32_t code) {
  display_.SetText(IDC_GEN_TONE, "RINGBACK");
  if (CommonRows(code)) return;
  if (code == EVT_ONHOOK && state_ == RecordState::WaitForOnhook) {
    ShowEvent("EVT_ONHOOK");
    JobDone();
  } else if (code == EVT_OFFHOOK && state_ == RecordState::WaitForOffhook) {
    ShowEvent("EVT_OFFHOOK");
    Dial();
    SetState(RecordState::Dialing);
  } else if (code == EVT_DIALED && state_ == RecordState::Dialing) {
    ShowEvent("EVT_DIALED");
    Pause(1000);
    Record();
  } else if (code == EVT_MON_NOISE && state_ == RecordState::Recording) {
    ShowEvent("EVT_MON_NOISE");
    CountRecordingNoise(6);
  } else if (code == EVT_MON_SILENCE) {
    ShowEvent("EVT_MON_SILENCE");
  }
}

void RecordWorker::BusyMachine(uint32_t code) {
  display_.SetText(IDC_GEN_TONE, "BUSY");
  if (CommonRows(code)) return;
  const QString caption = "Record busy tone";
  if (code == EVT_OFFHOOK && state_ == RecordState::WaitForOffhook) {
    ShowEvent("EVT_OFFHOOK");
    SetState(RecordState::WaitForLoopOn);
  } else if (code == EVT_LOOP_ON && state_ == RecordState::WaitForLoopOn) {
    ShowEvent("EVT_LOOP_ON");
    if (run_.autoMode) {
      // The called line goes off hook so that its number is busy.
      KLOffHook(otherChannel_);
      Dial();
      SetState(RecordState::Dialing);
    } else if (Prompt("Please offhook the other phone!", caption, true) == IDOK) {
      Dial();
      shared_.counting = true;
      SetState(RecordState::Dialing);
    } else {
      cancelled_ = true;
      Stop();
      SetState(RecordState::WaitForStop);
    }
  } else if (code == EVT_DIALED && state_ == RecordState::Dialing) {
    ShowEvent("EVT_DIALED");
    Pause(1000);
    Record();
  } else if (code == EVT_MON_NOISE && state_ == RecordState::Recording) {
    ShowEvent("EVT_MON_NOISE");
    CountRecordingNoise(run_.autoMode ? 6 : 10);
  } else if (code == EVT_ONHOOK && state_ == RecordState::WaitForOnhook) {
    ShowEvent("EVT_ONHOOK");
    if (run_.autoMode) {
      KLOnHook(otherChannel_);
      Pause(1000);
    } else if (!cancelled_) {
      Prompt("Please onhook the other phone!", caption, true);
      shared_.counting = true;
    }
    JobDone();
  }
}

void RecordWorker::HangupMachine(uint32_t code) {
  display_.SetText(IDC_GEN_TONE, "HANGUP");
  if (CommonRows(code)) return;
  const QString caption = "Record hangup tone";
  const int answerAfter = run_.autoMode ? 3 : 4;
  if (code == EVT_ONHOOK && state_ == RecordState::WaitForOnhook) {
    ShowEvent("EVT_ONHOOK");
    JobDone();
  } else if (code == EVT_OFFHOOK && state_ == RecordState::WaitForOffhook) {
    ShowEvent("EVT_OFFHOOK");
    Dial();
    SetState(RecordState::Dialing);
  } else if (code == EVT_DIALED && state_ == RecordState::Dialing) {
    ShowEvent("EVT_DIALED");
    answerPhase_ = true;
    // The status line keeps "DIALING" while the called line rings.
    state_ = RecordState::WaitForNoise;
  } else if (code == EVT_MON_NOISE && state_ == RecordState::WaitForNoise) {
    ShowEvent("EVT_MON_NOISE");
    if (++noiseCount_ <= answerAfter) return;
    if (!answerPhase_) {
      Record();
    } else if (run_.autoMode) {
      // The called line answers; the count goes on, so the recording starts
      // on the first noise after the called line hangs up.
      KLOffHook(otherChannel_);
      answerPhase_ = false;
      SetState(RecordState::WaitForSilence);
    } else if (Prompt("Please offhook the other phone and don't speak!", caption, true) == IDOK) {
      noiseCount_ = 0;
      answerPhase_ = false;
      shared_.counting = true;
      SetState(RecordState::WaitForSilence);
    } else {
      Stop();
      cancelled_ = true;
      SetState(RecordState::WaitForStop);
    }
  } else if (code == EVT_MON_SILENCE && state_ == RecordState::WaitForSilence) {
    ShowEvent("EVT_MON_SILENCE");
    if (run_.autoMode) {
      KLOnHook(otherChannel_);
      Pause(1000);
      SetState(RecordState::WaitForNoise);
    } else if (Prompt("Please onhook the other phone!", caption, true) == IDOK) {
      noiseCount_ = 0;
      shared_.counting = true;
      SetState(RecordState::WaitForNoise);
    } else {
      Stop();
      cancelled_ = true;
      SetState(RecordState::WaitForStop);
    }
  } else if (code == EVT_MON_NOISE && state_ == RecordState::Recording) {
    ShowEvent("EVT_MON_NOISE");
    CountRecordingNoise(10);
  } else {
    CheckDeadline();
  }
}

void RecordWorker::CheckDeadline() {
  if (!Reached(GetTickCount(), deadline_)) return;
  if (state_ == RecordState::Recording) Stop();
  // The job gives up; its line goes back on hook so that the next job starts from an idle line.
  KLOnHook(run_.recordChannel);
  if (run_.autoMode) KLOnHook(otherChannel_);
  JobDone();
}

void RecordWorker::UserMachine(uint32_t code) {
  display_.SetText(IDC_GEN_TONE, "USER");
  if (run_.user.recording == 0 || run_.user.recordMs == 0) {
    JobDone();
    return;
  }
  UserSteps();
  if (shared_.currentType != TONE_USER) return;
  if ((code == EVT_STOP && state_ == RecordState::WaitForStop) ||
      (state_ == RecordState::Recording && EndsRecording(code))) {
    ShowEvent(code == EVT_STOP ? "EVT_STOP" : LimitEventName(code) + " ");
    UserEndJob();
  } else if (code == EVT_OFFHOOK && state_ == RecordState::WaitForOffhook) {
    ShowEvent("EVT_OFFHOOK ");
    if (run_.user.dial == 1) {
      Dial();
      SetState(RecordState::Dialing);
    } else {
      userStep_ = UserStep::Next;
      display_.SetText(IDC_GEN_STATUS, "WAIT FOR DELAY");
    }
  } else if (code == EVT_DIALED) {
    ShowEvent("EVT_DIALED ");
    if (userStep_ == UserStep::Waiting) userStep_ = UserStep::Next;
    noiseCount_ = 0;
  } else if (code == EVT_ONHOOK && state_ == RecordState::WaitForOnhook) {
    ShowEvent("EVT_ONHOOK");
    JobDone();
  } else if (code == EVT_MON_NOISE) {
    ShowEvent("EVT_MON_NOISE ");
  } else if (code == EVT_MON_SILENCE) {
    ShowEvent("EVT_MON_SILENCE");
  } else if (code == EVT_LOOP_ON) {
    ShowEvent("EVT_LOOP_ON ");
  } else {
    CheckDeadline();
  }
}

void RecordWorker::UserSteps() {
  const uint32_t now = GetTickCount();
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
  userStep_ = UserStep::Done;
  if (!run_.autoMode && Prompt("Start Recording", "Record user tone", false) != IDOK) {
    shared_.counting = true;
    UserEndJob();
    return;
  }
  shared_.counting = true;
  Record();
  recordEnd_ = GetTickCount() + uint32_t(run_.user.recordMs);
  if (run_.autoMode) userStep_ = UserStep::Timed;
}

void RecordWorker::UserEndJob() {
  if (userOffHook_) {
    KLOnHook(run_.recordChannel);
    SetState(RecordState::WaitForOnhook);
  } else {
    JobDone();
    display_.SetText(IDC_GEN_STATUS, "IDlE");
  }
}
