// UI services that run a modal dialog through a test's script instead of an
// event loop, with every message box recorded and answered (unless the
// program under test shows its message boxes itself) and every document
// printed to a PDF file of the test's choosing.
#pragma once

#include <QApplication>
#include <QDialog>
#include <QPrinter>

#include <functional>
#include <string>
#include <vector>

#include "ui/printing.h"
#include "ui/ui_services.h"

namespace kl::ui::testing {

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

  // Gives chosenDirectory and records the title asked with.
  QString GetExistingDirectory(QWidget*, const QString& title, const QString&) override {
    directoryTitles.push_back(title.toStdString());
    return QString::fromStdString(chosenDirectory);
  }

  Script script;
  std::vector<std::string> messages;
  std::string chosenDirectory;
  std::vector<std::string> directoryTitles;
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
