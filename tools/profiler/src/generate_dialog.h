// The Generate Data Files dialog: it builds the job list, runs the recording
// worker, shows what the worker reports, counts the elapsed seconds, aborts
// on request, and puts the lines back on hook when it closes.
#pragma once

#include <QString>

#include <memory>
#include <thread>

#include "record_worker.h"
#include "ui/dialog.h"

class AnalysisTable;
struct SettingsBook;

class CGenerateDataDlg : public CDialog {
 public:
  // The analysis table is refilled from the settings as the dialog opens.
  CGenerateDataDlg(const SettingsBook& book, AnalysisTable& analysis, QWidget* parent);
  ~CGenerateDataDlg() override;
  // Runs the recordings; IDOK when they completed or were aborted. An
  // aborted run is told with the step it stopped at.
  int DoModal() override;
  // The user aborted the run.
  bool Aborted() const { return aborted_; }
  // The jobs of this run as built at opening.
  const std::deque<RecordJob>& PlannedJobs() const { return planned_; }
  const RecordRun& Run() const { return run_; }

 protected:
  void CreateControls(QDialog& window) override;
  bool OnInitDialog() override;
  void OnCancel() override { OnAbort(); }

 private:
  class Display;
  void OnAbort();
  void OnTimer();
  void OnDestroy();

  const SettingsBook& book_;
  AnalysisTable& analysis_;
  RecordRun run_;
  std::deque<RecordJob> planned_;
  RecordShared shared_;
  std::unique_ptr<Display> display_;
  std::unique_ptr<RecordWorker> worker_;
  std::thread thread_;
  bool aborted_ = false;
  QString abortedStep_;  // the job's step when Abort was pressed, if a job ran
};
