// The Analyze dialog: the analysis results of both CPM sets, one list each,
// the hang-up check, and the context menu that opens a slot's plot.
#pragma once

#include <QMenu>
#include <QPoint>

#include <functional>
#include <memory>

#include "analysis_sets.h"
#include "listview/kl_check_list_view.h"
#include "profiler_commands.h"
#include "ui/dialog.h"

// The hang-up check of a selected set: a HANGUP slot with no frequency and no
// cadence is warned of, and its data file deleted.
void WarnOfSilentHangup(AnalysisTable& table, int set);

class CAnalyzeDlg : public CDialog {
 public:
  CAnalyzeDlg(AnalysisTable& table, QWidget* parent);
  // The context menu at a screen point: null outside both lists; its items
  // grayed unless the list's selected row has a data file.
  std::unique_ptr<QMenu> BuildContextMenu(const QPoint& global);
  // Opens the plot window of a set (0, 1) and slot (0..4) in mode 1..4.
  std::function<void(int set, int slot, int mode)> openPlot;

  profiler::CKLListView m_set1;
  profiler::CKLListView m_set2;
  int m_plotSet = 0;
  int m_plotSlot = 0;

 protected:
  void CreateControls(QDialog& window) override;
  bool OnInitDialog() override;

 private:
  void CreateList(profiler::CKLListView& list, unsigned placeholder, unsigned id);
  void FillList(profiler::CKLListView& list, const CPM_SET& set);
  AnalysisTable& table_;
};
