/*
 * Draws one fixed 360 x 200 picture with QPainter and shows it in the middle of a widget. The
 * picture is painted once, when CPlotView is constructed; each repaint only copies the stored
 * pixmap, so resizing moves it but never scales it.
 */
#include "plot_view.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <cmath>
#include <numbers>

QPixmap ProfilerBitmap() {
  QPixmap bitmap(360, 200);
  bitmap.fill(Qt::black);
  QPainter p(&bitmap);
  p.setRenderHint(QPainter::Antialiasing);
  QLinearGradient sky(0, 0, 0, 200);
  sky.setColorAt(0, QColor(10, 30, 60));
  sky.setColorAt(1, QColor(0, 0, 0));
  p.fillRect(bitmap.rect(), sky);
  // A cadenced tone: bursts of a sine under their envelope.
  p.setPen(QPen(QColor(0, 255, 0), 1));
  QPainterPath wave;
  wave.moveTo(20, 120);
  for (int x = 20; x <= 340; ++x) {
    // Bursts and gaps take turns of 40 pixels: x 20..59 is on, 60..99 is off.
    const bool on = ((x - 20) / 40) % 2 == 0;
    const double y = on ? 30 * std::sin(2 * std::numbers::pi * (x - 20) / 6.0) : 0;
    wave.lineTo(x, 120 - y);
  }
  p.drawPath(wave);
  p.setPen(QPen(QColor(255, 255, 0), 2));
  p.drawLine(20, 160, 340, 160);
  p.drawLine(20, 160, 20, 70);
  QFont font = p.font();
  font.setPixelSize(28);
  font.setBold(true);
  p.setFont(font);
  p.drawText(QRect(0, 10, 360, 50), Qt::AlignCenter, "Profiler");
  font.setPixelSize(12);
  font.setBold(false);
  p.setFont(font);
  p.drawText(QRect(0, 165, 360, 30), Qt::AlignCenter, "Call-progress tone profiles");
  return bitmap;
}

CPlotView::CPlotView(QWidget* parent) : QWidget(parent), bitmap_(ProfilerBitmap()) { setObjectName("plotView"); }

void CPlotView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const QRect at(QPoint(0, 0), bitmap_.size());
  // The shift joins the two centres; in a widget smaller than the picture it is negative and the
  // edges are cut.
  p.drawPixmap(at.translated(rect().center() - at.center()), bitmap_);
}
