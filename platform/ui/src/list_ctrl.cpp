#include "ui/list_ctrl.h"

#include <QAbstractTableModel>
#include <QApplication>
#include <QFocusEvent>
#include <QFontMetrics>
#include <QHeaderView>
#include <QMouseEvent>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QTreeView>

#include <algorithm>
#include <vector>

namespace {
constexpr int kTextBuffer = 260;
}

// Columns and items of the control as a table model; texts come from the
// control's text requests.
class CListCtrl::Model : public QAbstractTableModel {
 public:
  struct Column {
    QString heading;
    int format = LVCFMT_LEFT;
    int width = 100;
  };

  explicit Model(CListCtrl& owner) : owner_(owner) {}

  int rowCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : int(owner_.items_.size()); }
  int columnCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : int(columns.size()); }
  QVariant data(const QModelIndex& index, int role) const override {
    if (role != Qt::DisplayRole || !index.isValid()) return {};
    return owner_.GetItemText(index.row(), index.column());
  }
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
    if (orientation != Qt::Horizontal || section < 0 || section >= int(columns.size())) return {};
    if (role == Qt::DisplayRole) return columns[size_t(section)].heading;
    if (role == Qt::TextAlignmentRole) return int(Alignment(columns[size_t(section)].format) | Qt::AlignVCenter);
    return {};
  }
  static Qt::Alignment Alignment(int format) {
    return format == LVCFMT_RIGHT ? Qt::AlignRight : format == LVCFMT_CENTER ? Qt::AlignHCenter : Qt::AlignLeft;
  }

  void InsertItem(int at, const Item& item) {
    beginInsertRows({}, at, at);
    owner_.items_.insert(owner_.items_.begin() + at, item);
    endInsertRows();
  }
  void RemoveItem(int at) {
    beginRemoveRows({}, at, at);
    owner_.items_.erase(owner_.items_.begin() + at);
    endRemoveRows();
  }
  void InsertColumn(int at, const Column& column) {
    beginInsertColumns({}, at, at);
    columns.insert(columns.begin() + at, column);
    endInsertColumns();
  }
  void ColumnChanged(int column) { Q_EMIT headerDataChanged(Qt::Horizontal, column, column); }
  template <typename F>
  void Reorder(F reorder) {
    Q_EMIT layoutAboutToBeChanged();
    reorder();
    Q_EMIT layoutChanged();
  }

  std::vector<Column> columns;

 private:
  CListCtrl& owner_;
};

namespace {

// Every row of the fixed owner-drawn list has the height measured once.
class FixedHeightDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    if (height > 0) size.setHeight(height);
    return size;
  }
  int height = 0;
};

}  // namespace

// The control's window: a report view whose rows the owner draws and whose
// input reaches the owner's handlers.
class CListCtrl::View : public QTreeView {
 public:
  View(CListCtrl& owner, QWidget* parent) : QTreeView(parent), owner_(owner) {
    setRootIsDecorated(false);
    setItemsExpandable(false);
    setUniformRowHeights(true);
    setAllColumnsShowFocus(true);
    setSortingEnabled(false);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    header()->setSectionsClickable(true);
    header()->setStretchLastSection(false);
    setItemDelegate(&delegate_);
    connect(header(), &QHeaderView::sectionClicked, [this](int column) { owner_.OnColumnClick(column); });
  }
  ~View() override {
    if (!owner_.destroying_) owner_.WindowGone();
  }
  FixedHeightDelegate delegate_;

