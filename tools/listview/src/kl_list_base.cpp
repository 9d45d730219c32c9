/*
 * Keeps list rows from hand-over to deletion and paints them. AddRow queues a row until Create
 * succeeds, then passes rows straight to InsertRow, which stores the row pointer as the item's
 * data. That pointer is how OnGetDispInfo, DrawItem and DestroyAllRows find the row again, so an
 * item and its row have to go together.
 */
#include "listview/kl_list_base.h"

#include <QByteArray>
#include <QFontMetrics>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace {

constexpr int kMaxItems = 200;
constexpr int kTrimmed = 10;

int AlwaysEqual(intptr_t, intptr_t, intptr_t) { return 0; }

}  // namespace

// Only rows still queued are deleted here; inserted rows belong to items and go through
// DestroyAllRows.
CKLListBase::~CKLListBase() {
  DestroyWindow();
  qDeleteAll(m_pendingRows);
  m_pendingRows.clear();
}

// Queued rows go in oldest first. If creation fails they stay queued, and a later Create can still
// insert them.
bool CKLListBase::Create(uint32_t style, const RECT& rect, QWidget* parent, unsigned id) {
  m_created = CListCtrl::Create(style, rect, parent, id) ? 1 : 0;
  if (m_created) {
    while (!m_pendingRows.isEmpty()) InsertRow(m_pendingRows.takeFirst());
  }
  return m_created != 0;
}

int CKLListBase::AddRow(CKLListRow* row) {
  if (!row) return 0;
  if (m_created == 1) return InsertRow(row);
  if (m_created == 0) {
    m_pendingRows.append(row);
    return 1;
  }
  delete row;
  return 0;
}

int CKLListBase::InsertRow(CKLListRow* row) {
  // The test runs before the insertion, so a list can hold 201 items; the next row cuts it to 191
  // and makes it 192.
  if (TrimsRows() && GetItemCount() > kMaxItems) {
    // Each deletion moves the later items up: the items first at 0, 2, ..., 18 go.
    for (int i = 0; i < kTrimmed; ++i) {
      // The pointer is read first because the index means another item after the deletion.
      CKLListRow* gone = RowOf(GetItemData(i));
      if (DeleteItem(i)) delete gone;
    }
  }
  const int index = InsertCallbackItem(GetItemCount(), 0, reinterpret_cast<intptr_t>(row));
  if (index < 0) {
    // The row is gone when 0 is returned, so the caller must not touch it again.
    delete row;
    return 0;
  }
  if (ScrollsToNewRows()) EnsureVisible(index, false);
  return 1;
}

int CKLListBase::GetSelectedItem() const { return GetNextItem(-1, LVNI_SELECTED); }

bool CKLListBase::PreCreateWindow(CREATESTRUCT& cs) {
  if (!CListCtrl::PreCreateWindow(cs)) return false;
  // m_extraStyle is read only here, so changes to it must come before Create.
  cs.style |= m_extraStyle;
  return true;
}

void CKLListBase::OnMeasureItem(MEASUREITEMSTRUCT& item) {
  item.itemHeight = std::abs(QFontMetrics(GetFont()).height()) + 10;
}

void CKLListBase::OnGetDispInfo(LV_DISPINFO& info) {
  CKLListRow* row = RowOf(info.lParam);
  if (!row || !info.text || info.textMax <= 0) return;
  const QByteArray text = row->GetCellText(info.subItem).toLocal8Bit();
  // The limit counts converted bytes and keeps one for the terminator: a textMax of 10 copies at
  // most 9.
  const size_t n = std::min(size_t(text.size()), size_t(info.textMax - 1));
  std::memcpy(info.text, text.constData(), n);
  info.text[n] = 0;
}

void CKLListBase::DestroyAllRows() {
  // Going backwards keeps the remaining indices valid, since a deletion moves only later items.
  for (int i = GetItemCount() - 1; i >= 0; --i) {
    CKLListRow* row = RowOf(GetItemData(i));
    DeleteItem(i);
    delete row;
  }
}

