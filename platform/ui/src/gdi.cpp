#include "ui/gdi.h"

#include <QApplication>
#include <QFontMetrics>
#include <QPalette>
#include <QStyle>
#include <QStyleOptionButton>

COLORREF GetSysColor(int index) {
  const QPalette palette = QApplication::palette();
  QColor c;
  switch (index) {
    case COLOR_WINDOW:
      c = palette.color(QPalette::Active, QPalette::Base);
      break;
    case COLOR_WINDOWTEXT:
      c = palette.color(QPalette::Active, QPalette::Text);
      break;
    case COLOR_HIGHLIGHT:
      c = palette.color(QPalette::Active, QPalette::Highlight);
      break;
    case COLOR_HIGHLIGHTTEXT:
      c = palette.color(QPalette::Active, QPalette::HighlightedText);
      break;
    default:
      c = palette.color(QPalette::Active, QPalette::Window);
      break;
  }
  return RGB(c.red(), c.green(), c.blue());
}

QColor ToQColor(COLORREF c) { return QColor(GetRValue(c), GetGValue(c), GetBValue(c)); }

CDC::CDC(QPainter& painter, const QFont& font) : painter_(painter), font_(font) {}

COLORREF CDC::SetTextColor(COLORREF color) {
  const COLORREF previous = text_;
  text_ = color;
  return previous;
}

COLORREF CDC::SetBkColor(COLORREF color) {
  const COLORREF previous = background_;
  background_ = color;
  return previous;
}

void CDC::FillSolidRect(const RECT& rect, COLORREF color) { painter_.fillRect(rect.ToQRect(), ToQColor(color)); }

void CDC::FrameHalftoneRect(const RECT& rect) {
  // The halftone pattern: every other pixel in text colour, the rest in the
  // background colour, one pixel wide along each edge.
  const QRect r = rect.ToQRect();
  if (r.isEmpty()) return;
  painter_.save();
  QRegion frame(r);
  frame -= QRegion(r.adjusted(1, 1, -1, -1));
  painter_.setClipRegion(frame);
  painter_.fillRect(r, ToQColor(background_));
  painter_.fillRect(r, QBrush(ToQColor(text_), Qt::Dense4Pattern));
  painter_.restore();
}

void CDC::DrawFrameControl(const RECT& rect, unsigned type, unsigned state) {
  if (type != DFC_BUTTON) return;
  QStyleOptionButton option;
  option.rect = rect.ToQRect();
  option.state = QStyle::State_Enabled | ((state & DFCS_CHECKED) ? QStyle::State_On : QStyle::State_Off);
  QApplication::style()->drawPrimitive(QStyle::PE_IndicatorCheckBox, &option, &painter_);
}

int CDC::GetTextExtent(const QString& text) const { return QFontMetrics(font_).horizontalAdvance(text); }

void CDC::DrawText(const QString& text, const RECT& rect, unsigned format) {
  int flags = Qt::TextSingleLine;
  flags |= (format & DT_CENTER) ? Qt::AlignHCenter : (format & DT_RIGHT) ? Qt::AlignRight : Qt::AlignLeft;
  flags |= (format & DT_VCENTER) ? Qt::AlignVCenter : Qt::AlignTop;
  painter_.save();
  painter_.setFont(font_);
  painter_.setPen(ToQColor(text_));
  painter_.drawText(rect.ToQRect(), flags, text);
  painter_.restore();
}
