// The system event log: a persistent store of entries from the drivers'
// error-log packets and from user-mode event reports, and the message
// catalogs that give their texts.
//
// The store is one SQLite database, <event log dir>/system.db (mode 0644:
// its owner and root write, everyone reads). It keeps the newest
// kMaxEntries entries, overwriting the oldest as needed.
//
// Message catalogs: a source registered under
// HKLM\SYSTEM\CurrentControlSet\Services\EventLog\System\<source> names its
// catalogs in EventMessageFile (REG_EXPAND_SZ, several separated by ';').
// %SystemRoot% and %windir% expand to the Windows directory, '\' separates,
// a relative path lies in the system directory, and names match without
// regard to case. A catalog is a text file of lines "<id> <text>": the id in
// decimal or 0x hex, then the text; a line that starts with a blank
// continues the text before it on a new line; lines starting with '#' and
// blank lines are skipped. In a text, %1..%99 are the insertion strings,
// %n a line break, %t a tab and %% a percent sign.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace kl::evlog {

// Event types.
enum : uint16_t {
  kSuccess = 0x0000,
  kError = 0x0001,
  kWarning = 0x0002,
  kInformation = 0x0004,
  kAuditSuccess = 0x0008,
  kAuditFailure = 0x0010,
};

constexpr size_t kMaxEntries = 20000;

struct Entry {
  int64_t record = 0;  // set by the store, increasing
  uint64_t time = 0;   // 100 ns since 1601 UTC (platform wall clock); set on write when 0
  std::string source;
  uint32_t eventId = 0;
  uint16_t type = 0;
  uint16_t category = 0;
  // Fields of a driver's error-log packet (zero for user-mode reports).
  bool fromDriver = false;
  uint8_t majorFunction = 0;
  uint8_t retryCount = 0;
  uint32_t finalStatus = 0;
  uint32_t sequence = 0;
  uint32_t uniqueValue = 0;
  uint32_t ioControlCode = 0;
  int64_t deviceOffset = 0;
  std::vector<std::string> strings;  // insertion strings %1, %2, ... (UTF-8)
  std::vector<uint8_t> data;         // dump data / raw data
};

// Appends an entry; false with a reason when the log cannot be written.
bool write(Entry& entry, std::string* error = nullptr);
// The entries, oldest first: all of them, or of one source (any case), the
// newest `count` when count > 0.
std::vector<Entry> read(const std::string& source = "", size_t count = 0, std::string* error = nullptr);
bool clear(std::string* error = nullptr);

// Severity of an event id from its top two bits, and the type it implies.
const char* severityName(uint32_t eventId);
uint16_t typeOfId(uint32_t eventId);
const char* typeName(uint16_t type);

// ---- Message texts ---------------------------------------------------------
using Catalog = std::map<uint32_t, std::string>;

// Reads a catalog file; false with a reason (a malformed line names its number).
bool loadCatalog(const std::string& path, Catalog& out, std::string* error = nullptr);
// The Linux path of a message file as the registry names it, or "" when it
// does not exist.
std::string resolveMessageFile(std::string_view registryPath);
// Substitutes the insertion strings and escapes of a message text.
std::string formatMessage(std::string_view text, const std::vector<std::string>& strings);
// The entry's text from its source's catalogs (the platform's own sources
// have built-in texts); "" when no catalog has the id.
std::string messageText(const Entry& entry);

}  // namespace kl::evlog
