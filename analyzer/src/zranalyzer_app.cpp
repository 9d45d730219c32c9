#include "zranalyzer_app.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <filesystem>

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
  std::error_code ec;
  const std::filesystem::path here = std::filesystem::current_path(ec);
  logPath_ = ec ? logName_ : (here / logName_).string();
  // A directory of that name is not removed: the create then fails.
  unlink(logPath_.c_str());
  logHandle_ = open(logPath_.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  return logHandle_ >= 0;
}

void CZRAnalyzerApp::closeLogFile() {
  if (logHandle_ >= 0) close(logHandle_);
  logHandle_ = -1;
}

void CZRAnalyzerApp::writeLog(const char* title, const char* format, ...) {
  if (logPath_.empty()) return;
  std::FILE* file = std::fopen(logPath_.c_str(), "a+");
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
