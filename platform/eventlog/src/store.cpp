/*
 * Keeps the event log in one SQLite database and gives names to event ids and types. write(),
 * read() and clear() share one Log per process: each takes its mutex, then calls open(), which
 * connects on first use and again after a fork. Changes run in a transaction that is rolled back
 * on failure, so an entry and the trimming of old ones take effect together. A user who cannot
 * write the file gets a read-only connection, on which read() works and the other two return
 * false.
 */
#include "kl/eventlog.h"

#include "kl/clock.h"
#include "kl/root.h"

#include <sqlite3.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>

namespace kl::evlog {
namespace {

// The fold column holds the source in upper case, and the index on (fold, record) serves lookups
// by source in record order. AUTOINCREMENT keeps numbers from being used again, even after
// clear().
const char* kSchema =
    "CREATE TABLE IF NOT EXISTS entries("
    " record INTEGER PRIMARY KEY AUTOINCREMENT,"
    " time INTEGER NOT NULL, source TEXT NOT NULL, fold TEXT NOT NULL,"
    " event_id INTEGER NOT NULL, type INTEGER NOT NULL, category INTEGER NOT NULL,"
    " from_driver INTEGER NOT NULL, major INTEGER NOT NULL, retry INTEGER NOT NULL,"
    " final_status INTEGER NOT NULL, sequence INTEGER NOT NULL, unique_value INTEGER NOT NULL,"
    " ioctl INTEGER NOT NULL, device_offset INTEGER NOT NULL,"
    " strings BLOB NOT NULL, data BLOB NOT NULL);"
    "CREATE INDEX IF NOT EXISTS entries_by_source ON entries(fold, record);";

// Folds ASCII letters only, whatever the locale, so stored and searched names fold alike; other
// UTF-8 bytes pass unchanged.
std::string fold(std::string_view s) {
  std::string o(s);
  for (char& c : o)
    if (c >= 'a' && c <= 'z') c = char(c - 32);
  return o;
}

// Insertion strings kept NUL-separated.
std::string joinStrings(const std::vector<std::string>& v) {
  std::string out;
  // A NUL after each string, the last too, keeps empty ones: {"a", ""} becomes 'a', NUL, NUL, and
  // splitStrings() gives both back.
  for (const auto& s : v) {
    out += s;
    out.push_back('\0');
  }
  return out;
}

std::vector<std::string> splitStrings(const void* p, int n) {
  std::vector<std::string> out;
  const char* c = static_cast<const char*>(p);
  std::string cur;
  for (int i = 0; i < n; ++i) {
    if (c[i] == '\0') {
      out.push_back(cur);
      cur.clear();
    } else {
      cur.push_back(c[i]);
    }
  }
  return out;
}

// One connection and its state. The methods take no lock: the caller holds mu_ throughout, as the
// connection is opened with SQLite's own mutex off.
class Log {
 public:
  bool open(std::string* error) {
    // A forked child opens its own connection and leaves its parent's alone.
    if (db_ && pid_ != getpid()) db_ = nullptr;
    if (db_) return true;
    pid_ = getpid();
    std::string file = kl::root::eventLogDir() + "/system.db";
    // The SQLite open below has no SQLITE_OPEN_CREATE, so the file is made here; when it exists,
    // O_EXCL fails and nothing changes.
    int fd = ::open(file.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0644);
    if (fd >= 0) ::close(fd);
    bool writable = access(file.c_str(), W_OK) == 0;
    int flags = (writable ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY) | SQLITE_OPEN_NOMUTEX;
    if (sqlite3_open_v2(file.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
      if (error) *error = "cannot open the event log " + file;
      sqlite3_close(db_);
      db_ = nullptr;
      return false;
    }
    sqlite3_busy_timeout(db_, 30000);
    writable_ = writable;
    if (!writable) return true;
    // Processes that open a new log at once take turns: switching to WAL and
    // creating the table may meet a lock no busy handler waits for.
    for (int attempt = 0; attempt < 500; ++attempt) {
      if (exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;", error) && exec("BEGIN IMMEDIATE", error) &&
          exec(kSchema, error) && exec("COMMIT", error))
        return true;
      // Only lock conflicts are retried, up to 500 times 10 ms apart, about 5 s of sleeping; other
      // errors end the loop.
      int rc = lastCode_;
      if (rc != SQLITE_BUSY && rc != SQLITE_LOCKED) break;
      usleep(10000);
    }
    sqlite3_close(db_);
    db_ = nullptr;
    return false;
  }

  bool exec(const char* sql, std::string* error) {
    char* msg = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &msg) == SQLITE_OK) return true;
    // Saved before the ROLLBACK, which would replace the connection's error code.
    lastCode_ = sqlite3_errcode(db_);
    if (error) *error = std::string("event log: ") + (msg ? msg : "error");
    sqlite3_free(msg);
    // Leaves no transaction open for the next call; with none open it fails, which is ignored.
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    return false;
  }

