// What a user cannot see of a window on the screen it opens on: the window
// reaching beyond the screen, a caption the title bar cuts, a toolbar whose
// commands overflow, the texts of labels, buttons, edits, group boxes, combo
// boxes, tabs and list headings that are wider than the room they are given
// (measured with their fonts), and a number's edit far wider than its
// values or away from its spin's arrows.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QFontMetrics>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>
#include <QStyle>
#include <QTabBar>
#include <QToolBar>
#include <QToolButton>
#include <QWidget>

#include <string>
#include <vector>

#include "ui/spin_button.h"

namespace profiler_testing {

// The title bar's room beside the caption: the window's icon and its buttons.
inline constexpr int kTitleBarReserve = 120;

inline std::string Describe(const QWidget& w, const QString& text, int needs, int has) {
  return (w.objectName().isEmpty() ? std::string(w.metaObject()->className()) : w.objectName().toStdString()) + " \"" +
         text.toStdString() + "\" needs " + std::to_string(needs) + " px, has " + std::to_string(has);
}

inline std::vector<std::string> FitProblems(QWidget& window) {
  std::vector<std::string> problems;
  QApplication::processEvents();
  const QRect screen = window.screen()->availableGeometry();
  const QRect frame = window.frameGeometry();
  if (!screen.contains(frame))
    problems.push_back("window " + std::to_string(frame.width()) + "x" + std::to_string(frame.height()) + " at " +
                       std::to_string(frame.x()) + "," + std::to_string(frame.y()) + " is not inside the screen " +
                       std::to_string(screen.width()) + "x" + std::to_string(screen.height()));
  const int caption = QFontMetrics(QApplication::font()).horizontalAdvance(window.windowTitle()) + kTitleBarReserve;
  if (caption > frame.width())
    problems.push_back("caption " + Describe(window, window.windowTitle(), caption, frame.width()));
  for (QWidget* w : window.findChildren<QWidget*>()) {
    if (!w->isVisibleTo(&window) || w->window() != &window) continue;
    const QFontMetrics metrics(w->font());
    if (auto* label = qobject_cast<QLabel*>(w)) {
      if (!label->wordWrap() && !label->text().isEmpty() && label->sizeHint().width() > label->width())
        problems.push_back(Describe(*label, label->text(), label->sizeHint().width(), label->width()));
    } else if (auto* toolbar = qobject_cast<QToolBar*>(w)) {
      // Every command on the bar, none behind its extension button.
      const auto* more = toolbar->findChild<QToolButton*>("qt_toolbar_ext_button");
      if (more && more->isVisible())
        problems.push_back("toolbar " + toolbar->objectName().toStdString() + " overflows");
    } else if (qobject_cast<QToolButton*>(w)) {
      continue;  // a toolbar's icons
    } else if (auto* spin = dynamic_cast<CSpinButtonCtrl*>(w)) {
      // A number's edit as wide as its longest value, its arrows beside it.
      const QLineEdit* edit = spin->GetBuddy();
      if (!edit) continue;
      const int room = QFontMetrics(edit->font()).horizontalAdvance("000000") + 32;
      const QRect e(edit->mapTo(&window, QPoint(0, 0)), edit->size());
      const QRect a(spin->mapTo(&window, QPoint(0, 0)), spin->size());
      if (e.width() > room) problems.push_back(Describe(*edit, edit->text(), room, e.width()) + " (a number's edit)");
      if (a.left() - e.right() > 8)
        problems.push_back("spin " + spin->objectName().toStdString() + " sits " +
                           std::to_string(a.left() - e.right()) + " px from its edit");
    } else if (auto* edit = qobject_cast<QLineEdit*>(w)) {
      // Its text whole, or a path's first 48 characters at least.
      const int needs = std::min(metrics.horizontalAdvance(edit->text()), 48 * metrics.averageCharWidth()) + 12;
      if (!edit->text().isEmpty() && needs > edit->width())
        problems.push_back(Describe(*edit, edit->text(), needs, edit->width()));
    } else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
      if (!button->text().isEmpty() && button->sizeHint().width() > button->width())
        problems.push_back(Describe(*button, button->text(), button->sizeHint().width(), button->width()));
    } else if (auto* box = qobject_cast<QGroupBox*>(w)) {
      const int needs = metrics.horizontalAdvance(box->title()) + 16;
      if (!box->title().isEmpty() && needs > box->width())
        problems.push_back(Describe(*box, box->title(), needs, box->width()));
    } else if (auto* combo = qobject_cast<QComboBox*>(w)) {
      for (int i = 0; i < combo->count(); ++i) {
        const int needs = metrics.horizontalAdvance(combo->itemText(i)) + 32;  // the arrow and the frame
        if (needs > combo->width()) problems.push_back(Describe(*combo, combo->itemText(i), needs, combo->width()));
      }
    } else if (auto* tabs = qobject_cast<QTabBar*>(w)) {
      for (int i = 0; i < tabs->count(); ++i) {
        const int needs = metrics.horizontalAdvance(tabs->tabText(i)) + 8;
        if (needs > tabs->tabRect(i).width())
          problems.push_back(Describe(*tabs, tabs->tabText(i), needs, tabs->tabRect(i).width()));
      }
    } else if (auto* header = qobject_cast<QHeaderView*>(w)) {
      const int margin = 2 * header->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, header);
      for (int i = 0; i < header->count(); ++i) {
        if (header->isSectionHidden(i)) continue;
        const QString text = header->model()->headerData(i, header->orientation()).toString();
        const int needs = metrics.horizontalAdvance(text) + margin;
        if (needs > header->sectionSize(i)) problems.push_back(Describe(*header, text, needs, header->sectionSize(i)));
      }
    }
  }
  return problems;
}

}  // namespace profiler_testing