void CKLListBase::RepaintSelection() {
  RECT rect;
  if (GetItemRect(GetSelectedItem(), &rect, LVIR_BOUNDS)) Invalidate(false);
}

void CKLListBase::KeepOrderOnColumnClick(int column) { SortItems(AlwaysEqual, column); }

void CKLListBase::DrawItem(DRAWITEMSTRUCT& item) {
  if (item.itemID == -1 || !item.dc) return;
  CDC& dc = *item.dc;
  const RECT rect = item.rcItem;
  CKLListRow* row = RowOf(item.itemData);
  const bool selected = item.itemState & ODS_SELECTED;
  const bool focused = item.itemState & ODS_FOCUS;
  const bool hasFocus = HasFocus();

  COLORREF text, background;
  if (selected) {
    text = GetSysColor(COLOR_HIGHLIGHTTEXT);
    background = GetSysColor(COLOR_HIGHLIGHT);
  } else {
    text = GetSysColor(COLOR_WINDOWTEXT);
    if (m_alternateColours)
      background = (item.itemID % 2) ? RGB(128, 255, 128) : RGB(255, 255, 128);
    else
      background = GetSysColor(COLOR_WINDOW);
  }
  const COLORREF previousText = dc.SetTextColor(text);
  dc.FillSolidRect(rect, background);

  if ((selected || focused) && hasFocus) {
    const COLORREF highlight = GetSysColor(COLOR_HIGHLIGHT);
    // Gives each highlight component its opposite extreme, so the frame contrasts: (0, 120, 215)
    // becomes (255, 255, 0).
    auto channel = [](int v) { return (v & 0x80) ? 0 : 255; };
    dc.SetTextColor(RGB(0, 0, 0));
    const COLORREF previousBk =
        dc.SetBkColor(RGB(channel(GetRValue(highlight)), channel(GetGValue(highlight)), channel(GetBValue(highlight))));
    dc.FrameHalftoneRect(rect);
    dc.SetBkColor(previousBk);
    dc.SetTextColor(text);
  }

  int x = rect.left;
  // The count comes from m_columnCount, not from the control; at 0 no cell is drawn.
  for (int i = 0; i < m_columnCount; ++i) {
    const int format = GetColumnFormat(i);
    const int width = GetColumnWidth(i);
    const RECT cell{x, rect.top, x + width, rect.bottom};
    if (row && row->GetCellFrame(i)) {
      RECT box = cell;
      box.Deflate(2);
      box.right = cell.left + box.Height();
      dc.DrawFrameControl(box, DFC_BUTTON, DFCS_BUTTONCHECK | unsigned(row->GetCellState(i)));
    }
    DrawCellText(dc, row ? row->GetCellText(i) : QString(), cell, width, format);
    x += width;
  }
  dc.SetTextColor(previousText);
}

QString CKLListBase::FitCellText(const CDC& dc, QString text, int cx) {
  static const QString kEllipsis = QStringLiteral("...");
  // Below a width of 8 there is no room to measure, so even short text becomes the dots.
  if (cx - 4 < 4) return kEllipsis;
  bool dropped = false;
  while (!text.isEmpty() && dc.GetTextExtent(text) > cx - 8) {
    text.chop(1);
    dropped = true;
  }
  if (dropped) {
    // One more character makes way for the dots: if five characters fit, four are kept before
    // them.
    if (!text.isEmpty()) text.chop(1);
    text += kEllipsis;
  }
  return text;
}

void CKLListBase::DrawCellText(CDC& dc, QString text, const RECT& rect, int cx, int alignment) {
  const RECT area{rect.left + 2, rect.top, rect.left + cx - 2, rect.bottom};
  const unsigned align = alignment == LVCFMT_CENTER ? DT_CENTER : alignment == LVCFMT_RIGHT ? DT_RIGHT : DT_LEFT;
  dc.DrawText(FitCellText(dc, std::move(text), cx), area, align | DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
}
