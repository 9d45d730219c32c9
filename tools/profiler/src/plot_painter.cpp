#include "plot_painter.h"

#include <QFont>
#include <QPaintDevice>
#include <QPen>

#include <algorithm>
#include <cmath>

namespace {

const QColor kAxes(255, 255, 0);
const QColor kArrows(255, 0, 0);
const QColor kTraceColour(0, 255, 0);
// On white paper the axes and their texts are printed black, in type of
// this size, and the plots keep this margin from the paper's edge.
const QColor kPaperAxes(0, 0, 0);
constexpr double kPaperTextPoints = 9;
constexpr double kPaperMarginInches = 0.5;

enum class Kind { Cadence, Frequency, Waveform };

// Sizes in the units of the device: screen pixels, or a 600 dpi printer's dots.
struct Units {
  double unit = 1;
  int U(double n) const { return int(std::lround(n * unit)); }
};

struct Frame {
  QRect area;  // the plot's area
  QRect box;   // the axes box
  Units u;
  int textHeight;
  QColor axes;  // axes, ticks and labels
};

void Text(QPainter& p, int x, int y, const QString& text, int flags = Qt::AlignLeft | Qt::AlignVCenter) {
  const QFontMetrics m = p.fontMetrics();
  QRect r(0, 0, m.horizontalAdvance(text) + 2, m.height());
  if (flags & Qt::AlignRight)
    r.moveRight(x);
  else if (flags & Qt::AlignHCenter)
    r.moveLeft(x - r.width() / 2);
  else
    r.moveLeft(x);
  if (flags & Qt::AlignTop)
    r.moveTop(y);
  else if (flags & Qt::AlignBottom)
    r.moveBottom(y);
  else
    r.moveTop(y - r.height() / 2);
  p.drawText(r, int(flags & ~(Qt::AlignTop | Qt::AlignBottom)) | Qt::AlignVCenter, text);
}

// The vertical axis of the envelope and spectrum plots: a tick and a label
// at each step of the scale.
void ValueAxis(QPainter& p, const Frame& f, const PlotTrace& t) {
  for (int i = 0; i <= 5; ++i) {
    const int value = i * t.scaleStep;
    const int y = f.box.bottom() - int(int64_t(value) * (f.box.height() - 1) / t.scaleMax);
    if (y < f.box.top()) break;
    p.drawLine(f.box.left() - f.u.U(5), y, f.box.left(), y);
    Text(p, f.box.left() - f.u.U(7), y, QString::asprintf("%d", value), Qt::AlignRight);
  }
}

// The values the width of a time plot spans: a page, or the whole recording.
int32_t Span(const PlotData& d, int32_t count) {
  return d.lastPage > kUnitsPerPage ? kUnitsPerPage * kPageUnit : count;
}

// The time axis: a tick per unit, labelled with its number, "(Sec)" at the
// end, and the page arrows when the recording spans more than a page.
void TimeAxis(QPainter& p, const Frame& f, const PlotData& d, int32_t count) {
  const bool paged = d.lastPage > kUnitsPerPage;
  const int32_t shown = Span(d, count);
  if (shown > 0) {
    for (int k = 1; int64_t(k) * kPageUnit <= shown; ++k) {
      const int x = f.box.left() + int(int64_t(k) * kPageUnit * f.box.width() / shown);
      p.drawLine(x, f.box.bottom(), x, f.box.bottom() + f.u.U(5));
      Text(p, x, f.box.bottom() + f.u.U(7), QString::asprintf("%d", paged ? k + d.page : k),
           Qt::AlignHCenter | Qt::AlignTop);
    }
  }
  Text(p, f.box.right() + f.u.U(4), f.box.bottom(), "(Sec)");
  if (!paged) return;
  p.setPen(QPen(kArrows, p.pen().widthF()));
  if (d.page > 0) Text(p, f.area.left(), f.area.bottom(), "<--", Qt::AlignLeft | Qt::AlignBottom);
  if (d.page < d.lastPage) Text(p, f.area.right(), f.area.bottom(), "-->", Qt::AlignRight | Qt::AlignBottom);
  p.setPen(QPen(f.axes, p.pen().widthF()));
}

// The frequency axis: positions of the 4096-value spectrum at every eighth,
// "(Hz)" at the end, and the measured peaks with their levels.
void FrequencyAxis(QPainter& p, const Frame& f, const PlotData& d) {
  for (int i = 1; i < 8; ++i) {
    const int x = f.box.left() + f.box.width() * i / 8;
    p.drawLine(x, f.box.bottom(), x, f.box.bottom() + f.u.U(5));
    Text(p, x, f.box.bottom() + f.u.U(7), QString::number(512 * i), Qt::AlignHCenter | Qt::AlignTop);
  }
  Text(p, f.box.right() + f.u.U(4), f.box.bottom(), "(Hz)");
  QString hertz = "HERTZ: ", level = "LEVEL: ";
  for (int i = 0; d.peaks && i < TONE_MAX_PEAKS; ++i) {
    if (d.peaks[i].frequency == 0) continue;
    hertz += QString::asprintf("%04d  ", int(d.peaks[i].frequency));
    level += QString::asprintf("%04d  ", int(d.peaks[i].magnitude));
  }
  Text(p, f.box.left() + f.u.U(4), f.box.top() + f.textHeight / 2, hertz);
  Text(p, f.box.left() + f.u.U(4), f.box.top() + f.textHeight * 3 / 2, level);
}

// The trace in green: the box's width spans `span` values, and each column
// joins the smallest and the largest of the values it covers (at least one)
// and of the last value before them, so that the trace stays joined where a
// column covers a single value.
void Trace(QPainter& p, const Frame& f, const int16_t* values, int32_t count, int32_t span, bool centred, int scale) {
  const int width = f.box.width();
  if (count <= 0 || span <= 0 || width <= 0) return;
  p.setPen(QPen(kTraceColour, p.pen().widthF()));
  const int height = f.box.height() - 1;
  auto y = [&](int v) {
    if (centred) return f.box.center().y() - int(int64_t(v) * height / 2 / scale);
    return f.box.bottom() - int(int64_t(std::max(0, v)) * height / scale);
  };
  for (int x = 0; x < width; ++x) {
    const int64_t from = int64_t(x) * span / width;
    if (from >= count) break;
    const int64_t to = std::min<int64_t>(count, std::max(from + 1, int64_t(x + 1) * span / width));
    const auto [low, high] = std::minmax_element(values + (from > 0 ? from - 1 : 0), values + to);
    const int top = std::max(f.box.top(), y(*high));
    const int bottom = std::min(f.box.bottom(), y(*low));
    p.drawLine(f.box.left() + x, top, f.box.left() + x, bottom);
  }
}

// The plot's frame on the screen: the area inset by 10, the axes box by 40
// more at the sides and 30 at top and bottom.
Frame ScreenFrame(QPainter& p, const QRect& area) {
  Frame f;
  QFont font = p.font();
  font.setPixelSize(14);
  p.setFont(font);
  f.area = area.adjusted(10, 10, -10, -10);
  f.box = f.area.adjusted(40, 30, -40, -30);
  f.textHeight = p.fontMetrics().height();
  f.axes = kAxes;
  return f;
}

// On paper: readable type, the paper's margin, and a box that leaves the
// labels room within the area: the value labels at its left, the time or
// frequency labels under it, the unit's name at its right end.
Frame PaperFrame(QPainter& p, const QRect& area, const Units& u) {
  Frame f;
  const double dpi = p.device()->logicalDpiY();
  QFont font = p.font();
  font.setPixelSize(int(std::lround(kPaperTextPoints * dpi / 72)));
  p.setFont(font);
  const QFontMetrics m = p.fontMetrics();
  const int margin = int(std::lround(kPaperMarginInches * dpi));
  f.area = area.adjusted(margin, margin, -margin, -margin);
  f.textHeight = m.height();
  const int label = u.U(7) + m.horizontalAdvance("-000000");
  f.box =
      f.area.adjusted(label, f.textHeight, -(u.U(4) + m.horizontalAdvance("(Sec)  ")), -(u.U(7) + 2 * f.textHeight));
  f.axes = kPaperAxes;
  return f;
}

void DrawPlot(QPainter& p, const QRect& area, Kind kind, const PlotData& d, bool paper) {
  Units u;
  if (paper) u.unit = std::max(1.0, p.device()->logicalDpiY() / 600.0);
  if (area.width() < u.U(80) || area.height() < u.U(80)) return;
  p.save();
  if (!paper) p.fillRect(area, Qt::black);
  Frame f = paper ? PaperFrame(p, area, u) : ScreenFrame(p, area);
  f.u = u;
  p.setPen(QPen(f.axes, u.U(paper ? 2 : 1)));
  p.setBackgroundMode(Qt::TransparentMode);
  if (f.box.width() <= 0 || f.box.height() <= 0) {
    p.restore();
    return;
  }

  const PlotTrace& trace = kind == Kind::Frequency ? d.spectrum : d.envelope;
  const bool invalid = kind == Kind::Waveform ? (!d.samples || d.sampleCount <= 0 || d.sampleMax <= 0)
                                              : (!trace.values || trace.length <= 0 || trace.scaleStep <= 0);
  if (invalid) {
    const char* name = kind == Kind::Cadence ? "Cadence" : kind == Kind::Frequency ? "Frequency" : "Plot";
    p.drawText(area.adjusted(0, u.U(30), 0, -u.U(30)), Qt::AlignCenter, QString::asprintf("%s data is invalid!", name));
    p.restore();
    return;
  }
  p.drawLine(f.box.bottomLeft(), f.box.topLeft());
  p.drawLine(f.box.bottomLeft(), f.box.bottomRight());
  int32_t first = 0, count = 0;
  switch (kind) {
    case Kind::Cadence:
      ValueAxis(p, f, trace);
      VisibleSamples(d, &first, &count);
      count = std::min<int32_t>(count, std::max<int32_t>(0, trace.length - first));
      TimeAxis(p, f, d, count);
      Trace(p, f, trace.values + first, count, Span(d, count), false, trace.scaleMax);
      break;
    case Kind::Frequency:
      ValueAxis(p, f, trace);
      FrequencyAxis(p, f, d);
      Trace(p, f, trace.values, trace.length, trace.length, false, trace.scaleMax);
      break;
    case Kind::Waveform:
      for (int i = 0; i <= 4; ++i) {
        const int y = f.box.bottom() - f.box.height() * i / 4;
        p.drawLine(f.box.left() - u.U(5), y, f.box.left(), y);
        Text(p, f.box.left() - u.U(7), y, QString::asprintf("%d", (i - 2) * d.sampleMax), Qt::AlignRight);
      }
      VisibleSamples(d, &first, &count);
      TimeAxis(p, f, d, count);
      Trace(p, f, d.samples + first, count, Span(d, count), true, 2 * d.sampleMax);
      break;
  }
  p.restore();
}

}  // namespace

