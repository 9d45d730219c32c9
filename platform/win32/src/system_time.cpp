/*
 * Supplies the Win32 time calls from the kl clock and converts between the two Windows time forms.
 * A FILETIME is a 64-bit count of 100 ns units since 1601 split into two halves; a SYSTEMTIME
 * holds calendar fields. The current date is split up by the C library, which counts from 1970,
 * while the two converters do their own calendar arithmetic in UTC.
 */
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
  // tm counts years from 1900 and months from 0, so 124 and 0 become 2024 and 1.
  out->wYear = WORD(parts.tm_year + 1900);
  out->wMonth = WORD(parts.tm_mon + 1);
  out->wDayOfWeek = WORD(parts.tm_wday);
  out->wDay = WORD(parts.tm_mday);
  out->wHour = WORD(parts.tm_hour);
  out->wMinute = WORD(parts.tm_min);
  out->wSecond = WORD(parts.tm_sec);
  // Taken from the clock value because tm has no fraction: 12345678 units are 1234 ms, which
  // leaves 234.
  out->wMilliseconds = WORD(wall / 10000ull % 1000ull);
}

}  // namespace

extern "C" void Sleep(DWORD milliseconds) {
  if (milliseconds == 0) {
    std::this_thread::yield();
  } else if (milliseconds == INFINITE) {
    // Sleeps a day at a time and never returns.
    for (;;) kl::clock::sleepForMs(86400000);
  } else {
    kl::clock::sleepForMs(milliseconds);
  }
}

// Keeps the low 32 bits, so the count wraps to 0 after about 49.7 days.
extern "C" DWORD GetTickCount(void) { return DWORD(kl::clock::nowMs()); }

extern "C" void GetLocalTime(LPSYSTEMTIME time) { fillTime(time, true); }

extern "C" void GetSystemTime(LPSYSTEMTIME time) { fillTime(time, false); }

namespace {

// Days from 1601-01-01 to the given civil date (proleptic Gregorian).
int64_t daysFrom1601(int64_t year, unsigned month, unsigned day) {
  // January and February count as the end of the previous year, which puts the leap day last.
  year -= month <= 2;
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const unsigned yoe = unsigned(year - era * 400);
  const unsigned doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // A 400-year era has 146097 days. For 1970-01-01 the era is 4 and doe 135080, so this gives
  // 584388 + 135080 - 719468 = 0.
  const int64_t daysFrom1970 = era * 146097 + int64_t(doe) - 719468;
  return daysFrom1970 + 134774;  // 1601-01-01 is 134774 days before 1970-01-01
}

}  // namespace

extern "C" void GetSystemTimeAsFileTime(LPFILETIME time) {
  if (!time) return;
  uint64_t wall = kl::clock::wall100ns();
  time->dwLowDateTime = DWORD(wall & 0xFFFFFFFFu);
  time->dwHighDateTime = DWORD(wall >> 32);
}

extern "C" BOOL FileTimeToSystemTime(const FILETIME* fileTime, LPSYSTEMTIME systemTime) {
  if (!fileTime || !systemTime) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const uint64_t t = (uint64_t(fileTime->dwHighDateTime) << 32) | fileTime->dwLowDateTime;
  if (t >= 0x8000000000000000ull) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  constexpr uint64_t kDay = 864000000000ull;
  const uint64_t days = t / kDay, rest = t % kDay;
  // Civil date of a day count from 1970-01-01 (proleptic Gregorian).
  const int64_t z = int64_t(days) - 134774 + 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = unsigned(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months are numbered from March here: 0 is March, 10 is January.
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned day = doy - (153 * mp + 2) / 5 + 1;
  const unsigned month = mp < 10 ? mp + 3 : mp - 9;
  const int64_t year = int64_t(yoe) + era * 400 + (month <= 2);
  systemTime->wYear = WORD(year);
  systemTime->wMonth = WORD(month);
  systemTime->wDay = WORD(day);
  systemTime->wDayOfWeek = WORD((days + 1) % 7);  // 1601-01-01 was a Monday
  systemTime->wHour = WORD(rest / 36000000000ull);
  systemTime->wMinute = WORD(rest / 600000000ull % 60);
  systemTime->wSecond = WORD(rest / 10000000ull % 60);
  systemTime->wMilliseconds = WORD(rest / 10000ull % 1000);
  return TRUE;
}

extern "C" BOOL SystemTimeToFileTime(const SYSTEMTIME* systemTime, LPFILETIME fileTime) {
  if (!systemTime || !fileTime) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const SYSTEMTIME& s = *systemTime;
  static const unsigned monthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (s.wYear % 4 == 0 && s.wYear % 100 != 0) || s.wYear % 400 == 0;
  // The month is checked before it indexes monthDays. The year limits keep the day count from
  // going negative and the result below the bound FileTimeToSystemTime accepts. wDayOfWeek is not
  // read.
  if (s.wYear < 1601 || s.wYear > 30827 || s.wMonth < 1 || s.wMonth > 12 || s.wDay < 1 ||
      s.wDay > monthDays[s.wMonth - 1] + (s.wMonth == 2 && leap ? 1 : 0) || s.wHour > 23 || s.wMinute > 59 ||
      s.wSecond > 59 || s.wMilliseconds > 999) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  uint64_t days = uint64_t(daysFrom1601(s.wYear, s.wMonth, s.wDay));
  uint64_t t = ((days * 24 + s.wHour) * 60 + s.wMinute) * 60 + s.wSecond;
  t = t * 10000000ull + uint64_t(s.wMilliseconds) * 10000ull;
  fileTime->dwLowDateTime = DWORD(t & 0xFFFFFFFFu);
  fileTime->dwHighDateTime = DWORD(t >> 32);
  return TRUE;
}
