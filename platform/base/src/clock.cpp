/*
 * Serves platform time in 100 ns units: the machine's monotonic clock multiplied by a scale taken
 * once from the environment. Readings, deadlines and sleeps share that scale, so a deadline
 * computed in platform time is reached at the matching machine time. At scale 1 the conversions
 * stay in integers; other scales go through double.
 */
#include "kl/clock.h"

#include <cstdlib>
#include <ctime>
#include <thread>

namespace kl::clock {
namespace {

double readScale() {
  const char* s = std::getenv("KL_TIME_SCALE");
  if (!s || !*s) return 1.0;
  char* end = nullptr;
  double v = std::strtod(s, &end);
  // The negated test also rejects NaN, which would pass a plain v <= 0 check.
  if (end == s || !(v > 0.0) || v > 1000.0) return 1.0;
  return v;
}

uint64_t monotonicNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return uint64_t(ts.tv_sec) * 1000000000ull + uint64_t(ts.tv_nsec);
}

// 100 ns intervals between 1601-01-01 and 1970-01-01.
constexpr uint64_t kEpochDelta100ns = 116444736000000000ull;

}  // namespace

double scale() {
  static const double s = readScale();
  return s;
}

uint64_t now100ns() {
  double s = scale();
  uint64_t ns = monotonicNs();
  if (s == 1.0) return ns / 100;
  return uint64_t(double(ns) * s / 100.0);
}

// With scale 2 and 10 s on the monotonic clock, the result is 10 s ahead of real time. Below scale
// 1 the difference wraps, and the unsigned sum wraps back.
uint64_t wall100ns() {
  timespec rt{}, mt{};
  clock_gettime(CLOCK_REALTIME, &rt);
  clock_gettime(CLOCK_MONOTONIC, &mt);
  uint64_t real = uint64_t(rt.tv_sec) * 10000000ull + uint64_t(rt.tv_nsec) / 100;
  uint64_t mono = uint64_t(mt.tv_sec) * 10000000ull + uint64_t(mt.tv_nsec) / 100;
  // Offset real time by how far platform time has run ahead of the machine's.
  return real + (now100ns() - mono) + kEpochDelta100ns;
}

std::chrono::steady_clock::time_point steadyAt(uint64_t platform100ns) {
  double s = scale();
  uint64_t ns = (s == 1.0) ? platform100ns * 100 : uint64_t(double(platform100ns) * 100.0 / s);
  return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(ns));
}

std::chrono::nanoseconds machineDuration(uint64_t platform100ns) {
  double s = scale();
  if (s == 1.0) return std::chrono::nanoseconds(platform100ns * 100);
  return std::chrono::nanoseconds(uint64_t(double(platform100ns) * 100.0 / s));
}

void sleepFor100ns(uint64_t platform100ns) { std::this_thread::sleep_until(steadyAt(now100ns() + platform100ns)); }

}  // namespace kl::clock
