// An applet opened as klcontrol and cpllaunch open it, in a program with no
// application object of its own: the applet makes one for its run and shows
// its messages on the screen, where the user reads and answers them. What
// the tests of both applets type and check.
#pragma once

#include <gtest/gtest.h>

#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTest>

#include <vector>

#include "scripted_ui.h"
#include "shown_message_boxes.h"
#include "ui/property_sheet.h"

namespace applet_testing {

using kl::ui::testing::MessageBoxesShownBy;
using kl::ui::testing::ScriptedUi;
using kl::ui::testing::ShownMessageBox;

// Types an out-of-range value into a field of the sheet's page and applies
// it: the refusal's message box, as the user sees it.
inline std::vector<ShownMessageBox> ApplyOutOfRange(QDialog& sheet, int tab, const char* field, const char* value) {
  sheet.findChild<QTabBar*>()->setCurrentIndex(tab);
  QApplication::processEvents();
  QLineEdit* edit = nullptr;
  for (QLineEdit* e : sheet.findChildren<QLineEdit*>(field))
    if (e->isVisible()) edit = e;
  EXPECT_NE(edit, nullptr) << field;
  if (!edit) return {};
  edit->selectAll();
  QTest::keyClicks(edit, value);  // typed, as the user does
  return MessageBoxesShownBy([&] { sheet.findChild<QPushButton*>(QString::number(ID_APPLY_NOW))->click(); });
}

inline void ExpectShown(const std::vector<ShownMessageBox>& boxes, const QString& text) {
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, text);
  EXPECT_FALSE(boxes[0].image.isNull());
  EXPECT_GT(boxes[0].image.width(), 0);
}

}  // namespace applet_testing
