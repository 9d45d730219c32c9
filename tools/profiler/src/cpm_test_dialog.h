// The CPM Tone Detection Test dialog: it runs the test worker, shows the
// current test, its time and the run's, the last event and the event log,
// skips to the next test on request, and puts the lines back on hook when
// it closes.
#pragma once

#include <memory>
#include <thread>

#include "cpm_test_worker.h"
#include "ui/dialog.h"

class QListWidget;

// Adds a line to an event log that keeps at most 200 lines: a longer log
// loses its oldest 100 first. The newest line is scrolled into view.
void AddTrimmedLogLine(QListWidget& log, const QString& line);

class CCpmTestDlg : public CDialog {
 public:
  // The results are cleared first unless in call mode.
  CCpmTestDlg(const ProfilerSettings& settings, TestResults& results, bool callMode, QWidget* parent);
  ~CCpmTestDlg() override;
  // Runs the tests; IDOK in every case.
  int DoModal() override;
  const CpmTestRun& Run() const { return run_; }

 protected:
  void CreateControls(QDialog& window) override;
  bool OnInitDialog() override;
  void OnCancel() override { OnAbort(); }

 private:
  class Display;
  void OnTimer();
  void OnAbort();
  void OnDestroy();

  const ProfilerSettings& settings_;
  TestResults& results_;
  bool callMode_;
  CpmTestRun run_;
  CpmTestShared shared_;
  std::unique_ptr<Display> display_;
  std::unique_ptr<CpmTestWorker> worker_;
  std::thread thread_;
};
