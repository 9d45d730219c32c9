// One QApplication for a test program, offscreen, in the Fusion style; and
// UI services that run a modal dialog through a test's script instead of an
// event loop, with every message box recorded and answered and every
// document printed to a PDF file of the test's choosing.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QPrinter>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ui/printing.h"
#include "ui/ui_services.h"

namespace kl::ui::testing {

class QtEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    static int argc = 1;
    static char name[] = "ui_tests";
    static char* argv[] = {name, nullptr};
    QApplication::setStyle("Fusion");
    app_ = std::make_unique<QApplication>(argc, argv);
  }
  void TearDown() override { app_.reset(); }

 private:
  std::unique_ptr<QApplication> app_;
};

// Processes the GUI thread's events until done() holds or ms have passed.
inline bool WaitUntil(const std::function<bool()>& done, int ms) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > ms) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 20);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Registered once per test program, whichever of its files include this.
inline ::testing::Environment* const kQtEnvironment = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

// Runs each modal dialog by calling the script with the dialog shown; a
// dialog the script leaves open is cancelled.
class ScriptedUi : public UiServices {
 public:
  using Script = std::function<void(QDialog&)>;
  ScriptedUi() {
    previous_ = UiServices::Install(this);
    self() = this;
    previousHook_ = klSetMessageBoxHook(&ScriptedUi::Answer);
  }
  ~ScriptedUi() override {
    UiServices::Install(previous_);
    klSetMessageBoxHook(previousHook_);
    self() = nullptr;
  }
  int RunModal(QDialog& dialog) override {
    dialog.show();
    dialog.activateWindow();
    QApplication::processEvents();
    if (script) script(dialog);
    if (dialog.isVisible()) dialog.done(2);
    return dialog.result();
  }
  // Prints to printFile as PDF; with no file set the print is cancelled.
  bool ChoosePrinter(QWidget*, QPrinter& printer, const PrintDialogOptions&) override {
    printed.push_back(printer.docName().toStdString());
    if (printFile.empty()) return false;
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(QString::fromStdString(printFile));
    return true;
  }

  Script script;
  std::vector<std::string> messages;
  int answer = 1;  // IDOK
  std::string printFile;
  std::vector<std::string> printed;  // the documents' names

 private:
  static ScriptedUi*& self() {
    static ScriptedUi* current = nullptr;
    return current;
  }
  static int Answer(HWND, LPCSTR text, LPCSTR, UINT) {
    self()->messages.push_back(text ? text : "");
    return self()->answer;
  }
  UiServices* previous_ = nullptr;
  KL_MESSAGE_BOX_HOOK previousHook_ = nullptr;
};

}  // namespace kl::ui::testing
