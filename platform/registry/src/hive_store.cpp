#include "hive_store.h"

#include "kl/root.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace kl::reg {
namespace {

constexpr int kBusyTimeoutMs = 30000;

const char* kSchema =
    "CREATE TABLE IF NOT EXISTS keys("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " parent INTEGER NOT NULL,"
    " name TEXT NOT NULL,"
    " fold TEXT NOT NULL,"
    " written INTEGER NOT NULL,"
    " UNIQUE(parent, fold));"
    "CREATE TABLE IF NOT EXISTS vals("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " key INTEGER NOT NULL,"
    " name TEXT NOT NULL,"
    " fold TEXT NOT NULL,"
    " type INTEGER NOT NULL,"
    " data BLOB NOT NULL,"
    " UNIQUE(key, fold));"
    "INSERT OR IGNORE INTO keys(id, parent, name, fold, written) VALUES(1, 0, '', '', 0);";

std::mutex g_cacheMutex;
std::map<std::string, std::shared_ptr<HiveStore>>& cache() {
  static auto* m = new std::map<std::string, std::shared_ptr<HiveStore>>();
  return *m;
}

// The folder of the user hives. Only its owner (the registry's) and root
// make entries in it: a folder others could write to would let them put a
// hive, or the journal files beside one, in a user's place. A folder left
// world-writable by an older store is closed as its owner or root finds it.
std::string usersDir() {
  std::string d = kl::root::registryDir() + "/users";
  struct stat st {};
  if (lstat(d.c_str(), &st) != 0) {
    if (mkdir(d.c_str(), 0755) == 0) chmod(d.c_str(), 0755);
  } else if (S_ISDIR(st.st_mode) && (st.st_mode & 022) && (st.st_uid == geteuid() || geteuid() == 0)) {
    chmod(d.c_str(), 0755);
  }
  return d;
}

// The files of one hive: the database and the journal files SQLite keeps
// beside it.
constexpr const char* kHiveFileSuffixes[] = {"", "-wal", "-shm", "-journal"};

// A user hive is used only when its folder is closed to others and every
// file of it is a regular file of that user that nobody else may write.
Status CheckUserHive(const std::string& folder, const std::string& file, uid_t owner) {
  struct stat st {};
  if (lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || (st.st_mode & 022)) return Status::ForeignHive;
  for (const char* suffix : kHiveFileSuffixes) {
    if (lstat((file + suffix).c_str(), &st) != 0) {
      if (errno == ENOENT && *suffix != 0) continue;
      return errno == ENOENT ? Status::NotFound : Status::StoreFailure;
    }
    if (!S_ISREG(st.st_mode) || st.st_uid != owner || (st.st_mode & 022)) return Status::ForeignHive;
  }
  return Status::Ok;
}

thread_local std::string g_lastFailure;

}  // namespace

void noteFailure(const std::string& file, const std::string& what) { g_lastFailure = file + ": " + what; }

const std::string& lastStoreFailure() { return g_lastFailure; }

HiveStore::~HiveStore() {
  for (auto& [sql, s] : stmts_) sqlite3_finalize(s);
  if (db_) sqlite3_close(db_);
}

void HiveStore::fail(const char* what) {
  throw StoreError{std::string(what) + ": " + sqlite3_errmsg(db_), sqlite3_errcode(db_)};
}

void HiveStore::exec(const char* sql) {
  char* err = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &err) != SQLITE_OK) {
    std::string msg = err ? err : "unknown";
    sqlite3_free(err);
    throw StoreError{msg, sqlite3_errcode(db_)};
  }
}

sqlite3_stmt* HiveStore::stmt(const char* sql) {
  auto it = stmts_.find(sql);
  if (it != stmts_.end()) return it->second;
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr) != SQLITE_OK) fail("prepare");
  stmts_[sql] = s;
  return s;
}

