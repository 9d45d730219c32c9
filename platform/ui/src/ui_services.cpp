/*
 * Puts the program's dialogs, file choosers and message boxes behind replaceable services. Callers
 * reach the dialogs and choosers through UiServices::Current, which Install can redirect, while
 * message boxes go through a hook that ShowQtMessageBox answers once it is installed.
 * ModalRunApplication ties this together for a caller that may have no QApplication: it creates
 * one if needed, installs the hook and undoes both at the end.
 */
#include "ui/ui_services.h"

#include <cstdlib>
#include <string>

#include "ui/modal_application.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>

namespace {

UiServices gDesktop;
// Never null: Install puts gDesktop back when it is given null.
UiServices* gCurrent = &gDesktop;
QString gAppName;

int ShowQtMessageBox(HWND, LPCSTR text, LPCSTR caption, UINT type) {
  QMessageBox box(QApplication::activeWindow());
  box.setText(QString::fromLocal8Bit(text ? text : ""));
  box.setWindowTitle(QString::fromLocal8Bit(caption ? caption : ""));
  switch (type & 0xF0u) {
    case MB_ICONHAND:
      box.setIcon(QMessageBox::Critical);
      break;
    case MB_ICONQUESTION:
      box.setIcon(QMessageBox::Question);
      break;
    case MB_ICONEXCLAMATION:
      box.setIcon(QMessageBox::Warning);
      break;
    case MB_ICONASTERISK:
      box.setIcon(QMessageBox::Information);
      break;
    default:
      break;
  }
  struct Choice {
    QMessageBox::StandardButton button;
    int answer;
  };
  std::vector<Choice> choices;
  // The order of the choices matters: the default button is picked by its position, and the last
  // one is the fallback answer.
  switch (type & MB_TYPEMASK) {
    case MB_OKCANCEL:
      choices = {{QMessageBox::Ok, IDOK}, {QMessageBox::Cancel, IDCANCEL}};
      break;
    case MB_ABORTRETRYIGNORE:
      choices = {{QMessageBox::Abort, IDABORT}, {QMessageBox::Retry, IDRETRY}, {QMessageBox::Ignore, IDIGNORE}};
      break;
    case MB_YESNOCANCEL:
      choices = {{QMessageBox::Yes, IDYES}, {QMessageBox::No, IDNO}, {QMessageBox::Cancel, IDCANCEL}};
      break;
    case MB_YESNO:
      choices = {{QMessageBox::Yes, IDYES}, {QMessageBox::No, IDNO}};
      break;
    case MB_RETRYCANCEL:
      choices = {{QMessageBox::Retry, IDRETRY}, {QMessageBox::Cancel, IDCANCEL}};
      break;
    default:
      choices = {{QMessageBox::Ok, IDOK}};
      break;
  }
  QMessageBox::StandardButtons buttons;
  for (const auto& c : choices) buttons |= c.button;
  box.setStandardButtons(buttons);
  // The default button's number sits in bits 8 to 11: MB_DEFBUTTON2 is 0x100, which gives 1, so a
  // yes/no box starts on No. A number past the last choice is ignored.
  const size_t byDefault = (type & MB_DEFMASK) >> 8;
  if (byDefault < choices.size()) box.setDefaultButton(choices[byDefault].button);
  const auto chosen = QMessageBox::StandardButton(box.exec());
  for (const auto& c : choices)
    if (c.button == chosen) return c.answer;
  // A result that matches no choice gets the last answer, such as IDNO for yes/no.
  return choices.back().answer;
}

}  // namespace

int UiServices::RunModal(QDialog& dialog) { return dialog.exec(); }

QString UiServices::GetOpenFileName(QWidget* parent, const QString& title, const QString& directory,
                                    const QString& filter) {
  // An empty string comes back when the user cancels.
  return QFileDialog::getOpenFileName(parent, title, directory, filter, nullptr, QFileDialog::DontUseNativeDialog);
}

QString UiServices::GetSaveFileName(QWidget* parent, const QString& title, const QString& directory,
                                    const QString& filter) {
  return QFileDialog::getSaveFileName(parent, title, directory, filter, nullptr, QFileDialog::DontUseNativeDialog);
}

QString UiServices::GetExistingDirectory(QWidget* parent, const QString& title, const QString& directory) {
  return QFileDialog::getExistingDirectory(parent, title, directory,
                                           QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog);
}

UiServices& UiServices::Current() { return *gCurrent; }

// Keeps only the pointer, so the services must live as long as they are installed. Passing the
// returned pointer to a later call restores the earlier ones.
UiServices* UiServices::Install(UiServices* services) {
  UiServices* previous = gCurrent;
  gCurrent = services ? services : &gDesktop;
  return previous;
}

void SetAppName(const QString& name) { gAppName = name; }

QString AppName() { return gAppName.isEmpty() ? QCoreApplication::applicationName() : gAppName; }

int AfxMessageBox(const QString& text, unsigned type) {
  // The converted byte arrays live until the whole call returns, so the pointers stay valid while
  // the box is open.
  return MessageBoxA(nullptr, text.toLocal8Bit().constData(), AppName().toLocal8Bit().constData(), type);
}

KL_MESSAGE_BOX_HOOK InstallQtMessageBoxes() {
  // Without a display a box could never be answered: the default form stays.
  if (!HasDisplay()) {
    // Setting a hook is how the current one is read: it is taken out and put straight back, so the
    // caller can restore the result in either case.
    KL_MESSAGE_BOX_HOOK current = klSetMessageBoxHook(nullptr);
    klSetMessageBoxHook(current);
    return current;
  }
  return klSetMessageBoxHook(ShowQtMessageBox);
}

bool HasDisplay() {
  for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* value = std::getenv(name);
    // A variable that is set but empty counts as missing.
    if (value && *value) return true;
  }
  return false;
}

ModalRunApplication::ModalRunApplication(const char* name) : name_(name ? name : "") {
  // Someone else's application is used as it is; app_ stays empty, so the destructor leaves it and
  // the hook alone.
  if (QApplication::instance()) {
    canShow_ = true;
    return;
  }
  if (!HasDisplay()) {
    const std::string text = "There is no display to show " + name_ + " on: set DISPLAY.";
    MessageBoxA(nullptr, text.c_str(), name_.c_str(), MB_OK | MB_ICONSTOP);
    return;
  }
  // QApplication keeps referring to argc and argv for its whole life, so they are members, and
  // argv_[0] points into name_.
  argv_[0] = name_.data();
  app_ = std::make_unique<QApplication>(argc_, argv_);
  previousHook_ = InstallQtMessageBoxes();
  canShow_ = true;
}

ModalRunApplication::~ModalRunApplication() {
  if (!app_) return;
  // The hook goes first, since a Qt message box cannot be shown without the application.
  klSetMessageBoxHook(previousHook_);
  app_.reset();
}
