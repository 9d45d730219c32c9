// Finding and starting the driver host program of a service.
#pragma once

#include "kl/service_state.h"
#include "win32/wintypes.h"

#include <cstdint>
#include <string>

namespace kl::win32 {

// The host program of a service name ("zrpci"), or "" when it has none.
std::string hostProgramName(const std::string& service);
// The program's path in $KL_BIN_DIR, beside the running program or in the
// build's bin directory; "" when none is executable.
std::string findHostProgram(const std::string& program);

struct LaunchOutcome {
  DWORD error = ERROR_SUCCESS;  // ERROR_SUCCESS when the host reported its outcome
  kl::svc::Status status;       // the reported outcome
};

// Starts the host detached (its own session; KL_ROOT and the environment
// inherited) with the service name and registry path, and waits for the
// outcome of DriverEntry, at most `timeout100ns` of platform time.
LaunchOutcome launchHost(const std::string& programPath, const std::string& service, uint64_t timeout100ns);

}  // namespace kl::win32
