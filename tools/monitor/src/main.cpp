// CHANSCOPE: every channel of every board with its state and events.
#include <QApplication>

#include "chanscope_app.h"
#include "ui/ui_services.h"

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  InstallQtMessageBoxes();
  CChanscopeApp chanscope;
  if (!chanscope.InitInstance()) return 1;
  const int result = QApplication::exec();
  chanscope.ExitInstance();
  return result;
}
