// The call-progress tone profiler.
#include <QApplication>

#include "profiler_app.h"
#include "ui/ui_services.h"

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  InstallQtMessageBoxes();
  CProfilerApp profiler;
  // A failed start returns 1 without entering the event loop or calling ExitInstance, which runs
  // once the loop has ended.
  if (!profiler.InitInstance()) return 1;
  const int result = QApplication::exec();
  profiler.ExitInstance();
  return result;
}
