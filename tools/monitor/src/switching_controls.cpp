/*
 * Small helpers for the switching dialogs: a read-only status edit, number parsing, failure texts
 * and direction names.
 */
#include "switching_controls.h"

#include "kldspdll/kldspdll.h"
#include "ui/wnd.h"

namespace {

constexpr int kStatusMargin = 16;  // a line edit's frame and text margins

}  // namespace

QLineEdit* StatusEdit(QDialog& w, unsigned id, const QString& widest) {
  auto* edit = Control(id, new QLineEdit(&w));
  edit->setReadOnly(true);
  edit->setMinimumWidth(edit->fontMetrics().horizontalAdvance(widest) + kStatusMargin);
  return edit;
}

// Reads digits up to the first other character: " 12 - x" gives 12, while "-5" and an empty text
// give 0.
int LeadingInt(const QString& text) {
  int value = 0;
  for (QChar c : text.trimmed()) {
    if (!c.isDigit()) break;
    value = value * 10 + c.digitValue();
  }
  return value;
}

QString FailedWithReason(const QString& failed) {
  char text[256] = {};
  // Tells the library the buffer's size, 256 bytes.
  uint16_t length = sizeof text;
  if (KLGetLastErrorA(nullptr, &length, text) != 0 || text[0] == 0) return failed;
  return failed + ": " + QString::fromLocal8Bit(text);
}

QString GroupDirectionName(int32_t direction) {
  if (direction == 0) return "DIR_NONE";
  if (direction == 8) return "DIR_LEAVE";
  // Directions other than 0 and 8 come from the table; an unknown one gives an empty name.
  for (const GroupDirection& d : kEnterDirections)
    if (d.direction == direction) return d.name;
  return {};
}