  bool fail(std::string* error) {
    // For errors from prepare and step; the message is read before ROLLBACK replaces it.
    if (error) *error = std::string("event log: ") + sqlite3_errmsg(db_);
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    return false;
  }

  sqlite3* db_ = nullptr;
  bool writable_ = false;
  int lastCode_ = SQLITE_OK;
  pid_t pid_ = 0;
  std::mutex mu_;
};

Log& theLog() {
  // Never deleted, so the log still works while static objects are destroyed at exit.
  static auto* l = new Log();
  return *l;
}

}  // namespace

bool write(Entry& e, std::string* error) {
  Log& log = theLog();
  std::lock_guard<std::mutex> lock(log.mu_);
  if (!log.open(error)) return false;
  if (!log.writable_) {
    if (error) *error = "the event log is read-only for this user";
    return false;
  }
  if (e.time == 0) e.time = kl::clock::wall100ns();
  // Takes the write lock up front, so waiting for other processes happens here and not midway.
  if (!log.exec("BEGIN IMMEDIATE", error)) return false;
  sqlite3_stmt* s = nullptr;
  const char* sql =
      "INSERT INTO entries(time, source, fold, event_id, type, category, from_driver, major, retry, final_status,"
      " sequence, unique_value, ioctl, device_offset, strings, data)"
      " VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16)";
  if (sqlite3_prepare_v2(log.db_, sql, -1, &s, nullptr) != SQLITE_OK) return log.fail(error);
  std::string strings = joinStrings(e.strings);
  std::string f = fold(e.source);
  // SQLITE_STATIC makes no copies: the entry, strings and f must stay unchanged until the
  // statement is finalized.
  sqlite3_bind_int64(s, 1, int64_t(e.time));
  sqlite3_bind_text(s, 2, e.source.data(), int(e.source.size()), SQLITE_STATIC);
  sqlite3_bind_text(s, 3, f.data(), int(f.size()), SQLITE_STATIC);
  sqlite3_bind_int64(s, 4, e.eventId);
  sqlite3_bind_int64(s, 5, e.type);
  sqlite3_bind_int64(s, 6, e.category);
  sqlite3_bind_int64(s, 7, e.fromDriver);
  sqlite3_bind_int64(s, 8, e.majorFunction);
  sqlite3_bind_int64(s, 9, e.retryCount);
  sqlite3_bind_int64(s, 10, e.finalStatus);
  sqlite3_bind_int64(s, 11, e.sequence);
  sqlite3_bind_int64(s, 12, e.uniqueValue);
  sqlite3_bind_int64(s, 13, e.ioControlCode);
  sqlite3_bind_int64(s, 14, e.deviceOffset);
  sqlite3_bind_blob(s, 15, strings.data(), int(strings.size()), SQLITE_STATIC);
  // A null pointer would bind NULL, which the NOT NULL column rejects; an empty vector may give
  // one.
  sqlite3_bind_blob(s, 16, e.data.empty() ? "" : static_cast<const void*>(e.data.data()), int(e.data.size()),
                    SQLITE_STATIC);
  int rc = sqlite3_step(s);
  sqlite3_finalize(s);
  if (rc != SQLITE_DONE) return log.fail(error);
  // Set before COMMIT, so the number counts only when write() returns true.
  e.record = sqlite3_last_insert_rowid(log.db_);
  // The oldest entries make room for new ones.
  std::string trim = "DELETE FROM entries WHERE record <= " + std::to_string(e.record - int64_t(kMaxEntries));
  if (!log.exec(trim.c_str(), error)) return false;
  return log.exec("COMMIT", error);
}

