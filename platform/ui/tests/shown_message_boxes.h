// The message boxes a GUI action puts on the screen (Qt message boxes, not a
// test's hook): found while the action runs, each grabbed as it is shown and
// answered with its default button.
#pragma once

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <functional>
#include <vector>

namespace kl::ui::testing {

struct ShownMessageBox {
  QString title;
  QString text;
  QImage image;  // the box as it was drawn
};

inline std::vector<ShownMessageBox> MessageBoxesShownBy(const std::function<void()>& act) {
  std::vector<ShownMessageBox> shown;
  QTimer poll;
  poll.setInterval(20);
  QObject::connect(&poll, &QTimer::timeout, [&] {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      auto* box = qobject_cast<QMessageBox*>(w);
      if (!box || !box->isVisible()) continue;
      shown.push_back({box->windowTitle(), box->text(), box->grab().toImage()});
      if (QAbstractButton* answer = box->defaultButton() ? box->defaultButton() : box->buttons().value(0)) {
        answer->click();
      } else {
        box->done(0);
      }
    }
  });
  poll.start();
  act();
  poll.stop();
  return shown;
}

}  // namespace kl::ui::testing
