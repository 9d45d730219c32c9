// The plot window of one recording of the analysis table: its cadence,
// spectrum, both, or its waveform, paged through with the keypad, with a
// popup to change the mode, print or close.
#pragma once

#include <QMenu>
#include <QWidget>

#include <memory>
#include <vector>

#include "analysis_sets.h"
#include "plot_painter.h"
#include "profiler_commands.h"
#include "ui/dialog.h"

class CPlotDlg : public CDialog {
 public:
  CPlotDlg(AnalysisTable& table, int set, int slot, int mode, QWidget* parent);

  int Mode() const { return mode_; }
  int Page() const { return data_.page; }
  const PlotData& Data() const { return data_; }
  // The popup: the four modes (the current one grayed), Print, Close.
  std::unique_ptr<QMenu> BuildMenu();
  void SetMode(int mode);
  // Keypad 4 (-1) and 6 (+1).
  void TurnPage(int step);
  void Print();
  // The window's plot area, for painting and for tests.
  QWidget* PlotArea() const { return area_; }

  static constexpr unsigned kPlotArea = 1000;

 protected:
  void CreateControls(QDialog& window) override;
  bool OnInitDialog() override;

 private:
  class Area;
  void ReadSamples();
  void Retitle();

  AnalysisTable& table_;
  int set_, slot_, mode_;
  std::vector<int16_t> samples_;
  PlotData data_;
  QWidget* area_ = nullptr;
};
