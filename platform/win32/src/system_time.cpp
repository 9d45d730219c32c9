#include <ctime>
#include <thread>

#include "kl/clock.h"
#include "win32/winbase.h"

namespace {

// 100 ns intervals between 1601-01-01 and 1970-01-01.
constexpr uint64_t kEpochDelta100ns = 116444736000000000ull;

void fillTime(LPSYSTEMTIME out, bool local) {
  if (!out) return;
  uint64_t wall = kl::clock::wall100ns() - kEpochDelta100ns;
  time_t seconds = time_t(wall / 10000000ull);
  tm parts{};
  if (local)
    localtime_r(&seconds, &parts);
  else
    gmtime_r(&seconds, &parts);
  out->wYear = WORD(parts.tm_year + 1900);
  out->wMonth = WORD(parts.tm_mon + 1);
  out->wDayOfWeek = WORD(parts.tm_wday);
  out->wDay = WORD(parts.tm_mday);
  out->wHour = WORD(parts.tm_hour);
  out->wMinute = WORD(parts.tm_min);
  out->wSecond = WORD(parts.tm_sec);
  out->wMilliseconds = WORD(wall / 10000ull % 1000ull);
}

}  // namespace

extern "C" void Sleep(DWORD milliseconds) {
  if (milliseconds == 0) {
    std::this_thread::yield();
  } else if (milliseconds == INFINITE) {
    for (;;) kl::clock::sleepForMs(86400000);
  } else {
    kl::clock::sleepForMs(milliseconds);
  }
}

extern "C" DWORD GetTickCount(void) { return DWORD(kl::clock::nowMs()); }

extern "C" void GetLocalTime(LPSYSTEMTIME time) { fillTime(time, true); }

extern "C" void GetSystemTime(LPSYSTEMTIME time) { fillTime(time, false); }
