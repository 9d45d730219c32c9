/*
 * Detects the Windows family at start-up and creates an empty log in the current directory, whose
 * path is then fixed for later entries. Each entry opens that path, appends and closes it again,
 * independently of the handle held from start-up to exit.
 */
#include "zranalyzer_app.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>

#include "win32/msgbox.h"
#include "win32/winbase.h"

namespace zranalyzer {

CZRAnalyzerApp& theApp() {
  static CZRAnalyzerApp app;
  return app;
}

bool CZRAnalyzerApp::InitInstance() {
  getOSVersion();
  if (!createLogFile()) {
    MessageBoxA(nullptr, "Create Log File Failed..", nullptr, MB_OK | MB_ICONEXCLAMATION);
    return false;
  }
  return true;
}

void CZRAnalyzerApp::ExitInstance() { closeLogFile(); }

void CZRAnalyzerApp::getOSVersion() {
  OSVERSIONINFOA info{};
  // GetVersionExA requires the structure's size to be set before the call.
  info.dwOSVersionInfoSize = sizeof info;
  if (!GetVersionExA(&info)) {
    osCode = kOsWindowsNT;
  } else if (info.dwPlatformId == VER_PLATFORM_WIN32_WINDOWS) {
    osCode = info.dwMinorVersion == 0 ? kOsWindows95 : kOsWindows98;
  } else if (info.dwPlatformId == VER_PLATFORM_WIN32_NT) {
    osCode = kOsWindowsNT;
  } else {
    osCode = kOsOther;
  }
}

bool CZRAnalyzerApp::createLogFile() {
  char here[PATH_MAX];
  const int length = getcwd(here, sizeof here) != nullptr
                         ? std::snprintf(logPath_, sizeof logPath_, "%s/%s", here, logName_)
                         : std::snprintf(logPath_, sizeof logPath_, "%s", logName_);
  // snprintf returns the length it needed, so a value at or above the buffer size means a
  // truncated path. The bare file name is used instead.
  if (length < 0 || static_cast<size_t>(length) >= sizeof logPath_)
    std::snprintf(logPath_, sizeof logPath_, "%s", logName_);
  // A directory of that name is not removed: the create then fails.
  unlink(logPath_);
  logHandle_ = open(logPath_, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  return logHandle_ >= 0;
}

void CZRAnalyzerApp::closeLogFile() {
  if (logHandle_ >= 0) close(logHandle_);
  // The reset makes a second close do nothing.
  logHandle_ = -1;
}

void CZRAnalyzerApp::writeLog(const char* title, const char* format, ...) {
  // The path is empty until createLogFile has run, so earlier entries are dropped.
  if (logPath_[0] == '\0') return;
  std::FILE* file = std::fopen(logPath_, "a+");
  if (!file) return;
  std::fseek(file, 0, SEEK_END);
  std::fprintf(file, "\n%s   ", title);
  va_list args;
  va_start(args, format);
  std::vfprintf(file, format, args);
  va_end(args);
  std::fclose(file);
}

}  // namespace zranalyzer
