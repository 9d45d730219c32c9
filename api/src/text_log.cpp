/*
 * Appends formatted lines to a text file and turns control codes and statuses into the words used
 * in them. A line first passes the level switches, then takes the mutex, under which the file is
 * opened, moved aside if too large, written and closed. The switches are atomics read outside that
 * mutex, while the file name is read and changed only under it. logDriverResult sits on top and
 * drops results that are not worth a line.
 */
#include "text_log.h"

#include <atomic>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>

#include "ioctl_names.h"
#include "kldspdll/klstatus.h"
#include "status_table.h"
#include "system_text.h"
#include "win32/winbase.h"

namespace kldsp {
namespace {

// Indexed by level, so the order must match LogLevel.
constexpr const char* kLevelNames[] = {"FATAL", "ERROR", "WARNING", "INFO", "TRACE", "DEBUG"};

std::atomic<bool> gErrorSwitch{false};
std::atomic<bool> gFatalSwitch{false};
std::atomic<bool> gInformationSwitch{false};

// Serialises every line, so that two threads never rotate the file at once
// and the name is never read while it changes.
// Static storage without destructors that matter, so that the unload hook
// can still log after static destructors have run.
std::mutex gLogMutex;
std::mutex& logMutex() { return gLogMutex; }

// The current log name: any length a path can have.
char gLogName[PATH_MAX] = "ZRDLL.log";

// Moves the full log aside; a failed rename leaves the file as it is.
void rotate(const std::string& name) {
  // The old backup is removed first because rename may refuse an existing target. One backup at
  // most is kept for each name.
  const std::string backup = rotatedLogName(name);
  std::remove(backup.c_str());
  std::rename(name.c_str(), backup.c_str());
}

void writeTimeStamp(FILE* file) {
  SYSTEMTIME now{};
  GetLocalTime(&now);
  std::tm tm{};
  // std::tm counts years from 1900 and months from 0, unlike SYSTEMTIME.
  tm.tm_year = now.wYear - 1900;
  tm.tm_mon = now.wMonth - 1;
  tm.tm_mday = now.wDay;
  tm.tm_hour = now.wHour;
  tm.tm_min = now.wMinute;
  tm.tm_sec = now.wSecond;
  tm.tm_wday = now.wDayOfWeek;
  char text[41];
  // When strftime returns 0 the buffer's contents are unspecified, so it is emptied before
  // printing.
  if (std::strftime(text, sizeof text, "%X", &tm) == 0) text[0] = '\0';
  std::fprintf(file, "\n%s.%ld ", text, static_cast<long>(GetTickCount() % 1000));
}

}  // namespace

void setLogSwitches(const LogSwitches& switches) {
  gErrorSwitch = switches.error;
  gFatalSwitch = switches.fatalError;
  gInformationSwitch = switches.information;
}

LogSwitches logSwitches() { return {gErrorSwitch.load(), gFatalSwitch.load(), gInformationSwitch.load()}; }

void setLogFileName(const std::string& name) {
  if (name.empty()) return;
  if (name.size() >= sizeof gLogName) return;  // no file can have it
  std::lock_guard lock(logMutex());
  std::memcpy(gLogName, name.c_str(), name.size() + 1);
}

std::string logFileName() {
  std::lock_guard lock(logMutex());
  return gLogName;
}

// The information switch outranks the error switch. With only the error switch on, WARNING (2)
// passes and INFO (3) does not; with both off, only FATAL passes. TRACE and DEBUG never pass.
bool logLevelPasses(int level) {
  if (level < kLogFatal) return false;
  if (gInformationSwitch) return level <= kLogInfo;
  if (gErrorSwitch) return level <= kLogWarning;
  return level == kLogFatal;
}

void logMessage(int level, const char* title, const char* format, ...) {
  // This test also keeps the index into kLevelNames in range, as it lets through levels 0 to 3
  // only.
  if (!logLevelPasses(level)) return;
  std::lock_guard lock(logMutex());
  const std::string name = gLogName;
  FILE* file = std::fopen(name.c_str(), "a+");
  if (!file) return;
  // The position after opening for append is not certain to be the end, so the seek is needed
  // before ftell can give the size.
  if (std::fseek(file, 0, SEEK_END) == 0) {
    const long length = std::ftell(file);
    if (length >= 0 && static_cast<uint64_t>(length) >= kLogSizeLimit) {
      std::fclose(file);
      rotate(name);
      file = std::fopen(name.c_str(), "a+");
      if (!file) return;
    }
  }
  writeTimeStamp(file);
  std::fprintf(file, "%-7s-%-15s", kLevelNames[level], title ? title : "");
  va_list args;
  va_start(args, format);
  std::vfprintf(file, format, args);
  va_end(args);
  std::fclose(file);
}

void logDriverResult(bool success, uint32_t code) {
  if (success) return;
  // The last error must still be the failed request's, so it is read before any other call can
  // replace it.
  const std::string reason = statusNameText(GetLastError());
  if (reason == "Reason :KL_XRET_QEMPTY" || reason == "NO_ERROR") return;
  const std::string title = ioctlNameText(code) + "  ";
  // The reason goes through "%s" because system text may contain percent signs.
  logMessage(kLogError, title.c_str(), "%s", reason.c_str());
}

std::string ioctlNameText(uint32_t code) {
  const char* name = ioctlName(code);
  return name ? std::string("Ioctl Code :") + name : std::string();
}

std::string statusNameText(uint32_t status) {
  // A status with both top bits clear counts as a Win32 code: 5 gives "NO_ERROR", while 0xC0000005
  // goes on to the lookups.
  if (status == 0 || status == ERROR_IO_PENDING || (status & 0xC0000000u) == 0) return "NO_ERROR";
  if (const char* name = statusName(status)) return std::string("Reason :") + name;
  return " " + systemMessageText(status, 48);
}

std::string rotatedLogName(const std::string& logName) {
  const size_t slash = logName.find_last_of('/');
  const size_t fileStart = slash == std::string::npos ? 0 : slash + 1;
  const size_t dot = logName.find_last_of('.');
  // "a/b.log" becomes "a/b.bak". The suffix is appended when the last dot belongs to a directory,
  // as in "a.d/b", or starts the file name, as in ".log".
  if (dot == std::string::npos || dot < fileStart || dot == fileStart) return logName + ".bak";
  return logName.substr(0, dot) + ".bak";
}

}  // namespace kldsp
