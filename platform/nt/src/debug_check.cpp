// The replaceable handler of failed rule checks.
#include "nt/debug_check.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace kl::nt {
namespace {

// Holds one process-wide handler for failed checks. A mutex guards its replacement, and
// checkFailed calls it or, when none is set, prints the message and aborts.
std::mutex& handlerMutex() {
  static auto* m = new std::mutex;
  return *m;
}

CheckFailureHandler& handlerSlot() {
  static auto* h = new CheckFailureHandler;
  return *h;
}

}  // namespace

CheckFailureHandler setCheckFailureHandler(CheckFailureHandler handler) {
  std::lock_guard lock(handlerMutex());
  CheckFailureHandler previous = std::move(handlerSlot());
  handlerSlot() = std::move(handler);
  return previous;
}

void checkFailed(const std::string& message) {
  CheckFailureHandler handler;
  {
    std::lock_guard lock(handlerMutex());
    // Copied so that the handler runs without the lock and can itself call setCheckFailureHandler.
    handler = handlerSlot();
  }
  if (handler) {
    handler(message);
    return;
  }
  std::fprintf(stderr, "kernel check failed: %s\n", message.c_str());
  std::fflush(stderr);
  std::abort();
}

}  // namespace kl::nt
