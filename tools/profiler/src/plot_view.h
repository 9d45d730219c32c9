// The main window's single-document view: the profiler's bitmap centred in
// its client area.
#pragma once

#include <QPixmap>
#include <QWidget>

// The bitmap the view shows.
QPixmap ProfilerBitmap();

class CPlotView : public QWidget {
 public:
  explicit CPlotView(QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QPixmap bitmap_;
};
