// kleventlog: lists the event log with message texts, or clears it.
#include "kl/eventlog.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

using namespace kl::evlog;

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: kleventlog [--source NAME] [--count N]   list entries, oldest first (the newest N)\n"
               "       kleventlog --clear                       remove every entry\n");
  return 2;
}

// Takes the event time in 100 ns units and gives UTC with milliseconds. For 116444736015000000 the
// difference is 15000000, so secs is 1 and ms is 1500 % 1000 = 500: "1970-01-01 00:00:01.500 UTC".
std::string timeText(uint64_t t100ns) {
  // 100 ns units since 1601 to seconds since 1970.
  const uint64_t kEpochDelta = 116444736000000000ull;
  // The subtraction below is unsigned and would wrap round for a time before 1970.
  if (t100ns < kEpochDelta) return "?";
  uint64_t unix100ns = t100ns - kEpochDelta;
  time_t secs = time_t(unix100ns / 10000000ull);
  unsigned ms = unsigned((unix100ns / 10000ull) % 1000);
  tm utc{};
  gmtime_r(&secs, &utc);
  char b[48];
  std::snprintf(b, sizeof b, "%04d-%02d-%02d %02d:%02d:%02d.%03u UTC", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
                utc.tm_hour, utc.tm_min, utc.tm_sec, ms);
  return b;
}

void print(const Entry& e) {
  std::printf("#%lld  %s  %s  0x%08X  %s\n", static_cast<long long>(e.record), timeText(e.time).c_str(),
              e.source.c_str(), e.eventId, severityName(e.eventId));
  if (e.fromDriver) {
    std::printf(
        "    status 0x%08X  sequence %u  unique value %u  category %u  major function %u  retry %u"
        "  control code 0x%08X  offset %lld\n",
        e.finalStatus, e.sequence, e.uniqueValue, e.category, e.majorFunction, e.retryCount, e.ioControlCode,
        static_cast<long long>(e.deviceOffset));
  } else {
    std::printf("    type %s  category %u\n", typeName(e.type), e.category);
  }
  std::string text = messageText(e);
  if (text.empty()) {
    std::printf("    text: (no message text for event 0x%08X of source %s)\n", e.eventId, e.source.c_str());
  } else {
    std::string indented;
    // Ten spaces are the width of "    text: ", so the further lines of a message stand under its
    // first.
    for (char c : text) indented += c == '\n' ? std::string("\n          ") : std::string(1, c);
    std::printf("    text: %s\n", indented.c_str());
  }
  // Numbered from 1, so that each string carries the number of its insert (%1, %2) in the message
  // text.
  for (size_t i = 0; i < e.strings.size(); ++i) std::printf("    %%%zu: %s\n", i + 1, e.strings[i].c_str());
  // One row for each 16 bytes, led by its offset in hex. The inner loop also stops at the end of
  // the data, so 18 bytes give a full row 0000 and a row 0010 with two bytes.
  for (size_t off = 0; off < e.data.size(); off += 16) {
    std::printf("    data %04zx:", off);
    for (size_t i = off; i < off + 16 && i < e.data.size(); ++i) std::printf(" %02x", e.data[i]);
    std::printf("\n");
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string source;
  size_t count = 0;
  bool clearLog = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // An option that takes a value but stands last fails the i + 1 test and falls through to
    // usage().
    if (a == "--source" && i + 1 < argc) {
      source = argv[++i];
    } else if (a == "--count" && i + 1 < argc) {
      char* end = nullptr;
      long n = std::strtol(argv[++i], &end, 10);
      // Zero is refused because a count of 0 means further down that no --count was given.
      if (*end || n <= 0) {
        std::fprintf(stderr, "kleventlog: --count needs a positive number\n");
        return 2;
      }
      count = size_t(n);
    } else if (a == "--clear") {
      clearLog = true;
    } else {
      return usage();
    }
  }
  std::string err;
  if (clearLog) {
    // Clearing takes out the whole log, so a filter beside it is refused before anything is
    // removed.
    if (!source.empty() || count) return usage();
    if (!clear(&err)) {
      std::fprintf(stderr, "kleventlog: %s\n", err.c_str());
      return 1;
    }
    return 0;
  }
  std::vector<Entry> entries = read(source, count, &err);
  // Failure is told by err and not by the list: an empty list with an empty err prints nothing and
  // returns 0.
  if (!err.empty()) {
    std::fprintf(stderr, "kleventlog: %s\n", err.c_str());
    return 1;
  }
  for (const Entry& e : entries) print(e);
  return 0;
}
