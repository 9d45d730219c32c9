/*
 * Keeps the texts of a report list in rows_, while the base list asks for them through
 * OnGetDispInfo. Row i of rows_ must belong to list item i, so inserting and deleting change both.
 */
#include "report_list.h"

#include <QByteArray>
#include <QStyle>

#include <algorithm>
#include <cstring>

bool CReportList::CreateIn(QWidget* parent, unsigned id) {
  return Create(WS_CHILD | WS_VISIBLE | WS_BORDER | LVS_REPORT | LVS_SINGLESEL, RECT{0, 0, 400, 160}, parent, id);
}

int CReportList::InsertItem(int index, const QString& text) {
  index = std::clamp(index, 0, int(rows_.size()));
  rows_.insert(rows_.begin() + index, QStringList{text});
  // The text is stored first, so it is there if the list asks during the call; a failed insert
  // takes it out again.
  const int at = InsertCallbackItem(index, 0, 0);
  if (at < 0) rows_.erase(rows_.begin() + index);
  return at;
}

bool CReportList::SetItemText(int index, int subItem, const QString& text) {
  if (index < 0 || index >= int(rows_.size()) || subItem < 0) return false;
  QStringList& row = rows_[size_t(index)];
  while (row.size() <= subItem) row << QString();
  row[subItem] = text;
  Invalidate(false);
  return true;
}

bool CReportList::DeleteTextItem(int index) {
  if (index < 0 || index >= int(rows_.size())) return false;
  rows_.erase(rows_.begin() + index);
  return DeleteItem(index);
}

void CReportList::DeleteAllItems() {
  while (!rows_.empty()) DeleteTextItem(int(rows_.size()) - 1);
}

void CReportList::OnGetDispInfo(LV_DISPINFO& info) {
  if (info.item < 0 || info.item >= int(rows_.size()) || !info.text || info.textMax <= 0) return;
  const QStringList& row = rows_[size_t(info.item)];
  const QByteArray text = info.subItem < row.size() ? row[info.subItem].toLocal8Bit() : QByteArray();
  // Leaves room for the terminator: textMax 10 copies at most 9 bytes. A column without text gives
  // an empty string.
  const size_t n = std::min(size_t(text.size()), size_t(info.textMax - 1));
  std::memcpy(info.text, text.constData(), n);
  info.text[n] = 0;
}

void CReportList::FitColumns() {
  QWidget* list = GetSafeHwnd();
  if (!list) return;
  int total = 0;
  // A column width of 0 or less ends the count.
  for (int c = 0; GetColumnWidth(c) > 0; ++c) total += GetColumnWidth(c);
  const int frame = 2 * list->style()->pixelMetric(QStyle::PM_DefaultFrameWidth);
  list->setMinimumWidth(total + frame + list->style()->pixelMetric(QStyle::PM_ScrollBarExtent));
}
