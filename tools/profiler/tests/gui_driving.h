// What a user does with the profiler's windows, for the tests that go
// through them: typing, clicking, choosing from popups, paging a wizard,
// and screenshots of what was shown.
#pragma once

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QStackedWidget>
#include <QTest>
#include <QTimer>
#include <QTreeView>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "kl/root.h"

namespace profiler_testing {

inline QWidget* Find(QWidget& window, unsigned id) {
  QWidget* w = window.findChild<QWidget*>(QString::number(id));
  EXPECT_NE(w, nullptr) << "control " << id;
  return w;
}

inline void Type(QWidget& window, unsigned id, const QString& text) {
  auto* edit = qobject_cast<QLineEdit*>(Find(window, id));
  ASSERT_NE(edit, nullptr) << id;
  edit->setFocus();
  edit->selectAll();
  QTest::keyClicks(edit, text);
  if (edit->text() != text) edit->setText(text);  // a validator-free edit takes what is typed
}

inline void Click(QWidget& window, unsigned id) {
  auto* button = qobject_cast<QAbstractButton*>(Find(window, id));
  ASSERT_NE(button, nullptr) << id;
  ASSERT_TRUE(button->isEnabled()) << id;
  button->click();
}

// A check box or radio button brought to the state wanted by clicking it.
inline void SetChecked(QWidget& window, unsigned id, bool on) {
  auto* button = qobject_cast<QAbstractButton*>(Find(window, id));
  ASSERT_NE(button, nullptr) << id;
  if (button->isChecked() != on) button->click();
}

// The page a sheet shows: the controls of its pages share identifiers, so
// a page's controls are looked for in it alone.
inline QWidget& PageOf(QDialog& sheet) {
  auto* stack = sheet.findChild<QStackedWidget*>();
  EXPECT_TRUE(stack && stack->currentWidget());
  return stack && stack->currentWidget() ? *stack->currentWidget() : static_cast<QWidget&>(sheet);
}

// The template of the page a sheet shows.
inline std::string CurrentPage(QDialog& sheet) {
  auto* stack = sheet.findChild<QStackedWidget*>();
  return stack && stack->currentWidget() ? stack->currentWidget()->objectName().toStdString() : "";
}

// The folder the screenshots go to: the test's output folder when the build
// names one, else the root.
inline std::string ShotFolder() {
  const char* out = std::getenv("KL_TEST_OUTPUT");
  std::string dir = out && *out ? std::string(out) : kl::root::dir() + "/screenshots";
  std::filesystem::create_directories(dir);
  return dir;
}

// A screenshot of the window, saved under its name; the path.
inline std::string Shot(QWidget& window, const std::string& name) {
  QApplication::processEvents();
  std::string path = ShotFolder() + "/" + name + ".png";
  EXPECT_TRUE(window.grab().save(QString::fromStdString(path))) << path;
  return path;
}

// Chooses the item of this identifier in the popup menu the next action
// opens.
inline void ChooseInNextPopup(unsigned id) {
  QTimer::singleShot(50, [id] {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    if (!menu) return;
    for (QAction* a : menu->actions())
      if (a->objectName() == QString::number(id) && a->isEnabled()) {
        a->trigger();
        menu->close();
        return;
      }
    menu->close();
  });
}

// The right mouse button at a point of the widget.
inline void RightClick(QWidget* widget, const QPoint& at) {
  QContextMenuEvent event(QContextMenuEvent::Mouse, at, widget->mapToGlobal(at));
  QApplication::sendEvent(widget, &event);
}

// A double click at a point of the widget: the first click, then the
// second press as the double click it is.
inline void DoubleClick(QWidget* widget, const QPoint& at) {
  QTest::mouseClick(widget, Qt::LeftButton, {}, at);
  const QPointF local(at), global(widget->mapToGlobal(at));
  QMouseEvent press(QEvent::MouseButtonDblClick, local, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(widget, &press);
  QMouseEvent release(QEvent::MouseButtonRelease, local, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(widget, &release);
}

// A click on a row of a report list.
inline void ClickRow(QTreeView* view, int row) {
  const QRect cell = view->visualRect(view->model()->index(row, 0));
  QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, cell.center());
}

}  // namespace profiler_testing
