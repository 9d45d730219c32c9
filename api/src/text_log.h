// The library's text log: one line per call, opened, appended and closed
// each time, so any thread may write and the file is complete at every moment.
#pragma once

#include <cstdint>
#include <string>

namespace kldsp {

enum LogLevel : int {
  kLogFatal = 0,
  kLogError = 1,
  kLogWarning = 2,
  kLogInfo = 3,
  kLogTrace = 4,
  kLogDebug = 5,
};

// A log file that reaches this size is moved aside before the next line.
constexpr uint64_t kLogSizeLimit = 50000000;

// The switches read from the registry at start-up. FATAL lines are written
// whatever they hold.
struct LogSwitches {
  bool error = false;
  bool fatalError = false;
  bool information = false;
};

void setLogSwitches(const LogSwitches& switches);
LogSwitches logSwitches();

// Makes `name` the current log file; an empty name keeps the previous one.
void setLogFileName(const std::string& name);
std::string logFileName();

// Whether a line of this level is written under the current switches.
bool logLevelPasses(int level);

// Writes one line: time, level name, title, then the formatted message.
void logMessage(int level, const char* title, const char* format, ...) __attribute__((format(printf, 3, 4)));

// Logs a failed driver request (success is 0) with the names of its control
// code and of the thread's last error. Win32 codes, pending requests and an
// empty event queue are not logged.
void logDriverResult(bool success, uint32_t code);

// "Ioctl Code :" followed by the code's name, or "" for a code without one.
std::string ioctlNameText(uint32_t code);

// "NO_ERROR" for 0, 997 and Win32 codes; "Reason :" + name for a named
// status; otherwise a blank and the system's text (49 characters at most).
std::string statusNameText(uint32_t status);

// The name an over-long log file is renamed to: the extension of the file
// name (not of a directory) replaced by ".bak", or ".bak" appended.
std::string rotatedLogName(const std::string& logName);

}  // namespace kldsp
