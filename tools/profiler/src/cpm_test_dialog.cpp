/*
 * Runs the tone tests on a worker thread while a dialog shows their progress. OnInitDialog
 * prepares the run, the jobs and the shared flags, then starts the worker and a one-second timer.
 * The worker reports through Display, which posts each change to the dialog's thread; the buttons
 * answer through the shared flags. However the dialog ends, OnDestroy stops and joins the worker
 * before it hangs up the lines.
 */
#include "cpm_test_dialog.h"

#include <QGridLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>

#include "gui_pause.h"
#include "worker_poster.h"

namespace {

constexpr unsigned kTimerId = 1000;
constexpr unsigned kTimerMs = 1000;
constexpr int kHangUpPauseMs = 1000;
constexpr int kLogLines = 200;
constexpr int kLogTrim = 100;

}  // namespace

void AddTrimmedLogLine(QListWidget& log, const QString& line) {
  // A log of 201 lines loses its oldest 100 and then takes the new one, leaving 102. takeItem
  // hands the item over to the caller, so it has to be deleted here.
  if (log.count() > kLogLines)
    for (int i = 0; i < kLogTrim; ++i) delete log.takeItem(0);
  log.addItem(line);
  log.scrollToBottom();
}

// The worker's reports, carried to the dialog's thread.
class CCpmTestDlg::Display : public CpmTestDisplay {
 public:
  Display(CCpmTestDlg& dlg, QDialog* window) : dlg_(dlg), poster_(window) {}
  void SetText(unsigned id, const QString& text) override {
    // The id and text are captured by value, as the posted call may run after the worker has moved
    // on.
    poster_.Post([this, id, text] { dlg_.SetDlgItemText(id, text); });
  }
  void ClearLog() override {
    poster_.Post([this] {
      if (auto* log = dlg_.Item<QListWidget>(IDC_TEST_LOG)) log->clear();
    });
  }
  void Log(const QString& line) override {
    poster_.Post([this, line] {
      if (auto* log = dlg_.Item<QListWidget>(IDC_TEST_LOG)) AddTrimmedLogLine(*log, line);
    });
  }
  void DisableNextTest() override {
    poster_.Post([this] { dlg_.EnableDlgItem(IDC_TEST_NEXT, false); });
  }
  // Unlike the posted reports, this one needs an answer. The stop flag goes along because
  // OnDestroy joins the worker on the dialog's thread.
  int Prompt(const QString& text, const QString& caption, unsigned type) override {
    return poster_.Prompt(text, caption, type, dlg_.shared_.stopRequested, IDCANCEL);
  }
  void Finish() override {
    poster_.Post([this] { dlg_.EndDialog(IDOK); });
  }

 private:
  CCpmTestDlg& dlg_;
  WorkerPoster poster_;
};

CCpmTestDlg::CCpmTestDlg(const ProfilerSettings& settings, TestResults& results, bool callMode, QWidget* parent)
    : CDialog(159, parent), settings_(settings), results_(results), callMode_(callMode) {}

// Destroying a thread that is still joinable would end the program; after DoModal has cleaned up,
// this call returns at once.
CCpmTestDlg::~CCpmTestDlg() { OnDestroy(); }

void CCpmTestDlg::CreateControls(QDialog& w) {
  w.setWindowTitle("CPM Tone Detection Test");
  auto* grid = new QGridLayout(&w);
  const struct {
    const char* label;
    unsigned id;
  } rows[] = {{"Current Test:", IDC_TEST_NAME},
              {"Test Time:", IDC_TEST_TIME},
              {"Total Time:", IDC_TEST_TOTAL},
              {"Last Event:", IDC_TEST_EVENT}};
  int r = 0;
  for (const auto& row : rows) {
    grid->addWidget(new QLabel(row.label, &w), r, 0);
    auto* value = Control(row.id, new QLabel(&w));
    value->setMinimumWidth(220);
    grid->addWidget(value, r++, 1, 1, 2);
  }
  auto* log = Control(IDC_TEST_LOG, new QListWidget(&w));
  log->setMinimumSize(360, 200);
  grid->addWidget(log, r++, 0, 1, 3);
  grid->addWidget(Control(IDC_TEST_NEXT, new QPushButton("Next Test", &w)), r, 1);
  grid->addWidget(Control(IDC_TEST_ABORT, new QPushButton("Abort", &w)), r, 2);
  OnButton(IDC_TEST_NEXT, [this] { shared_.skip = true; });
  OnButton(IDC_TEST_ABORT, [this] { OnAbort(); });
}

bool CCpmTestDlg::OnInitDialog() {
  // Call mode keeps the results of earlier tests.
  if (!callMode_) results_.Clear();
  run_ = MakeCpmTestRun(settings_);
  {
    std::lock_guard<std::mutex> hold(shared_.jobsLock);
    shared_.jobs = BuildTestJobs(settings_.test, callMode_);
  }
  shared_.currentTest = 0;
  shared_.dialogAlive = true;
  shared_.totalSeconds = 0;
  shared_.waiting = true;
  shared_.stopRequested = false;
  display_ = std::make_unique<Display>(*this, Window());
  worker_ = std::make_unique<CpmTestWorker>(run_, shared_, results_, *display_);
  // The thread starts last, once the jobs, the flags and the display it works with are in place.
  thread_ = std::thread([this] { worker_->Run(); });
  SetTimer(kTimerId, kTimerMs, [this] { OnTimer(); });
  return CDialog::OnInitDialog();
}

int CCpmTestDlg::DoModal() {
  CDialog::DoModal();
  // The modal loop has ended by now, and the worker is joined while the dialog object still
  // exists. The result is IDOK however the dialog was closed.
  OnDestroy();
  return IDOK;
}

void CCpmTestDlg::OnTimer() {
  // A tick that arrives after Abort changes nothing.
  if (!shared_.dialogAlive) return;
  SetDlgItemText(IDC_TEST_TOTAL, QString::asprintf("%d Secs", ++shared_.totalSeconds));
  // A test's seconds count only while it counts events: a hang-up test waits for the answer and the hang-up first.
  if (shared_.waiting)
    SetDlgItemText(IDC_TEST_TIME, "Waiting...");
  else
    SetDlgItemText(IDC_TEST_TIME, QString::asprintf("%d Secs", ++shared_.testSeconds));
}

void CCpmTestDlg::OnAbort() {
  // Only the call test has its channel stopped here; hanging up is left to OnDestroy, which runs
  // once the dialog has closed.
  if (shared_.currentTest == TEST_CALL) KLStopChannel(run_.testChannel);
  shared_.dialogAlive = false;
  shared_.currentTest = kTestsFinished;
  EndDialog(IDOK);
}

void CCpmTestDlg::OnDestroy() {
  // The joinable test makes a repeated call harmless and covers a dialog that never started its
  // worker.
  if (!thread_.joinable()) return;
  // The worker ends at its next turn; nothing it reports reaches the window after this.
  shared_.stopRequested = true;
  shared_.dialogAlive = false;
  thread_.join();
  KillTimer(kTimerId);
  // The lines are put on hook only after the join, when the worker can no longer use them. The
  // second channel is hung up in automatic mode only.
  KLOnHook(run_.testChannel);
  if (run_.autoMode) KLOnHook(run_.otherChannel);
  PauseWithEvents(kHangUpPauseMs);
  std::lock_guard<std::mutex> hold(shared_.jobsLock);
  shared_.jobs.clear();
}