int LargestValue(const int16_t* values, int32_t length) {
  int largest = 0;
  for (int32_t i = 0; values && i < length; ++i) largest = std::max<int>(largest, values[i]);
  return largest;
}

PlotTrace ScaledTrace(const int16_t* values, int32_t length) {
  PlotTrace t;
  t.values = values;
  t.length = values ? length : 0;
  t.scaleMax = LargestValue(values, length) * 6 / 5;
  t.scaleStep = t.scaleMax / 5;
  return t;
}

void VisibleSamples(const PlotData& d, int32_t* first, int32_t* count) {
  if (d.lastPage <= kUnitsPerPage) {
    *first = 0;
    *count = d.sampleCount;
    return;
  }
  *first = std::min<int32_t>(d.sampleCount, d.page * kPageUnit);
  *count = std::min<int32_t>(kUnitsPerPage * kPageUnit, d.sampleCount - *first);
}

void DrawPlots(QPainter& painter, const QRect& area, int mode, const PlotData& data, bool paper) {
  switch (mode) {
    case PLOT_CADENCE:
      DrawPlot(painter, area, Kind::Cadence, data, paper);
      break;
    case PLOT_FREQUENCY:
      DrawPlot(painter, area, Kind::Frequency, data, paper);
      break;
    case PLOT_WAVEFORM:
      DrawPlot(painter, area, Kind::Waveform, data, paper);
      break;
    case PLOT_BOTH: {
      QRect upper = area, lower = area;
      upper.setBottom(area.top() + area.height() / 2 - 1);
      lower.setTop(area.top() + area.height() / 2);
      DrawPlot(painter, upper, Kind::Cadence, data, paper);
      DrawPlot(painter, lower, Kind::Frequency, data, paper);
      break;
    }
    default:
      break;
  }
}
