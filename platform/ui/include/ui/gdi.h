// Drawing as the applications' owner-drawn controls do it: rectangles with
// exclusive right and bottom edges, 0x00BBGGRR colours, the system colours of
// the current palette, and a device context over a QPainter.
#pragma once

#include <QColor>
#include <QFont>
#include <QPainter>
#include <QRect>
#include <QString>

#include <cstdint>

using COLORREF = uint32_t;

constexpr COLORREF RGB(int r, int g, int b) {
  return COLORREF(uint8_t(r)) | COLORREF(uint8_t(g)) << 8 | COLORREF(uint8_t(b)) << 16;
}
constexpr int GetRValue(COLORREF c) { return int(c & 0xFF); }
constexpr int GetGValue(COLORREF c) { return int((c >> 8) & 0xFF); }
constexpr int GetBValue(COLORREF c) { return int((c >> 16) & 0xFF); }

struct RECT {
  int left = 0, top = 0, right = 0, bottom = 0;
  int Width() const { return right - left; }
  int Height() const { return bottom - top; }
  void Deflate(int d) { left += d, top += d, right -= d, bottom -= d; }
  QRect ToQRect() const { return QRect(left, top, right - left, bottom - top); }
  static RECT From(const QRect& r) { return {r.left(), r.top(), r.left() + r.width(), r.top() + r.height()}; }
};

// System colour indices.
enum : int {
  COLOR_WINDOW = 5,
  COLOR_WINDOWTEXT = 8,
  COLOR_HIGHLIGHT = 13,
  COLOR_HIGHLIGHTTEXT = 14,
};
// The colour from the application's palette.
COLORREF GetSysColor(int index);
QColor ToQColor(COLORREF c);

// Text placement of CDC::DrawText.
enum : unsigned {
  DT_LEFT = 0x0,
  DT_CENTER = 0x1,
  DT_RIGHT = 0x2,
  DT_VCENTER = 0x4,
  DT_SINGLELINE = 0x20,
  DT_NOPREFIX = 0x800,
};
// Frame controls of CDC::DrawFrameControl.
enum : unsigned {
  DFC_BUTTON = 4,
  DFCS_BUTTONCHECK = 0x0000,
  DFCS_CHECKED = 0x0400,
};

class CDC {
 public:
  CDC(QPainter& painter, const QFont& font);

  COLORREF SetTextColor(COLORREF color);
  COLORREF GetTextColor() const { return text_; }
  COLORREF SetBkColor(COLORREF color);
  void FillSolidRect(const RECT& rect, COLORREF color);
  // A one-pixel frame of the halftone pattern: text colour on background colour.
  void FrameHalftoneRect(const RECT& rect);
  void DrawFrameControl(const RECT& rect, unsigned type, unsigned state);
  // Width of the text in the context's font.
  int GetTextExtent(const QString& text) const;
  void DrawText(const QString& text, const RECT& rect, unsigned format);

 private:
  QPainter& painter_;
  QFont font_;
  COLORREF text_ = RGB(0, 0, 0);
  COLORREF background_ = RGB(255, 255, 255);
};