 protected:
  void drawRow(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    if (!(owner_.style_ & LVS_OWNERDRAWFIXED)) {
      QTreeView::drawRow(painter, option, index);
      return;
    }
    const int row = index.row();
    CDC dc(*painter, font());
    DRAWITEMSTRUCT item;
    item.itemID = row;
    item.dc = &dc;
    item.itemData = owner_.GetItemData(row);
    item.rcItem = RECT{-header()->offset(), option.rect.top(), header()->length() - header()->offset(),
                       option.rect.top() + option.rect.height()};
    if (selectionModel() && selectionModel()->isRowSelected(row, {})) item.itemState |= ODS_SELECTED;
    if (currentIndex().isValid() && currentIndex().row() == row) item.itemState |= ODS_FOCUS;
    owner_.DrawItem(item);
  }
  void mousePressEvent(QMouseEvent* event) override {
    QTreeView::mousePressEvent(event);
    if (event->button() == Qt::RightButton) owner_.OnRightClick();
  }
  void mouseReleaseEvent(QMouseEvent* event) override {
    QTreeView::mouseReleaseEvent(event);
    if (event->button() == Qt::LeftButton) owner_.OnItemClick();
  }
  void focusInEvent(QFocusEvent* event) override {
    QTreeView::focusInEvent(event);
    owner_.OnSetFocus();
  }
  void focusOutEvent(QFocusEvent* event) override {
    QTreeView::focusOutEvent(event);
    owner_.OnNotifyKillFocus();
    owner_.OnKillFocus();
  }

 private:
  CListCtrl& owner_;
};

CListCtrl::CListCtrl() : model_(std::make_unique<Model>(*this)) {}

CListCtrl::~CListCtrl() {
  destroying_ = true;
  delete view_;
  view_ = nullptr;
}

bool CListCtrl::PreCreateWindow(CREATESTRUCT&) { return true; }

bool CListCtrl::Create(uint32_t style, const RECT& rect, QWidget* parent, unsigned id) {
  if (view_) return false;
  CREATESTRUCT cs{style, rect.ToQRect()};
  if (!PreCreateWindow(cs)) return false;
  style_ = cs.style;
  view_ = new View(*this, parent);
  view_->setObjectName(QString::number(id));
  view_->setModel(model_.get());
  view_->setSelectionMode((style_ & LVS_SINGLESEL) ? QAbstractItemView::SingleSelection
                                                   : QAbstractItemView::ExtendedSelection);
  for (size_t c = 0; c < model_->columns.size(); ++c) view_->header()->resizeSection(int(c), model_->columns[c].width);
  if (style_ & LVS_OWNERDRAWFIXED) {
    MEASUREITEMSTRUCT measure;
    measure.itemHeight = QFontMetrics(view_->font()).height();
    OnMeasureItem(measure);
    view_->delegate_.height = measure.itemHeight;
  }
  view_->setGeometry(cs.rect);
  if (style_ & WS_VISIBLE) view_->show();
  return true;
}

void CListCtrl::DestroyWindow() {
  if (!view_) return;
  OnDestroy();
  destroying_ = true;
  delete view_;
  view_ = nullptr;
  destroying_ = false;
}

void CListCtrl::WindowGone() {
  OnDestroy();
  view_ = nullptr;
}

QWidget* CListCtrl::GetSafeHwnd() const { return view_; }

int CListCtrl::InsertColumn(int column, const QString& heading, int format, int width) {
  column = std::clamp(column, 0, int(model_->columns.size()));
  Model::Column c{heading, format, width >= 0 ? width : 100};
  model_->InsertColumn(column, c);
  if (view_) view_->header()->resizeSection(column, c.width);
  return column;
}

bool CListCtrl::SetColumn(int column, const QString& heading, int format) {
  if (column < 0 || column >= int(model_->columns.size())) return false;
  model_->columns[size_t(column)].heading = heading;
  model_->columns[size_t(column)].format = format;
  model_->ColumnChanged(column);
  return true;
}

int CListCtrl::GetColumnFormat(int column) const {
  return column >= 0 && column < int(model_->columns.size()) ? model_->columns[size_t(column)].format : LVCFMT_LEFT;
}

int CListCtrl::GetColumnWidth(int column) const {
  if (column < 0 || column >= int(model_->columns.size())) return 0;
  return view_ ? view_->header()->sectionSize(column) : model_->columns[size_t(column)].width;
}

bool CListCtrl::SetColumnWidth(int column, int width) {
  if (column < 0 || column >= int(model_->columns.size())) return false;
  model_->columns[size_t(column)].width = width;
  if (view_) view_->header()->resizeSection(column, width);
  return true;
}

