// The one way a test waits for something to happen: it polls the condition
// it expects until it holds or a deadline of machine time passes. Deadlines
// are generous; a test that is met early goes on at once.
#pragma once

#include <chrono>
#include <thread>

namespace kl::testing {

inline constexpr std::chrono::milliseconds kDefaultDeadline{10000};

// True when `done()` held within `deadline`; it is asked once more at the end.
template <typename Done>
bool waitUntil(Done&& done, std::chrono::milliseconds deadline = kDefaultDeadline) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return done();
}

}  // namespace kl::testing
