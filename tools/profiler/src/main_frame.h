// The profiler's main window: its menus and toolbar over the command table,
// each item enabled as its command is, and the run messages taken in turn.
#pragma once

#include <QCloseEvent>
#include <QMainWindow>

#include <functional>

class CommandTarget;
class QAction;

class CMainFrame : public QMainWindow {
 public:
  explicit CMainFrame(CommandTarget& commands);
  // Brings every menu and toolbar item in step with its command's gate.
  void UpdateActions();
  // The action of a command id in the menus or the toolbar, or null.
  QAction* Action(unsigned id, bool toolbar = false) const;
  // Runs before the window goes.
  std::function<void()> onClose;

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  QAction* AddAction(QWidget* owner, const QString& text, unsigned id);
  CommandTarget& commands_;
};
