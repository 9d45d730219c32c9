// The CPM Tone Detection Test Report: one row per test result with its
// counts, time and verdict, the question whether to test again, and the
// printout "CPMTEST.TXT".
#pragma once

#include <QString>
#include <QStringList>

#include <vector>

#include "cpm_test_worker.h"
#include "listview/kl_check_list_view.h"
#include "ui/dialog.h"

class CommandQueue;

// The verdict of a result: "%d Dial tone(s)", "No ringback tone", ...
QString ReportResultText(const TestResult& result, const TestSettings& test);

class CCpmReportDlg : public CDialog {
 public:
  // The report takes the results; its OK may queue the CPM test wizard again.
  CCpmReportDlg(const TestSettings& test, TestResults& results, CommandQueue& commands, QWidget* parent);

  profiler::CKLListView m_report;
  // The rows' six cells, as shown.
  const std::vector<QStringList>& Rows() const { return rows_; }
  QStringList PrintLines() const;

  static constexpr unsigned kListPlaceholder = 1065;
  static constexpr unsigned kPrintButton = 1113;

 protected:
  void CreateControls(QDialog& window) override;
  bool OnInitDialog() override;
  void OnOK() override;

 private:
  void Print();

  const TestSettings& test_;
  TestResults& results_;
  CommandQueue& commands_;
  std::vector<QStringList> rows_;
};
