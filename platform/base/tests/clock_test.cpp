/*
 * Checks the platform clock, which counts in 100 ns units, against real sleeps and a fixed date.
 */
#include "kl/clock.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

TEST(Clock, AdvancesMonotonicallyAndSleepsAtLeastItsDuration) {
  uint64_t a = kl::clock::now100ns();
  kl::clock::sleepForMs(20);
  uint64_t b = kl::clock::now100ns();
  // 20 ms is 200,000 units; the upper bound on the next line is 2 s.
  EXPECT_GE(b - a, 20u * 10000u);
  EXPECT_LT(b - a, 2000u * 10000u);
}

TEST(Clock, SteadyInstantMatchesPlatformTime) {
  uint64_t t = kl::clock::now100ns() + size_t(10) * 10000;  // 10 ms ahead
  std::this_thread::sleep_until(kl::clock::steadyAt(t));
  EXPECT_GE(kl::clock::now100ns(), t);
}

TEST(Clock, WallTimeIsAfter2020) {
  // 2020-01-01 in 100 ns units since 1601.
  EXPECT_GT(kl::clock::wall100ns(), 132223104000000000ull);
}

}  // namespace
