/*
 * Moves the five error-log values between a settings structure and a driver's service key. Loading
 * lets single values fail and keeps their defaults, while saving reports success only if every
 * write worked. Check boxes pass through a pair of helpers that treat exactly 1 as checked in both
 * directions.
 */
#include "applets/error_log_settings.h"

#include "applets/service_registry.h"

namespace kl::applet {
namespace {

constexpr const char* kErrorValue = "EventLogError";
constexpr const char* kFatalErrorValue = "EventLogFatalError";
constexpr const char* kInformationValue = "EventLogInformation";
constexpr const char* kErrorLogFileValue = "ErrorLogFileName";
constexpr const char* kEventLogFileValue = "EventLogFileName";

// The read's result is ignored: value starts at 0, so a missing one counts as unchecked. A stored
// 2 also reads as 0.
int readCheckBox(const char* service, const char* valueName) {
  DWORD value = 0;
  readServiceValue(service, valueName, &value, sizeof value);
  return value == 1 ? 1 : 0;
}

int writeCheckBox(const char* service, const char* valueName, int checked) {
  const DWORD value = checked == 1 ? 1 : 0;
  return writeServiceDword(service, valueName, &value, sizeof value);
}

}  // namespace

ErrorLogSettings loadErrorLogSettings(const char* service) {
  ErrorLogSettings settings;
  // The reader hands back the value's type, which is not used here. A failed read leaves the name
  // empty.
  DWORD type = 0;
  readServiceString(service, kEventLogFileValue, &type, &settings.eventLogFileName);
  readServiceString(service, kErrorLogFileValue, &type, &settings.errorLogFileName);
  settings.errors = readCheckBox(service, kErrorValue);
  settings.fatalErrors = readCheckBox(service, kFatalErrorValue);
  settings.inputInfo = readCheckBox(service, kInformationValue);
  return settings;
}

int saveErrorLogSettings(const char* service, const ErrorLogSettings& settings) {
  // Results are added up instead of joined with &&, which would stop at the first failure. Each
  // write gives 1 or 0, so one failure makes 4 and the function returns 0.
  int written = writeServiceString(service, kEventLogFileValue, settings.eventLogFileName.c_str());
  written += writeServiceString(service, kErrorLogFileValue, settings.errorLogFileName.c_str());
  written += writeCheckBox(service, kErrorValue, settings.errors);
  written += writeCheckBox(service, kFatalErrorValue, settings.fatalErrors);
  written += writeCheckBox(service, kInformationValue, settings.inputInfo);
  return written == 5 ? 1 : 0;
}

}  // namespace kl::applet
