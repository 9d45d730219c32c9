// Rows of the owner-drawn lists: a growable array of text cells, each of
// which may draw a check-box frame before its text.
#pragma once

#include <QString>

#include <vector>

#include "ui/object.h"

constexpr int kCellChecked = 0x400;

struct CKLListCell {
  int frameType = 0;   // non-zero: a button frame control before the text
  int frameState = 0;  // the frame control's state; kCellChecked = checked
  QString text;
};

class CKLListRow : public CObject {
 public:
  void AddCell(const QString& text);
  QString GetCellText(int i) const;
  void SetCellText(int i, const QString& text);
  int GetCellState(int i) const;
  int GetCellFrame(int i) const;
  int GetCellCount() const { return int(cells_.size()); }

  // Check-box cells of the profiler's lists.
  void AddCheckCell(const QString& text, int state, int checked);
  int IsCellChecked(int i) const;
  void CheckCell(int i);

 private:
  const CKLListCell* Cell(int i) const;
  std::vector<CKLListCell> cells_;
};
