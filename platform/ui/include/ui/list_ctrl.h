// The framework's list control: a report list whose window is created by
// Create, whose items carry item data and supply their texts on demand, and
// whose messages and notifications reach the virtual handlers below. With
// LVS_OWNERDRAWFIXED each row is drawn by DrawItem.
#pragma once

#include <QFont>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <vector>

#include "ui/gdi.h"

// Window styles of the list control.
enum : uint32_t {
  LVS_REPORT = 0x0001,
  LVS_SINGLESEL = 0x0004,
  LVS_OWNERDRAWFIXED = 0x0400,
  WS_CHILD = 0x40000000,
  WS_VISIBLE = 0x10000000,
  WS_BORDER = 0x00800000,
};
// Column formats.
enum : int { LVCFMT_LEFT = 0, LVCFMT_RIGHT = 1, LVCFMT_CENTER = 2 };
// Item states and GetNextItem flags.
enum : unsigned { LVIS_FOCUSED = 0x1, LVIS_SELECTED = 0x2, LVNI_ALL = 0x0, LVNI_SELECTED = 0x2 };
// GetItemRect codes.
enum : int { LVIR_BOUNDS = 0 };
// Owner-draw item states.
enum : unsigned { ODS_SELECTED = 0x1, ODS_FOCUS = 0x10 };

struct CREATESTRUCT {
  uint32_t style = 0;
  QRect rect;
};

struct DRAWITEMSTRUCT {
  int itemID = -1;
  unsigned itemState = 0;
  RECT rcItem;
  CDC* dc = nullptr;
  intptr_t itemData = 0;
};

struct MEASUREITEMSTRUCT {
  int itemHeight = 0;
};

// A text request of the control: the item's data, the sub-item (column) and
// the control's buffer to fill.
struct LV_DISPINFO {
  int item = 0;
  int subItem = 0;
  intptr_t lParam = 0;
  char* text = nullptr;
  int textMax = 0;
};

using PFNLVCOMPARE = int (*)(intptr_t, intptr_t, intptr_t);

class CListCtrl {
 public:
  CListCtrl();
  virtual ~CListCtrl();
  CListCtrl(const CListCtrl&) = delete;
  CListCtrl& operator=(const CListCtrl&) = delete;

  // Creates the control's window as a child of parent, named by id.
  virtual bool Create(uint32_t style, const RECT& rect, QWidget* parent, unsigned id);
  // Destroys the window (the destroyed handler runs first); nothing without one.
  void DestroyWindow();
  QWidget* GetSafeHwnd() const;
  uint32_t GetStyle() const { return style_; }

  int InsertColumn(int column, const QString& heading, int format = LVCFMT_LEFT, int width = -1);
  bool SetColumn(int column, const QString& heading, int format);
  int GetColumnFormat(int column) const;
  int GetColumnWidth(int column) const;
  bool SetColumnWidth(int column, int width);
  QString GetColumnText(int column) const;

  // Inserts an item whose texts come from the text requests; its index, -1 on failure.
  int InsertCallbackItem(int index, int image, intptr_t data);
  bool DeleteItem(int index);
  int GetItemCount() const;
  intptr_t GetItemData(int index) const;
  unsigned GetItemState(int index, unsigned mask) const;
  bool SetItemState(int index, unsigned state, unsigned mask);
  int GetNextItem(int start, unsigned flags) const;
  bool EnsureVisible(int index, bool partialOk);
  bool GetItemRect(int index, RECT* rect, int code) const;
  // Reorders items by the comparison of their item data; equal items keep their order.
  bool SortItems(PFNLVCOMPARE compare, intptr_t data);
  // The text a text request gives for the item's sub-item.
  QString GetItemText(int index, int subItem);
  void Invalidate(bool erase = true);
  QFont GetFont() const;
  bool HasFocus() const;

 protected:
  virtual bool PreCreateWindow(CREATESTRUCT& cs);
  virtual void DrawItem(DRAWITEMSTRUCT& item);
  virtual void OnMeasureItem(MEASUREITEMSTRUCT& item);
  virtual void OnDestroy() {}
  virtual void OnItemClick() {}
  virtual void OnRightClick() {}
  virtual void OnColumnClick(int /*column*/) {}
  virtual void OnGetDispInfo(LV_DISPINFO& /*info*/) {}
  virtual void OnSetFocus() {}
  virtual void OnKillFocus() {}
  // The list's own focus-lost notification.
  virtual void OnNotifyKillFocus() {}

 private:
  class Model;
  class View;
  friend class Model;
  friend class View;
  struct Item {
    intptr_t data = 0;
    int image = 0;
  };

  void WindowGone();

  uint32_t style_ = 0;
  bool destroying_ = false;
  View* view_ = nullptr;  // owned by the parent widget once created
  std::unique_ptr<Model> model_;
  std::vector<Item> items_;
};
