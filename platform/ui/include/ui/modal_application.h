// The application object of a modal run in a program that has none of its
// own (a console program loading an applet: the Control Panel, a launcher).
#pragma once

#include <QApplication>

#include <memory>
#include <string>

#include "win32/msgbox.h"

// Whether the process has a display to show windows on: a platform chosen
// for Qt (QT_QPA_PLATFORM) or a desktop session (DISPLAY, WAYLAND_DISPLAY).
bool HasDisplay();

// Made for the run when the host has no application object: its message
// boxes are shown as Qt message boxes while it lasts, the previous hook back
// afterwards. A host with an application object keeps its own message boxes.
// Without a display nothing can be shown: no application object is made,
// the messages keep the default form (standard error), and the run says so.
class ModalRunApplication {
 public:
  explicit ModalRunApplication(const char* name);
  ~ModalRunApplication();
  ModalRunApplication(const ModalRunApplication&) = delete;
  ModalRunApplication& operator=(const ModalRunApplication&) = delete;

  // Whether the run's windows can be shown.
  bool CanShow() const { return canShow_; }

 private:
  std::string name_;
  int argc_ = 1;
  char* argv_[2] = {nullptr, nullptr};
  std::unique_ptr<QApplication> app_;
  KL_MESSAGE_BOX_HOOK previousHook_ = nullptr;
  bool canShow_ = false;
};