std::vector<Entry> read(const std::string& source, size_t count, std::string* error) {
  std::vector<Entry> out;
  Log& log = theLog();
  std::lock_guard<std::mutex> lock(log.mu_);
  if (!log.open(error)) return out;
  std::string sql =
      "SELECT record, time, source, event_id, type, category, from_driver, major, retry, final_status, sequence,"
      " unique_value, ioctl, device_offset, strings, data FROM entries";
  if (!source.empty()) sql += " WHERE fold = ?1";
  // Newest first, so LIMIT keeps the latest; the result is reversed at the end. With records 1 to
  // 5 and count 2, rows 5 and 4 come back as 4, 5.
  sql += " ORDER BY record DESC";
  if (count) sql += " LIMIT " + std::to_string(count);
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v2(log.db_, sql.c_str(), -1, &s, nullptr) != SQLITE_OK) {
    // A log nobody has written yet has no table.
    return out;
  }
  std::string f = fold(source);
  if (!source.empty()) sqlite3_bind_text(s, 1, f.data(), int(f.size()), SQLITE_STATIC);
  while (sqlite3_step(s) == SQLITE_ROW) {
    Entry e;
    e.record = sqlite3_column_int64(s, 0);
    e.time = uint64_t(sqlite3_column_int64(s, 1));
    e.source = reinterpret_cast<const char*>(sqlite3_column_text(s, 2));
    e.eventId = uint32_t(sqlite3_column_int64(s, 3));
    e.type = uint16_t(sqlite3_column_int64(s, 4));
    e.category = uint16_t(sqlite3_column_int64(s, 5));
    e.fromDriver = sqlite3_column_int64(s, 6) != 0;
    e.majorFunction = uint8_t(sqlite3_column_int64(s, 7));
    e.retryCount = uint8_t(sqlite3_column_int64(s, 8));
    e.finalStatus = uint32_t(sqlite3_column_int64(s, 9));
    e.sequence = uint32_t(sqlite3_column_int64(s, 10));
    e.uniqueValue = uint32_t(sqlite3_column_int64(s, 11));
    e.ioControlCode = uint32_t(sqlite3_column_int64(s, 12));
    e.deviceOffset = sqlite3_column_int64(s, 13);
    e.strings = splitStrings(sqlite3_column_blob(s, 14), sqlite3_column_bytes(s, 14));
    auto d = static_cast<const uint8_t*>(sqlite3_column_blob(s, 15));
    // A zero-length blob comes back as a null pointer.
    if (d) e.data.assign(d, d + sqlite3_column_bytes(s, 15));
    out.push_back(std::move(e));
  }
  sqlite3_finalize(s);
  return std::vector<Entry>(out.rbegin(), out.rend());
}

bool clear(std::string* error) {
  Log& log = theLog();
  std::lock_guard<std::mutex> lock(log.mu_);
  if (!log.open(error)) return false;
  if (!log.writable_) {
    if (error) *error = "the event log is read-only for this user";
    return false;
  }
  return log.exec("BEGIN IMMEDIATE; DELETE FROM entries; COMMIT;", error);
}

const char* severityName(uint32_t id) {
  // The shift leaves 0 to 3, so default means 3: 0xC0001B58 gives 3, 0x40001B76 gives 1.
  switch (id >> 30) {
    case 0:
      return "Success";
    case 1:
      return "Information";
    case 2:
      return "Warning";
    default:
      return "Error";
  }
}

uint16_t typeOfId(uint32_t id) {
  switch (id >> 30) {
    case 0:
      return kSuccess;
    case 1:
      return kInformation;
    case 2:
      return kWarning;
    default:
      return kError;
  }
}

const char* typeName(uint16_t type) {
  // Matches whole values, so a combination of type bits is "Unknown".
  switch (type) {
    case kSuccess:
      return "Success";
    case kError:
      return "Error";
    case kWarning:
      return "Warning";
    case kInformation:
      return "Information";
    case kAuditSuccess:
      return "Audit Success";
    case kAuditFailure:
      return "Audit Failure";
  }
  return "Unknown";
}

}  // namespace kl::evlog