bool HiveStore::ensureProcess() {
  if (pid_ == getpid()) return true;
  // The parent's connection and statements are left alone (closing them here
  // could disturb the parent's database state).
  stmts_.clear();
  db_ = nullptr;
  int flags = (writable_ ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY) | SQLITE_OPEN_NOMUTEX;
  if (sqlite3_open_v2(file_.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
    sqlite3_close(db_);
    db_ = nullptr;
    return false;
  }
  sqlite3_busy_timeout(db_, kBusyTimeoutMs);
  pid_ = getpid();
  return true;
}

void HiveStore::checkpoint() {
  std::lock_guard<std::mutex> lock(mu_);
  if (!ensureProcess()) return;
  sqlite3_wal_checkpoint_v2(db_, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
}

bool HiveStore::setUp() {
  // Processes that open a new hive at once take turns: switching to WAL and
  // creating the tables may meet a lock no busy handler waits for.
  for (int attempt = 0; attempt < 500; ++attempt) {
    try {
      exec("PRAGMA journal_mode=WAL");
      exec("PRAGMA synchronous=NORMAL");
      exec("BEGIN IMMEDIATE");
      try {
        exec(kSchema);
        exec("COMMIT");
      } catch (const StoreError&) {
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
      }
      return true;
    } catch (const StoreError& e) {
      if (e.code != SQLITE_BUSY && e.code != SQLITE_LOCKED) {
        noteFailure(file_, e.what);
        return false;
      }
      usleep(10000);
    }
  }
  return false;
}

Status HiveStore::open(const std::string& file, const std::string& rootName, std::optional<uid_t> owner, bool create,
                       std::shared_ptr<HiveStore>& out) {
  std::lock_guard<std::mutex> lock(g_cacheMutex);
  if (auto it = cache().find(file); it != cache().end()) {
    out = it->second;
    return Status::Ok;
  }
  struct stat st {};
  if (stat(file.c_str(), &st) != 0) {
    if (!create) return Status::NotFound;
    // A new user hive belongs to its user, also when root makes it.
    int fd = ::open(file.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC | O_NOFOLLOW, owner ? 0600 : 0644);
    if (fd < 0 && errno != EEXIST) return errno == EACCES ? Status::AccessDenied : Status::StoreFailure;
    if (fd >= 0) {
      if (owner && *owner != geteuid() && fchown(fd, *owner, gid_t(-1)) != 0) {
        ::close(fd);
        unlink(file.c_str());
        return Status::StoreFailure;
      }
      ::close(fd);
    }
    if (stat(file.c_str(), &st) != 0) return Status::StoreFailure;
  }
  if (owner) {
    const std::string folder = file.substr(0, file.rfind('/'));
    if (Status s = CheckUserHive(folder, file, *owner); s != Status::Ok) return s;
  }
  uid_t me = geteuid();
  bool writable = (me == 0 || st.st_uid == me) && access(file.c_str(), W_OK) == 0;
  if (owner && st.st_uid != me && me != 0 && access(file.c_str(), R_OK) != 0) return Status::AccessDenied;

  std::shared_ptr<HiveStore> h(new HiveStore());
  h->file_ = file;
  h->rootName_ = rootName;
  h->writable_ = writable;
  int flags = (writable ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY) | SQLITE_OPEN_NOMUTEX;
  if (sqlite3_open_v2(file.c_str(), &h->db_, flags, nullptr) != SQLITE_OK) {
    noteFailure(file, h->db_ ? sqlite3_errmsg(h->db_) : "cannot be opened");
    return Status::StoreFailure;
  }
  sqlite3_busy_timeout(h->db_, kBusyTimeoutMs);
  h->pid_ = getpid();
  if (writable && !h->setUp()) return Status::StoreFailure;
  cache()[file] = h;
  out = h;
  return Status::Ok;
}

Status HiveStore::machine(std::shared_ptr<HiveStore>& out) {
  // The owner of the machine hive makes the directory every user keeps a hive in.
  usersDir();
  return open(kl::root::registryDir() + "/machine.db", "HKEY_LOCAL_MACHINE", std::nullopt, true, out);
}

Status HiveStore::user(uid_t uid, bool create, std::shared_ptr<HiveStore>& out) {
  std::string name = uid == geteuid() ? "HKEY_CURRENT_USER" : "HKEY_USERS\\" + std::to_string(uid);
  // A user makes its own hive; root makes any user's (it is then that user's).
  bool mayCreate = create && (uid == geteuid() || geteuid() == 0);
  return open(usersDir() + "/" + std::to_string(uid) + ".db", name, uid, mayCreate, out);
}

std::vector<std::string> HiveStore::userHives() {
  std::vector<std::string> out;
  DIR* d = opendir(usersDir().c_str());
  if (!d) return out;
  while (dirent* e = readdir(d)) {
    std::string n = e->d_name;
    if (n.size() > 3 && n.compare(n.size() - 3, 3, ".db") == 0) {
      std::string uid = n.substr(0, n.size() - 3);
      if (!uid.empty() && std::all_of(uid.begin(), uid.end(), ::isdigit)) out.push_back(uid);
    }
  }
  closedir(d);
  std::sort(out.begin(), out.end());
  return out;
}

Key HiveStore::makeKey(const std::shared_ptr<HiveStore>& hive, int64_t id, std::string path, bool write) {
  Key k;
  k.hive_ = hive;
  k.id_ = id;
  k.path_ = std::move(path);
  k.write_ = write;
  return k;
}

Key HiveStore::makeUsersRoot(bool write) {
  Key k;
  k.usersRoot_ = true;
  k.path_ = "HKEY_USERS";
  k.write_ = write;
  return k;
}

}  // namespace kl::reg
