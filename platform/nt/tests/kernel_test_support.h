// Helpers shared by the kernel service tests.
#pragma once

#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>

#include "kl/test_wait.h"
#include "nt/debug_check.h"
#include "nt/ke_host.h"
#include "nt/ntddk.h"

namespace kl::nt::test {

struct CheckFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Turns failed rule checks into CheckFailure exceptions while alive.
class CheckCatcher {
 public:
  CheckCatcher() {
    previous_ = setCheckFailureHandler([](const std::string& m) { throw CheckFailure(m); });
  }
  ~CheckCatcher() {
    setCheckFailureHandler(previous_);
    setCurrentIrql(PASSIVE_LEVEL);
  }

 private:
  CheckFailureHandler previous_;
};

// Until `condition` holds, for up to `limit` of machine time.
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds limit = kl::testing::kDefaultDeadline) {
  return kl::testing::waitUntil(condition, limit);
}

inline LARGE_INTEGER relativeMs(LONGLONG ms) {
  LARGE_INTEGER t;
  t.QuadPart = -ms * 10000;
  return t;
}

}  // namespace kl::nt::test
