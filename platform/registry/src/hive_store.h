// One hive file: its SQLite connection, shared by every key of the process
// that is open in it.
#pragma once

#include "kl/registry.h"

#include <sqlite3.h>

#include <sys/types.h>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace kl::reg {

// Thrown inside a transaction when SQLite fails; turned into StoreFailure.
struct StoreError {
  std::string what;
  int code = 0;  // SQLite result code
};

// Keeps the calling thread's last store failure for lastStoreFailure().
void noteFailure(const std::string& file, const std::string& what);

class HiveStore {
 public:
  ~HiveStore();

  // The hive of the local machine, or of one user (by uid). Creates the file
  // when it does not exist and the caller may create it.
  static Status machine(std::shared_ptr<HiveStore>& out);
  static Status user(uid_t uid, bool create, std::shared_ptr<HiveStore>& out);
  // The uids that have a user hive.
  static std::vector<std::string> userHives();

  bool writable() const { return writable_; }
  const std::string& rootName() const { return rootName_; }

  // Runs fn in one transaction (a write takes the database's write lock
  // first); fn's failure rolls everything back.
  template <class F>
  Status read(F&& fn) {
    return run(false, fn);
  }
  template <class F>
  Status write(F&& fn) {
    return run(true, fn);
  }

  // Cached prepared statement, reset and unbound.
  sqlite3_stmt* stmt(const char* sql);
  void exec(const char* sql);
  [[noreturn]] void fail(const char* what);

  // Builds a key of this hive.
  static Key makeKey(const std::shared_ptr<HiveStore>& hive, int64_t id, std::string path, bool write);
  static Key makeUsersRoot(bool write);
  static int64_t idOf(const Key& k) { return k.id_; }
  static const std::shared_ptr<HiveStore>& hiveOf(const Key& k) { return k.hive_; }
  static bool isUsersRoot(const Key& k) { return k.usersRoot_; }

  void checkpoint();
  sqlite3* db() { return db_; }

 private:
  HiveStore() = default;
  bool setUp();
  // owner: the user a private (user) hive must belong to; none for the
  // machine hive.
  static Status open(const std::string& file, const std::string& rootName, std::optional<uid_t> owner, bool create,
                     std::shared_ptr<HiveStore>& out);

  // A forked child never uses its parent's connection: it opens its own.
  bool ensureProcess();

  template <class F>
  Status run(bool write, F& fn) {
    std::lock_guard<std::mutex> lock(mu_);
    if (!ensureProcess()) return Status::StoreFailure;
    try {
      exec(write ? "BEGIN IMMEDIATE" : "BEGIN");
      Status s;
      try {
        s = fn();
      } catch (...) {
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
      }
      if (s == Status::Ok || !write) {
        exec("COMMIT");
      } else {
        exec("ROLLBACK");
      }
      return s;
    } catch (const StoreError& e) {
      noteFailure(file_, e.what);
      return Status::StoreFailure;
    }
  }

  sqlite3* db_ = nullptr;
  pid_t pid_ = 0;
  bool writable_ = false;
  std::string file_;
  std::string rootName_;
  std::mutex mu_;
  std::map<const char*, sqlite3_stmt*> stmts_;
};

// Statement helpers over a cached statement.
class Query {
 public:
  Query(HiveStore& h, const char* sql) : h_(h), s_(h.stmt(sql)) {}
  ~Query() {
    sqlite3_reset(s_);
    sqlite3_clear_bindings(s_);
  }
  Query& bind(int i, int64_t v) {
    sqlite3_bind_int64(s_, i, v);
    return *this;
  }
  Query& bind(int i, std::string_view v) {
    sqlite3_bind_text(s_, i, v.data(), int(v.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Query& bindBlob(int i, const void* d, size_t n) {
    sqlite3_bind_blob64(s_, i, n ? d : "", n, SQLITE_TRANSIENT);
    return *this;
  }
  // True for a row, false when done.
  bool step() {
    int rc = sqlite3_step(s_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    h_.fail("statement");
  }
  int64_t i64(int c) const { return sqlite3_column_int64(s_, c); }
  std::string text(int c) const {
    auto p = reinterpret_cast<const char*>(sqlite3_column_text(s_, c));
    return p ? std::string(p, size_t(sqlite3_column_bytes(s_, c))) : std::string();
  }
  std::vector<uint8_t> blob(int c) const {
    auto p = static_cast<const uint8_t*>(sqlite3_column_blob(s_, c));
    int n = sqlite3_column_bytes(s_, c);
    return p ? std::vector<uint8_t>(p, p + n) : std::vector<uint8_t>();
  }

 private:
  HiveStore& h_;
  sqlite3_stmt* s_;
};

}  // namespace kl::reg
