// The monitor's menu of resource 128 and its character accelerators.
#pragma once

#include <QMainWindow>
#include <QObject>

class CommandTarget;

// Builds the menu bar; an item's action is named by its command id and is
// enabled when its command is, as each menu opens.
void BuildMainMenu(QMainWindow& frame, CommandTarget& commands);

// The command a typed key stands for while the main window is active and no
// dialog is open (a letter as typed; the W key unshifted for Wink); 0 for none.
unsigned AcceleratorCommand(const QString& text, int key, Qt::KeyboardModifiers modifiers);

// Routes typed accelerators to their commands ahead of the focused control.
class AcceleratorFilter : public QObject {
 public:
  AcceleratorFilter(QMainWindow& frame, CommandTarget& commands);
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QMainWindow& frame_;
  CommandTarget& commands_;
};
