// The library's application object: the Windows family it runs on and its
// text log.
#pragma once

#include <climits>

namespace zranalyzer {

// The library's own family codes.
enum OsCode : int { kOsOther = 0, kOsWindowsNT = 100, kOsWindows95 = 101, kOsWindows98 = 102 };

class CZRAnalyzerApp {
 public:
  // Start-up: the Windows family, then the log file. False (after a message
  // box) when the log cannot be created, so the library does not load.
  bool InitInstance();
  void ExitInstance();

  void getOSVersion();
  bool createLogFile();
  void closeLogFile();
  // One log entry: a new line, the title, three blanks, the formatted text.
  void writeLog(const char* title, const char* format, ...) __attribute__((format(printf, 3, 4)));

  int osCode = kOsWindowsNT;

 private:
  // Plain storage only: the object outlives every call of the library's
  // unload, whichever order the process ends in.
  int logHandle_ = -1;
  char logName_[50] = "ZRAnalyzerlog.txt";
  char logPath_[PATH_MAX] = "";  // logName_ in the directory current at start-up
};

CZRAnalyzerApp& theApp();

}  // namespace zranalyzer
