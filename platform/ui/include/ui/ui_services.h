// What dialogs ask of the desktop, behind one replaceable service: running a
// dialog modally, choosing files and choosing where a document prints.
// Message boxes go through MessageBoxA's hook (win32/msgbox.h);
// InstallQtMessageBoxes shows them as Qt boxes.
#pragma once

#include <QDialog>
#include <QString>

#include "win32/msgbox.h"

class QPrinter;
struct PrintDialogOptions;

class UiServices {
 public:
  virtual ~UiServices() = default;
  // Runs the dialog modally and gives its result.
  virtual int RunModal(QDialog& dialog);
  // The chosen file, empty when the user cancels.
  virtual QString GetOpenFileName(QWidget* parent, const QString& title, const QString& directory,
                                  const QString& filter);
  virtual QString GetSaveFileName(QWidget* parent, const QString& title, const QString& directory,
                                  const QString& filter);
  // The chosen folder, empty when the user cancels.
  virtual QString GetExistingDirectory(QWidget* parent, const QString& title, const QString& directory);
  // Sets the printer up for a document (its name already set): the print
  // dialog with these options, or, when no printer is configured, a PDF file
  // the user names. False when the user cancels.
  virtual bool ChoosePrinter(QWidget* parent, QPrinter& printer, const PrintDialogOptions& options);

  static UiServices& Current();
  // Installs services (null: the desktop's own); returns the previous ones.
  static UiServices* Install(UiServices* services);
};

// The application's name, the caption of its message boxes.
void SetAppName(const QString& name);
QString AppName();
// A message box of the application: the answer (IDOK, IDYES, ...).
int AfxMessageBox(const QString& text, unsigned type = MB_OK);
// Message boxes shown as Qt message boxes from now on; without a display
// (HasDisplay, ui/modal_application.h) they keep their default form, which a
// program can always answer. Returns the previous hook.
KL_MESSAGE_BOX_HOOK InstallQtMessageBoxes();