QString CListCtrl::GetColumnText(int column) const {
  return column >= 0 && column < int(model_->columns.size()) ? model_->columns[size_t(column)].heading : QString();
}

int CListCtrl::InsertCallbackItem(int index, int image, intptr_t data) {
  if (!view_) return -1;
  index = std::clamp(index, 0, int(items_.size()));
  model_->InsertItem(index, Item{data, image});
  return index;
}

bool CListCtrl::DeleteItem(int index) {
  if (index < 0 || index >= int(items_.size())) return false;
  model_->RemoveItem(index);
  return true;
}

int CListCtrl::GetItemCount() const { return int(items_.size()); }

intptr_t CListCtrl::GetItemData(int index) const {
  return index >= 0 && index < int(items_.size()) ? items_[size_t(index)].data : 0;
}

unsigned CListCtrl::GetItemState(int index, unsigned mask) const {
  if (!view_ || index < 0 || index >= int(items_.size())) return 0;
  unsigned state = 0;
  if (view_->selectionModel()->isRowSelected(index, {})) state |= LVIS_SELECTED;
  if (view_->currentIndex().isValid() && view_->currentIndex().row() == index) state |= LVIS_FOCUSED;
  return state & mask;
}

bool CListCtrl::SetItemState(int index, unsigned state, unsigned mask) {
  if (!view_ || index < 0 || index >= int(items_.size())) return false;
  const QModelIndex at = model_->index(index, 0);
  auto* selection = view_->selectionModel();
  if (mask & LVIS_SELECTED) {
    // A single-selection list holds one selected item at most.
    const auto select = (style_ & LVS_SINGLESEL) ? QItemSelectionModel::ClearAndSelect : QItemSelectionModel::Select;
    selection->select(at,
                      ((state & LVIS_SELECTED) ? select : QItemSelectionModel::Deselect) | QItemSelectionModel::Rows);
  }
  if ((mask & LVIS_FOCUSED) && (state & LVIS_FOCUSED)) selection->setCurrentIndex(at, QItemSelectionModel::NoUpdate);
  return true;
}

int CListCtrl::GetNextItem(int start, unsigned flags) const {
  for (int i = start + 1; i < int(items_.size()); ++i) {
    if (!(flags & LVNI_SELECTED) || GetItemState(i, LVIS_SELECTED)) return i;
  }
  return -1;
}

bool CListCtrl::EnsureVisible(int index, bool) {
  if (!view_ || index < 0 || index >= int(items_.size())) return false;
  view_->scrollTo(model_->index(index, 0));
  return true;
}

bool CListCtrl::GetItemRect(int index, RECT* rect, int) const {
  if (!view_ || !rect || index < 0 || index >= int(items_.size())) return false;
  const QRect r = view_->visualRect(model_->index(index, 0));
  const int left = -view_->header()->offset();
  *rect = RECT{left, r.top(), left + view_->header()->length(), r.top() + r.height()};
  return true;
}

bool CListCtrl::SortItems(PFNLVCOMPARE compare, intptr_t data) {
  if (!view_ || !compare) return false;
  model_->Reorder([&] {
    std::stable_sort(items_.begin(), items_.end(),
                     [&](const Item& a, const Item& b) { return compare(a.data, b.data, data) < 0; });
  });
  return true;
}

QString CListCtrl::GetItemText(int index, int subItem) {
  if (index < 0 || index >= int(items_.size())) return {};
  char buffer[kTextBuffer] = {};
  LV_DISPINFO info{index, subItem, items_[size_t(index)].data, buffer, kTextBuffer};
  OnGetDispInfo(info);
  buffer[kTextBuffer - 1] = 0;
  return QString::fromLocal8Bit(buffer);
}

void CListCtrl::Invalidate(bool) {
  if (view_) view_->viewport()->update();
}

QFont CListCtrl::GetFont() const { return view_ ? view_->font() : QApplication::font(); }

bool CListCtrl::HasFocus() const { return view_ && view_->hasFocus(); }

void CListCtrl::DrawItem(DRAWITEMSTRUCT&) {}

void CListCtrl::OnMeasureItem(MEASUREITEMSTRUCT&) {}
