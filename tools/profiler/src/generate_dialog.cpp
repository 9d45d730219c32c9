#include "generate_dialog.h"

#include <QEventLoop>
#include <QGridLayout>
#include <QLabel>
#include <QMetaObject>
#include <QPointer>
#include <QPushButton>

#include <chrono>
#include <future>

#include "profiler_app.h"
#include "win32/msgbox.h"

namespace {

constexpr unsigned kTimerMs = 1000;
constexpr int kHangUpPauseMs = 1000;

const unsigned kRunTexts[] = {IDC_GEN_PHONE, IDC_GEN_CHANNEL, IDC_GEN_EVENT,
                              IDC_GEN_STATUS, IDC_GEN_TONE, IDC_GEN_ELAPSED};

}  // namespace

// The worker's reports, carried to the dialog's thread, which alone touches
// the controls; a report that arrives after the window went is dropped.
class CGenerateDataDlg::Display : public RecordDisplay {
 public:
  Display(CGenerateDataDlg& dlg, QDialog* window) : dlg_(dlg), window_(window) {}
  void SetText(unsigned id, const QString& text) override {
    Post([this, id, text] { dlg_.SetDlgItemText(id, text); });
  }
  int Prompt(const QString& text, const QString& caption, bool) override {
    auto answer = std::make_shared<std::promise<int>>();
    std::future<int> result = answer->get_future();
    QMetaObject::invokeMethod(
        window_.data(),
        [answer, text, caption, aborted = &dlg_.shared_.abortRequested] {
          // A prompt the worker gave up on is not shown.
          if (*aborted) {
            answer->set_value(IDCANCEL);
            return;
          }
          answer->set_value(MessageBoxA(nullptr, text.toLocal8Bit().constData(), caption.toLocal8Bit().constData(),
                                        MB_OKCANCEL | MB_ICONWARNING));
        },
        Qt::QueuedConnection);
    while (result.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready)
      if (dlg_.shared_.abortRequested) return IDCANCEL;
    return result.get();
  }
  void Finish() override {
    Post([this] { dlg_.EndDialog(IDOK); });
  }

 private:
  void Post(std::function<void()> call) {
    if (window_) QMetaObject::invokeMethod(window_.data(), std::move(call), Qt::QueuedConnection);
  }
  CGenerateDataDlg& dlg_;
  QPointer<QDialog> window_;
};

CGenerateDataDlg::CGenerateDataDlg(CProfilerApp& app, QWidget* parent) : CDialog(148, parent), app_(app) {}

CGenerateDataDlg::~CGenerateDataDlg() { OnDestroy(); }

void CGenerateDataDlg::CreateControls(QDialog& w) {
  w.setWindowTitle("Generate Data Files");
  auto* grid = new QGridLayout(&w);
  const struct {
    const char* label;
    unsigned id;
  } rows[] = {{"Phone Number:", IDC_GEN_PHONE},   {"Recording Channel:", IDC_GEN_CHANNEL},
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
  timer_ = new QTimer(&w);
  timer_->setInterval(kTimerMs);
  QObject::connect(timer_, &QTimer::timeout, &w, [this] { OnTimer(); });
}

bool CGenerateDataDlg::OnInitDialog() {
  shared_.abortRequested = false;
  app_.analysis.Fill(app_.settings);
  run_ = MakeRecordRun(app_.settings, app_.wizardMode, app_.UserSteps());
  planned_ = BuildRecordJobs(app_.settings, app_.wizardMode);
  {
    std::lock_guard<std::mutex> lock(shared_.jobsLock);
    shared_.jobs = planned_;
  }
  SetDlgItemText(IDC_GEN_ABORT, "Abort");
  shared_.currentType = 0;
  display_ = std::make_unique<Display>(*this, Window());
  worker_ = std::make_unique<RecordWorker>(run_, shared_, *display_);
  thread_ = std::thread([this] { worker_->Run(); });
  timer_->start();
  shared_.counting = true;
  shared_.elapsed = 0;
  return CDialog::OnInitDialog();
}

int CGenerateDataDlg::DoModal() {
  const int result = CDialog::DoModal();
  OnDestroy();
  return result;
}

void CGenerateDataDlg::OnTimer() {
  if (!shared_.counting) return;
  SetDlgItemText(IDC_GEN_ELAPSED, QString::asprintf("%d Secs", ++shared_.elapsed));
}

void CGenerateDataDlg::OnAbort() {
  shared_.abortRequested = true;
  if (shared_.counting) {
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
  if (!thread_.joinable()) return;
  // The worker ends at its next turn; nothing it reports reaches the window after this.
  shared_.abortRequested = true;
  thread_.join();
  if (timer_) timer_->stop();
  KLOnHook(run_.recordChannel);
  if (run_.autoMode) {
    KLOnHook(run_.setChannels[0]);
    KLOnHook(run_.setChannels[1]);
  }
  QEventLoop pause;
  QTimer::singleShot(kHangUpPauseMs, &pause, &QEventLoop::quit);
  pause.exec();
  std::lock_guard<std::mutex> lock(shared_.jobsLock);
  shared_.jobs.clear();
}
