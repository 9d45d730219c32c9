/*
 * Stores a list row as a growing sequence of cells, each with a frame type, state bits and text.
 * Access by index goes through the bounds check in Cell, so an index outside the row reads as
 * empty text or zero, and a write there is dropped.
 */
#include "listview/kl_list_row.h"

void CKLListRow::AddCell(const QString& text) { cells_.push_back(CKLListCell{0, 0, text}); }

const CKLListCell* CKLListRow::Cell(int i) const {
  return i >= 0 && i < int(cells_.size()) ? &cells_[size_t(i)] : nullptr;
}

QString CKLListRow::GetCellText(int i) const {
  const CKLListCell* c = Cell(i);
  return c ? c->text : QString();
}

void CKLListRow::SetCellText(int i, const QString& text) {
  if (Cell(i)) cells_[size_t(i)].text = text;
}

int CKLListRow::GetCellState(int i) const {
  const CKLListCell* c = Cell(i);
  return c ? c->frameState : 0;
}

int CKLListRow::GetCellFrame(int i) const {
  const CKLListCell* c = Cell(i);
  return c ? c->frameType : 0;
}

void CKLListRow::AddCheckCell(const QString& text, int state, int checked) {
  // Frame type 1 marks a check cell. Any nonzero checked adds the kCellChecked bit and leaves the
  // other state bits alone.
  cells_.push_back(CKLListCell{1, checked ? state | kCellChecked : state, text});
}

int CKLListRow::IsCellChecked(int i) const { return GetCellState(i) & kCellChecked; }

void CKLListRow::CheckCell(int i) {
  if (Cell(i)) cells_[size_t(i)].frameState |= kCellChecked;
}
