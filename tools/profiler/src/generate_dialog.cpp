/*
 * Runs the recording worker on its own thread while the dialog's thread shows its progress.
 * OnInitDialog turns the settings into a run and a job queue and starts the thread; the worker's
 * reports come back through Display, which posts them to the window. Both threads meet in shared_,
 * where abortRequested asks the worker to end. OnDestroy joins the thread and hangs up the lines,
 * and is called both after the modal loop and from the destructor.
 */
#include "generate_dialog.h"

#include <QGridLayout>
#include <QLabel>
#include <QPushButton>

#include "analysis_sets.h"
#include "gui_pause.h"
#include "settings_book.h"
#include "ui/ui_services.h"
#include "win32/msgbox.h"
#include "worker_poster.h"

namespace {

constexpr unsigned kTimerId = 1000;
constexpr unsigned kTimerMs = 1000;
constexpr int kHangUpPauseMs = 1000;

const unsigned kRunTexts[] = {IDC_GEN_PHONE,  IDC_GEN_CHANNEL, IDC_GEN_EVENT,
                              IDC_GEN_STATUS, IDC_GEN_TONE,    IDC_GEN_ELAPSED};

}  // namespace

// The worker's reports, carried to the dialog's thread.
class CGenerateDataDlg::Display : public RecordDisplay {
 public:
  Display(CGenerateDataDlg& dlg, QDialog* window) : dlg_(dlg), poster_(window) {}
  void SetText(unsigned id, const QString& text) override {
    // The id and the text are captured by value, because the worker's own text may be gone when
    // the posted call runs.
    poster_.Post([this, id, text] { dlg_.SetDlgItemText(id, text); });
  }
  int Prompt(const QString& text, const QString& caption, bool) override {
    // abortRequested goes along so that an aborted run need not wait for the user, with IDCANCEL
    // as the answer; a worker stuck at a box would hold up the join in OnDestroy.
    return poster_.Prompt(text, caption, MB_OKCANCEL | MB_ICONWARNING, dlg_.shared_.abortRequested, IDCANCEL);
  }
  void Tell(const QString& text, const QString& caption) override {
    poster_.Prompt(text, caption, MB_OK | MB_ICONSTOP, dlg_.shared_.abortRequested, IDOK);
  }
  void Finish() override {
    poster_.Post([this] { dlg_.EndDialog(IDOK); });
  }

 private:
  CGenerateDataDlg& dlg_;
  WorkerPoster poster_;
};

CGenerateDataDlg::CGenerateDataDlg(const SettingsBook& book, AnalysisTable& analysis, QWidget* parent)
    : CDialog(148, parent), book_(book), analysis_(analysis) {}

// A std::thread destroyed while still joinable ends the program, so the join must also happen when
// DoModal did not get to it.
CGenerateDataDlg::~CGenerateDataDlg() { OnDestroy(); }

void CGenerateDataDlg::CreateControls(QDialog& w) {
  w.setWindowTitle("Generate Data Files");
  auto* grid = new QGridLayout(&w);
  const struct {
    const char* label;
    unsigned id;
  } rows[] = {{"Phone Number:", IDC_GEN_PHONE},    {"Recording Channel:", IDC_GEN_CHANNEL},
              {"Current CPM Tone:", IDC_GEN_TONE}, {"Channel Status:", IDC_GEN_STATUS},
              {"Channel Event:", IDC_GEN_EVENT},   {"Time Elapsed:", IDC_GEN_ELAPSED}};
  int r = 0;
  for (const auto& row : rows) {
    grid->addWidget(new QLabel(row.label, &w), r, 0);
    auto* value = Control(row.id, new QLabel(&w));
    value->setMinimumWidth(180);
    grid->addWidget(value, r++, 1);
  }
  grid->addWidget(Control(IDC_GEN_HINT, new QLabel(&w)), r++, 0, 1, 2);
  grid->addWidget(Control(IDC_GEN_ABORT, new QPushButton("Abort", &w)), r, 1);
  OnButton(IDC_GEN_ABORT, [this] { OnAbort(); });
}

