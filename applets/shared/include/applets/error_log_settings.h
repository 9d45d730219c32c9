// The board API library's error-log settings, five values directly under a
// driver's service key ("ZRPCI" for the PCI boards, "KLDSP" for the ISA
// boards), as the applets' error-log page edits them.
#pragma once

#include <string>

namespace kl::applet {

inline constexpr const char* kPciServiceName = "ZRPCI";
inline constexpr const char* kIsaServiceName = "KLDSP";

struct ErrorLogSettings {
  int errors = 0;                // "EventLogError": 1 checked, 0 not
  int fatalErrors = 0;           // "EventLogFatalError"
  int inputInfo = 0;             // "EventLogInformation"
  std::string errorLogFileName;  // "ErrorLogFileName"
  std::string eventLogFileName;  // "EventLogFileName"
};

// Reads the five values. A box is checked exactly when its value is 1; a
// missing value reads as an empty name or an unchecked box.
ErrorLogSettings loadErrorLogSettings(const char* service);

// Writes both names as REG_SZ and each box as REG_DWORD 1 (checked) or 0.
// Every value is attempted; 1 when all five were written.
int saveErrorLogSettings(const char* service, const ErrorLogSettings& settings);

}  // namespace kl::applet
