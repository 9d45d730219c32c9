// What the owner-drawn report lists share: rows handed over before the
// window exists are queued and inserted at creation, every item's row is
// owned by the list, and each row is drawn from its cells.
#pragma once

#include <QList>

#include <cstdint>

#include "listview/kl_list_row.h"
#include "ui/list_ctrl.h"

class CKLListBase : public CListCtrl {
 public:
  ~CKLListBase() override;

  bool Create(uint32_t style, const RECT& rect, QWidget* parent, unsigned id) override;
  // Hands a row to the list, which owns it from then on (a row it cannot
  // take is destroyed): 1 when it was inserted or queued, else 0.
  int AddRow(CKLListRow* row);
  // Inserts a row as the last item; 0 when the insertion fails.
  int InsertRow(CKLListRow* row);
  // Index of the first selected item, -1 if none.
  int GetSelectedItem() const;

  int m_created = 0;
  int m_alternateColours = 0;
  int m_columnCount = 0;
  QList<CKLListRow*> m_pendingRows;
  uint32_t m_extraStyle = LVS_REPORT | LVS_SINGLESEL | LVS_OWNERDRAWFIXED;

 protected:
  // Over 200 items, an insertion first removes ten by the indices 0 to 9.
  virtual bool TrimsRows() const { return true; }
  // Whether a new row is scrolled into view.
  virtual bool ScrollsToNewRows() const { return false; }

  bool PreCreateWindow(CREATESTRUCT& cs) override;
  void DrawItem(DRAWITEMSTRUCT& item) override;
  void OnMeasureItem(MEASUREITEMSTRUCT& item) override;
  void OnDestroy() override { DestroyAllRows(); }
  void OnGetDispInfo(LV_DISPINFO& info) override;
  void OnRightClick() override { GetSelectedItem(); }

  // Destroys every item's row and deletes the item, last to first.
  void DestroyAllRows();
  // Repaints the control (without erasing) when the selected item has a rectangle.
  void RepaintSelection();
  // Asks the control to sort with a comparison that finds every pair equal.
  void KeepOrderOnColumnClick(int column);
  void DrawCellText(CDC& dc, QString text, const RECT& rect, int cx, int alignment);
  // The text as it fits a column cx wide: cut with "..." when too wide.
  static QString FitCellText(const CDC& dc, QString text, int cx);

  static CKLListRow* RowOf(intptr_t data) { return reinterpret_cast<CKLListRow*>(data); }
};