bool CGenerateDataDlg::OnInitDialog() {
  shared_.abortRequested = false;
  analysis_.Fill(book_.settings);
  run_ = MakeRecordRun(book_.settings, book_.wizardMode, book_.userSteps);
  // planned_ keeps the whole list for PlannedJobs(), since OnDestroy clears the queue in shared_.
  planned_ = BuildRecordJobs(book_.settings, book_.wizardMode);
  {
    std::lock_guard<std::mutex> lock(shared_.jobsLock);
    shared_.jobs = planned_;
  }
  SetDlgItemText(IDC_GEN_ABORT, "Abort");
  shared_.currentType = 0;
  display_ = std::make_unique<Display>(*this, Window());
  worker_ = std::make_unique<RecordWorker>(run_, shared_, *display_);
  thread_ = std::thread([this] { worker_->Run(); });
  SetTimer(kTimerId, kTimerMs, [this] { OnTimer(); });
  shared_.counting = true;
  shared_.elapsed = 0;
  return CDialog::OnInitDialog();
}

int CGenerateDataDlg::DoModal() {
  const int result = CDialog::DoModal();
  // Comes before the message box, so the lines are not left off hook until the user answers it.
  OnDestroy();
  if (!abortedStep_.isEmpty())
    AfxMessageBox(
        "The recording was aborted at " + abortedStep_ + ": that tone and the ones after it were not recorded.",
        MB_OK | MB_ICONWARNING);
  return result;
}

void CGenerateDataDlg::OnTimer() {
  // The timer ticks every 1000 ms, so the count of ticks is the number of seconds; ticks while
  // counting is off are not added.
  if (!shared_.counting) return;
  SetDlgItemText(IDC_GEN_ELAPSED, QString::asprintf("%d Secs", ++shared_.elapsed));
}

void CGenerateDataDlg::OnAbort() {
  const int type = shared_.currentType;
  // Only the first abort names a step, and only while a tone from TONE_DIAL to TONE_USER is
  // current; otherwise abortedStep_ stays empty and DoModal tells nothing.
  if (!aborted_ && type >= TONE_DIAL && type <= TONE_USER)
    abortedStep_ = RecordStepName(shared_.currentSet, type, RecordState(shared_.currentState.load()));
  // Closing a run that has already finished does not count as an abort.
  if (type != kRunFinished) aborted_ = true;
  shared_.abortRequested = true;
  if (shared_.counting) {
    // With counting off, OnTimer leaves the elapsed text alone after it is emptied below.
    shared_.counting = false;
    shared_.elapsed = 0;
    KLStopChannel(run_.recordChannel);
    SetDlgItemText(IDC_GEN_STATUS, "WAIT FOR STOP");
    shared_.currentType = kRunFinished;
    for (unsigned id : kRunTexts) SetDlgItemText(id, "");
    SetDlgItemText(IDC_GEN_ABORT, "OK");
  }
  EndDialog(IDOK);
}

void CGenerateDataDlg::OnDestroy() {
  // No thread was started, or an earlier call has joined it: the destructor's call after DoModal
  // ends here.
  if (!thread_.joinable()) return;
  // The worker ends at its next turn; nothing it reports reaches the window after this.
  shared_.abortRequested = true;
  thread_.join();
  KillTimer(kTimerId);
  // Hanging up waits for the join, so the worker can no longer use the channel. In manual mode
  // this is the only channel hung up.
  KLOnHook(run_.recordChannel);
  if (run_.autoMode) {
    KLOnHook(run_.setChannels[0]);
    KLOnHook(run_.setChannels[1]);
  }
  // Holds the lines on hook for a second before a next run can take them, while the window's
  // events are still processed.
  PauseWithEvents(kHangUpPauseMs);
  std::lock_guard<std::mutex> lock(shared_.jobsLock);
  shared_.jobs.clear();
}
