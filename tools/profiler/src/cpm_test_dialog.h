// The CPM Tone Detection Test dialog: it runs the test worker, shows the
// current test, its time and the run's, the last event and the event log,
// skips to the next test on request, and puts the lines back on hook when
// it closes.
#pragma once

#include <memory>
#include <thread>

#include "cpm_test_worker.h"
#include "ui/dialog.h"

class CProfilerApp;

class CCpmTestDlg : public CDialog {
 public:
  CCpmTestDlg(CProfilerApp& app, bool callMode, QWidget* parent);
  ~CCpmTestDlg() override;
  // Runs the tests; IDOK in every case.
  int DoModal() override;
  const CpmTestRun& Run() const { return run_; }

  // The event log keeps at most this many lines; a longer one loses its oldest lines.
  static constexpr int kLogLines = 200;
  static constexpr int kLogTrim = 100;

 protected:
  void CreateControls(QDialog& window) override;
  bool OnInitDialog() override;
  void OnCancel() override { OnAbort(); }

 private:
  class Display;
  void OnTimer();
  void OnAbort();
  void OnDestroy();
  void AddLogLine(const QString& line);

  CProfilerApp& app_;
  bool callMode_;
  CpmTestRun run_;
  CpmTestShared shared_;
  std::unique_ptr<Display> display_;
  std::unique_ptr<CpmTestWorker> worker_;
  std::thread thread_;
};
