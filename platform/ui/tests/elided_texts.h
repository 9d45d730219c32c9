// Texts a window shows cut off: each visible widget's text measured in its
// own font against the room the widget gives it, on a grab of the window as
// the user sees it (the grab lays the window out). Empty when every text
// is whole and the window fits the smallest screen it is meant for.
#pragma once

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QFormLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QStyle>
#include <QTabBar>
#include <QTextDocument>
#include <QWidget>

#include <algorithm>
#include <string>
#include <vector>

namespace kl::ui::testing {

// The smallest screen the windows must fit, and the room a window manager's
// title bar takes besides the caption (icon and three buttons).
inline constexpr int kScreenWidth = 1024;
inline constexpr int kScreenHeight = 768;
inline constexpr int kTitleBarChrome = 110;
inline constexpr int kTitleBarHeight = 32;
// Lists of at most this many rows show all of them.
inline constexpr int kShortListRows = 12;

inline QString WithoutMnemonic(QString text) {
  text.replace("&&", "\x01");
  text.remove('&');
  text.replace("\x01", "&");
  return text;
}

inline int TextWidth(const QWidget& w, const QString& text) {
  int widest = 0;
  for (const QString& line : WithoutMnemonic(text).split('\n'))
    widest = std::max(widest, w.fontMetrics().horizontalAdvance(line));
  return widest;
}

inline std::string Describe(const QWidget& w, const QString& text, int need, int room) {
  return (w.objectName().isEmpty() ? std::string(w.metaObject()->className()) : w.objectName().toStdString()) + " \"" +
         text.toStdString() + "\": needs " + std::to_string(need) + " px, has " + std::to_string(room);
}

// shortLists: a list of at most kShortListRows rows must show them all (not
// for windows whose lists scroll by design, one row per channel). logs: the
// lists whose lines scroll sideways by design (a log of any line's length).
inline std::vector<std::string> ElidedTexts(QWidget& window, bool shortLists = true,
                                            const std::vector<const QWidget*>& logs = {}) {
  std::vector<std::string> cut;
  QApplication::processEvents();  // the layout requests of what changed
  if (window.layout()) window.layout()->activate();
  (void)window.grab();  // lays out and paints the window as shown
  const QString title = window.windowTitle();
  if (!title.isEmpty() && window.isWindow()) {
    const int need = QFontMetrics(QApplication::font()).horizontalAdvance(title) + kTitleBarChrome;
    if (need > window.width()) cut.push_back("caption " + Describe(window, title, need, window.width()));
  }
  if (window.isWindow() && (window.width() > kScreenWidth || window.height() + kTitleBarHeight > kScreenHeight))
    cut.push_back("window " + std::to_string(window.width()) + "x" + std::to_string(window.height()) +
                  " is larger than the screen");
  // A form's label is shown with its field or not at all.
  for (QFormLayout* form : window.findChildren<QFormLayout*>()) {
    for (int row = 0; row < form->rowCount(); ++row) {
      QLayoutItem* label = form->itemAt(row, QFormLayout::LabelRole);
      QLayoutItem* field = form->itemAt(row, QFormLayout::FieldRole);
      if (!label || !field || !label->widget() || !field->widget()) continue;
      if (label->widget()->isVisibleTo(&window) && !field->widget()->isVisibleTo(&window)) {
        const auto* text = qobject_cast<QLabel*>(label->widget());
        cut.push_back("label \"" + (text ? text->text().toStdString() : std::string()) + "\" without its field");
      }
    }
  }
  QList<QWidget*> widgets = window.findChildren<QWidget*>();
  for (QWidget* w : widgets) {
    if (!w->isVisibleTo(&window) || w->width() <= 0) continue;
    QStyle* style = w->style();
    if (auto* label = qobject_cast<QLabel*>(w)) {
      if (label->text().isEmpty() || label->textFormat() == Qt::RichText || !label->pixmap().isNull()) continue;
      const int room = label->contentsRect().width() - 2 * label->margin() - std::max(0, label->indent());
      if (label->wordWrap()) {
        const int need = label->heightForWidth(label->width());
        if (need > label->height())
          cut.push_back("label " + Describe(*label, label->text(), need, label->height()) + " high");
      } else if (TextWidth(*label, label->text()) > room) {
        cut.push_back("label " + Describe(*label, label->text(), TextWidth(*label, label->text()), room));
      }
    } else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
      // A button narrower than the style wants for its text clips it.
      if (button->text().isEmpty()) continue;
      const int need = button->sizeHint().width();
      if (need > button->width()) cut.push_back("button " + Describe(*button, button->text(), need, button->width()));
    } else if (auto* group = qobject_cast<QGroupBox*>(w)) {
      const int need = TextWidth(*group, group->title()) + 16;
      if (!group->title().isEmpty() && need > group->width())
        cut.push_back("group " + Describe(*group, group->title(), need, group->width()));
    } else if (auto* edit = qobject_cast<QLineEdit*>(w)) {
      if (edit->text().isEmpty() || edit->echoMode() != QLineEdit::Normal ||
          qobject_cast<QComboBox*>(edit->parentWidget()))
        continue;
      const QMargins m = edit->textMargins();
      const int room = edit->contentsRect().width() - m.left() - m.right() - 8;
      const int need = edit->fontMetrics().horizontalAdvance(edit->text());
      if (need > room) cut.push_back("field " + Describe(*edit, edit->text(), need, room));
    } else if (auto* combo = qobject_cast<QComboBox*>(w)) {
      const int arrow = style->pixelMetric(QStyle::PM_ScrollBarExtent) + 12;
      const int need = combo->fontMetrics().horizontalAdvance(combo->currentText());
      if (need > combo->width() - arrow)
        cut.push_back("combo " + Describe(*combo, combo->currentText(), need, combo->width() - arrow));
    } else if (auto* tabs = qobject_cast<QTabBar*>(w)) {
      for (int i = 0; i < tabs->count(); ++i) {
        const int need = TextWidth(*tabs, tabs->tabText(i)) + 8;
        if (need > tabs->tabRect(i).width())
          cut.push_back("tab " + Describe(*tabs, tabs->tabText(i), need, tabs->tabRect(i).width()));
      }
    } else if (auto* header = qobject_cast<QHeaderView*>(w)) {
      if (header->orientation() != Qt::Horizontal || !header->model()) continue;
      for (int s = 0; s < header->count(); ++s) {
        if (header->isSectionHidden(s)) continue;
        const QString text = header->model()->headerData(s, Qt::Horizontal, Qt::DisplayRole).toString();
        const int need = header->fontMetrics().horizontalAdvance(text) + 8;
        if (!text.isEmpty() && need > header->sectionSize(s))
          cut.push_back("column " + Describe(*header, text, need, header->sectionSize(s)));
      }
    } else if (auto* view = qobject_cast<QAbstractItemView*>(w)) {
      QAbstractItemModel* model = view->model();
      if (!model) continue;
      const int rows = model->rowCount(view->rootIndex());
      if (shortLists && rows > 0 && rows <= kShortListRows && view->verticalScrollBar()->maximum() > 0)
        cut.push_back(std::string("list ") + view->objectName().toStdString() + " shows only part of its " +
                      std::to_string(rows) + " rows");
      if (std::find(logs.begin(), logs.end(), view) != logs.end()) continue;
      for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < model->columnCount(view->rootIndex()); ++c) {
          const QModelIndex index = model->index(r, c, view->rootIndex());
          const QString text = model->data(index, Qt::DisplayRole).toString();
          const QRect cell = view->visualRect(index);
          if (text.isEmpty() || cell.isEmpty()) continue;
          const int need = view->fontMetrics().horizontalAdvance(text) + 6;
          // Whole in its column, and inside the part of the list shown.
          const int room = std::min(cell.width(), view->viewport()->width() - cell.left());
          if (need > room) cut.push_back("cell " + Describe(*view, text, need, room));
        }
      }
    }
  }
  return cut;
}

}  // namespace kl::ui::testing
