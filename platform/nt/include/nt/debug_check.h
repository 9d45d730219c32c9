// Rule checks of the kernel services. Debug builds (KL_DEBUG_CHECKS) check
// interrupt-level rules (a lock form used at the wrong level, a wait at
// DISPATCH_LEVEL with a time-out, a level raised downwards), lock order
// (recursive acquisition, two locks taken in both orders) and request rules
// (an IRP completed twice or with its cancel routine still set). A failed
// check calls the failure handler with a message; the default handler
// prints it and aborts. A handler that returns lets the call go on; tests
// install one that throws to stop the call.
#pragma once

#include <functional>
#include <string>

namespace kl::nt {

using CheckFailureHandler = std::function<void(const std::string& message)>;

// Installs a handler (empty restores the default) and returns the previous one.
CheckFailureHandler setCheckFailureHandler(CheckFailureHandler handler);

// Reports a failed check (used by the kernel services and by the HAL).
void checkFailed(const std::string& message);

// True in builds that check the rules.
constexpr bool kDebugChecks =
#ifdef KL_DEBUG_CHECKS
    true;
#else
    false;
#endif

}  // namespace kl::nt
