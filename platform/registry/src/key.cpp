/*
 * Carries out the registry calls on rows of a hive's keys and vals tables. A public call checks
 * its arguments, then runs the row helpers inside one read or write lambda of the HiveStore, where
 * any status but Ok rolls a write back. The helpers start no transaction themselves, and a lambda
 * must not call read or write again, because the store's mutex is not recursive. Row 1 is the root
 * of each hive. HKEY_USERS has no rows: the first component of a path picks a user's hive and the
 * rest is resolved there.
 */
#include "hive_store.h"
#include "names.h"

#include "kl/clock.h"
#include "kl/utf.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>

namespace kl::reg {
namespace {

// A Key holds only a row id, so its key may have been deleted since it was opened, perhaps by
// another process. The ids are AUTOINCREMENT and not handed out again, so a stale id finds no row
// rather than some newer key.
bool keyExists(HiveStore& h, int64_t id) {
  Query q(h, "SELECT 1 FROM keys WHERE id = ?1");
  return q.bind(1, id).step();
}

// The id of a direct sub-key, or 0.
int64_t child(HiveStore& h, int64_t parent, std::string_view name) {
  Query q(h, "SELECT id FROM keys WHERE parent = ?1 AND fold = ?2");
  q.bind(1, parent).bind(2, foldName(name));
  return q.step() ? q.i64(0) : 0;
}

// Stamps this one key, not its ancestors. Callers use it on a key whose values or direct sub-keys
// have changed.
void touch(HiveStore& h, int64_t id) {
  Query q(h, "UPDATE keys SET written = ?2 WHERE id = ?1");
  q.bind(1, id).bind(2, int64_t(kl::clock::wall100ns())).step();
}

std::string joinPath(const std::string& base, std::string_view sub) {
  // Without this an empty sub-path would leave a trailing backslash on the key's path.
  if (sub.empty()) return base;
  return base + "\\" + std::string(sub);
}

// Resolves a path below the key; NotFound when a component is missing.
Status resolve(HiveStore& h, int64_t from, const std::vector<std::string_view>& parts, int64_t& id) {
  // Tells a deleted starting key apart from a missing component, which gives NotFound below. With
  // no parts the starting key itself is the result.
  if (!keyExists(h, from)) return Status::KeyDeleted;
  id = from;
  for (std::string_view p : parts) {
    // The Query inside child ends with each call, which resets the cached statement before the
    // next component uses the same one.
    id = child(h, id, p);
    if (!id) return Status::NotFound;
  }
  return Status::Ok;
}

// Splits "<uid>\rest" for a path below HKEY_USERS.
Status splitUsersPath(std::string_view path, uid_t& uid, std::string_view& rest) {
  std::vector<std::string_view> parts;
  if (Status s = splitKeyPath(path, parts); s != Status::Ok) return s;
  if (parts.empty()) return Status::BadPath;
  unsigned long v = 0;
  auto [p, ec] = std::from_chars(parts[0].data(), parts[0].data() + parts[0].size(), v);
  // The whole component must be a decimal number: "1000x", a name or a number out of range is
  // simply a sub-key that does not exist.
  if (ec != std::errc() || p != parts[0].data() + parts[0].size()) return Status::NotFound;
  uid = uid_t(v);
  // For "1000\Software" the first part has 4 characters, so the rest starts at offset 5, after the
  // backslash. It is a view into path and must not outlive the caller's text.
  rest = parts.size() > 1 ? path.substr(parts[0].size() + 1) : std::string_view();
  return Status::Ok;
}

// Creates the missing keys of a path inside a write transaction.
int64_t createIn(HiveStore& h, int64_t from, const std::vector<std::string_view>& parts, bool& made) {
  int64_t id = from;
  int64_t now = int64_t(kl::clock::wall100ns());
  made = false;
  for (std::string_view p : parts) {
    int64_t c = child(h, id, p);
    if (!c) {
      Query q(h, "INSERT INTO keys(parent, name, fold, written) VALUES(?1, ?2, ?3, ?4)");
      q.bind(1, id).bind(2, p).bind(3, foldName(p)).bind(4, now).step();
      // Taken right after the insert, while the connection's last row id is still that of the new
      // key.
      c = sqlite3_last_insert_rowid(h.db());
      // The parent gained a sub-key, so its write time changes too.
      touch(h, id);
      made = true;
    } else {
      // Only the last component decides made: it tells whether the key the path names is new.
      // Below a new key nothing exists yet, so once one component is created all later ones are as
      // well. An empty path leaves it false.
      made = false;
    }
    id = c;
  }
  return id;
}

// Setting an existing value updates its row in place, so it keeps its id, and with it its position
// in creation order, and the spelling it was created with: "Path" set again as "PATH" stays "Path"
// with the new type and data.
void setIn(HiveStore& h, int64_t id, std::string_view name, uint32_t type, const void* data, size_t size) {
  Query q(h,
          "INSERT INTO vals(key, name, fold, type, data) VALUES(?1, ?2, ?3, ?4, ?5) "
          "ON CONFLICT(key, fold) DO UPDATE SET type = excluded.type, data = excluded.data");
  q.bind(1, id).bind(2, name).bind(3, foldName(name)).bind(4, int64_t(type)).bindBlob(5, data, size);
  q.step();
  touch(h, id);
}

bool removeValueIn(HiveStore& h, int64_t id, std::string_view name) {
  Query q(h, "DELETE FROM vals WHERE key = ?1 AND fold = ?2");
  q.bind(1, id).bind(2, foldName(name)).step();
  // The count must be read before touch, whose own UPDATE would replace it.
  if (sqlite3_changes(h.db()) == 0) return false;
  touch(h, id);
  return true;
}

// Deletes the key and all its descendants, found by walking the parent links from id. It has no
// guard for the hive's root, so callers must refuse row 1 beforehand.
void removeTreeIn(HiveStore& h, int64_t id) {
  Query p(h, "SELECT parent FROM keys WHERE id = ?1");
  // Read first, since the row that names the parent is gone after the deletes.
  int64_t parent = p.bind(1, id).step() ? p.i64(0) : 0;
  // Values go before keys: the walk needs the key rows, and with those deleted it would reach no
  // descendant and leave their values behind.
  Query dv(h,
           "WITH RECURSIVE t(id) AS (SELECT ?1 UNION ALL SELECT k.id FROM keys k JOIN t ON k.parent = t.id) "
           "DELETE FROM vals WHERE key IN t");
  dv.bind(1, id).step();
  Query dk(h,
           "WITH RECURSIVE t(id) AS (SELECT ?1 UNION ALL SELECT k.id FROM keys k JOIN t ON k.parent = t.id) "
           "DELETE FROM keys WHERE id IN t");
  dk.bind(1, id).step();
  // The root's parent is 0, which is no row to stamp.
  if (parent) touch(h, parent);
}

// Opens the hive named by the first component and gives its root key, leaving in rest the part
// still to be resolved, a view into path. With create, a missing hive file is made if the caller
// is that user or root; otherwise it is NotFound.
Status userRoot(std::string_view path, bool write, bool create, Key& userKey, std::string_view& rest) {
  uid_t uid = 0;
  if (Status s = splitUsersPath(path, uid, rest); s != Status::Ok) return s;
  std::shared_ptr<HiveStore> h;
  if (Status s = HiveStore::user(uid, create, h); s != Status::Ok) return s;
  if (write && !h->writable()) return Status::AccessDenied;
  userKey = HiveStore::makeKey(h, 1, "HKEY_USERS\\" + std::to_string(uid), write);
  return Status::Ok;
}

}  // namespace

// Writes each UTF-16 unit low byte first, whatever the host's byte order, then a zero unit. "A"
// gives 41 00 00 00, and an empty string still gives the two terminator bytes.
std::vector<uint8_t> stringValueBytes(std::string_view utf8) {
  std::u16string w = kl::utf::toUtf16(utf8);
  std::vector<uint8_t> out;
  out.reserve((w.size() + 1) * 2);
  for (char16_t c : w) {
    out.push_back(uint8_t(c & 0xFF));
    out.push_back(uint8_t(c >> 8));
  }
  out.push_back(0);
  out.push_back(0);
  return out;
}

const char* statusText(Status s) {
  switch (s) {
    case Status::Ok:
      return "the operation completed successfully";
    case Status::NotFound:
      return "the key or value does not exist";
    case Status::AccessDenied:
      return "access is denied";
    case Status::BadPath:
      return "the key path has an empty component";
    case Status::BadName:
      return "the name is too long or not valid text (key names are at most 255 characters, value names at most 16383)";
    case Status::BadData:
      return "the data does not fit the value type (REG_DWORD needs 4 bytes, REG_QWORD 8)";
    case Status::KeyDeleted:
      return "the key has been deleted";
    case Status::HasSubkeys:
      return "the key has sub-keys";
    case Status::NoMoreItems:
      return "no more items";
    case Status::StoreFailure:
      return "the registry store could not be read or written";
    case Status::AlreadyExists:
      return "the key already exists";
    case Status::ForeignHive:
      return "the user's hive is not used: its file, or a file or folder beside it, is not that user's own or others "
             "may "
             "write it";
  }
  return "unknown status";
}

const char* hiveName(Hive hive) {
  switch (hive) {
    case Hive::LocalMachine:
      return "HKEY_LOCAL_MACHINE";
    case Hive::CurrentUser:
      return "HKEY_CURRENT_USER";
    case Hive::Users:
      return "HKEY_USERS";
  }
  return "";
}

// The root name is folded first, so "hklm" matches as well; the literals compared with must
// therefore be in folded form. "HKCR\.txt" becomes LocalMachine with the rest
// "SOFTWARE\Classes\.txt". A name without a backslash has an empty rest. On false, rest has
// already been overwritten but hive has not.
bool splitPath(std::string_view full, Hive& hive, std::string& rest) {
  size_t cut = full.find('\\');
  std::string root = foldName(full.substr(0, cut));
  rest = cut == std::string_view::npos ? std::string() : std::string(full.substr(cut + 1));
  if (root == "HKEY_LOCAL_MACHINE" || root == "HKLM") {
    hive = Hive::LocalMachine;
  } else if (root == "HKEY_CURRENT_USER" || root == "HKCU") {
    hive = Hive::CurrentUser;
  } else if (root == "HKEY_USERS" || root == "HKU") {
    hive = Hive::Users;
  } else if (root == "HKEY_CLASSES_ROOT" || root == "HKCR") {
    hive = Hive::LocalMachine;
    rest = rest.empty() ? std::string("SOFTWARE\\Classes") : "SOFTWARE\\Classes\\" + rest;
  } else {
    return false;
  }
  return true;
}

Status Key::root(Hive hive, bool write, Key& out) {
  std::shared_ptr<HiveStore> h;
  Status s = Status::Ok;
  switch (hive) {
    case Hive::LocalMachine:
      s = HiveStore::machine(h);
      break;
    case Hive::CurrentUser:
      // Goes by the effective uid and creates the hive file on first use.
      s = HiveStore::user(geteuid(), true, h);
      break;
    case Hive::Users:
      out = HiveStore::makeUsersRoot(write && geteuid() == 0);
      // Only root gets HKEY_USERS for writing. Others are refused, though out has by then been set
      // to a read-only key.
      return write && geteuid() != 0 ? Status::AccessDenied : Status::Ok;
  }
  if (s != Status::Ok) return s;
  if (write && !h->writable()) return Status::AccessDenied;
  out = HiveStore::makeKey(h, 1, hiveName(hive), write);
  return Status::Ok;
}

Status Key::openPath(std::string_view fullPath, bool write, Key& out) {
  Hive hive;
  std::string rest;
  if (!splitPath(fullPath, hive, rest)) return Status::NotFound;
  Key r;
  // Reading is enough here, because open checks the wanted access against the hive itself. Asking
  // to write would also keep ordinary users from reaching their own hive through HKEY_USERS.
  if (Status s = root(hive, false, r); s != Status::Ok) return s;
  return r.open(rest, write, out);
}

Status Key::createPath(std::string_view fullPath, Key& out, bool* created) {
  Hive hive;
  std::string rest;
  if (!splitPath(fullPath, hive, rest)) return Status::NotFound;
  Key r;
  // HKEY_USERS is opened for reading because only root may open it for writing; create then checks
  // write access on the user's hive instead.
  if (Status s = root(hive, hive != Hive::Users, r); s != Status::Ok) return s;
  return r.create(rest, out, created);
}

// The access asked for is checked against the hive, not against this key, so a key opened for
// reading can still open a writable one. The new key's path keeps the caller's spelling, not the
// stored one.
Status Key::open(std::string_view subPath, bool write, Key& out) const {
  if (!valid()) return Status::KeyDeleted;
  if (usersRoot_) {
    if (subPath.empty()) {
      if (write && geteuid() != 0) return Status::AccessDenied;
      out = HiveStore::makeUsersRoot(write);
      return Status::Ok;
    }
    Key u;
    std::string_view rest;
    if (Status s = userRoot(subPath, write, false, u, rest); s != Status::Ok) return s;
    return u.open(rest, write, out);
  }
  std::vector<std::string_view> parts;
  if (Status s = splitKeyPath(subPath, parts); s != Status::Ok) return s;
  // Checked before the lookup, so on a read-only hive a write request gives AccessDenied even when
  // the key is missing.
  if (write && !hive_->writable()) return Status::AccessDenied;
  int64_t id = 0;
  Status s = hive_->read([&] { return resolve(*hive_, id_, parts, id); });
  if (s != Status::Ok) return s;
  out = HiveStore::makeKey(hive_, id, joinPath(path_, subPath), write);
  return Status::Ok;
}

Status Key::create(std::string_view subPath, Key& out, bool* created) const {
  if (!valid()) return Status::KeyDeleted;
  if (usersRoot_) {
    Key u;
    std::string_view rest;
    if (Status s = userRoot(subPath, true, true, u, rest); s != Status::Ok) return s;
    return u.create(rest, out, created);
  }
  std::vector<std::string_view> parts;
  if (Status s = splitKeyPath(subPath, parts); s != Status::Ok) return s;
  // Unlike open, this needs the key itself to have been opened for writing. The HKEY_USERS branch
  // above is exempt, since userRoot returns a writable key or fails.
  if (!write_ || !hive_->writable()) return Status::AccessDenied;
  int64_t id = id_;
  bool made = false;
  Status s = hive_->write([&] {
    if (!keyExists(*hive_, id_)) return Status::KeyDeleted;
    id = createIn(*hive_, id_, parts, made);
    return Status::Ok;
  });
  if (s != Status::Ok) return s;
  // Reported only after the commit; on failure neither created nor out is touched.
  if (created) *created = made;
  out = HiveStore::makeKey(hive_, id, joinPath(path_, subPath), true);
  return Status::Ok;
}

Status Key::query(std::string_view valueName, Value& out) const {
  if (!valid()) return Status::KeyDeleted;
  if (usersRoot_) return Status::NotFound;
  if (Status s = checkValueName(valueName); s != Status::Ok) return s;
  return hive_->read([&] {
    Query q(*hive_, "SELECT name, type, data FROM vals WHERE key = ?1 AND fold = ?2");
    q.bind(1, id_).bind(2, foldName(valueName));
    // The key is looked up only after a miss, to tell a missing value from a deleted key. Both
    // statements run in one transaction and so see the same snapshot.
    if (!q.step()) return keyExists(*hive_, id_) ? Status::NotFound : Status::KeyDeleted;
    out.name = q.text(0);
    out.type = uint32_t(q.i64(1));
    out.data = q.blob(2);
    return Status::Ok;
  });
}

Status Key::set(std::string_view valueName, uint32_t type, const void* data, size_t size) const {
  if (!valid()) return Status::KeyDeleted;
  if (usersRoot_ || !write_) return Status::AccessDenied;
  if (Status s = checkValueName(valueName); s != Status::Ok) return s;
  if (Status s = checkData(type, size); s != Status::Ok) return s;
  // Null data is accepted with size 0; bindBlob then binds an empty blob, as the column takes no
  // NULL.
  if (size && !data) return Status::BadData;
  return hive_->write([&] {
    if (!keyExists(*hive_, id_)) return Status::KeyDeleted;
    setIn(*hive_, id_, valueName, type, data, size);
    return Status::Ok;
  });
}

Status Key::removeValue(std::string_view valueName) const {
  if (!valid()) return Status::KeyDeleted;
  if (usersRoot_ || !write_) return Status::AccessDenied;
  if (Status s = checkValueName(valueName); s != Status::Ok) return s;
  return hive_->write([&] {
    if (!keyExists(*hive_, id_)) return Status::KeyDeleted;
    return removeValueIn(*hive_, id_, valueName) ? Status::Ok : Status::NotFound;
  });
}

// An empty path names this key itself, so a key can delete itself unless it is the hive's root;
// afterwards its handle gives KeyDeleted.
Status Key::removeKey(std::string_view subPath) const {
  if (!valid()) return Status::KeyDeleted;
  if (usersRoot_ || !write_) return Status::AccessDenied;
  std::vector<std::string_view> parts;
  if (Status s = splitKeyPath(subPath, parts); s != Status::Ok) return s;
  return hive_->write([&] {
    int64_t id = 0;
    if (Status s = resolve(*hive_, id_, parts, id); s != Status::Ok) return s;
    // Row 1 is created with the hive and every path starts from it, so it must stay.
    if (id == 1) return Status::AccessDenied;
    Query c(*hive_, "SELECT 1 FROM keys WHERE parent = ?1 LIMIT 1");
    // The check and the deletes share one write transaction, so no other process can add a sub-key
    // in between.
    if (c.bind(1, id).step()) return Status::HasSubkeys;
    Query p(*hive_, "SELECT parent FROM keys WHERE id = ?1");
    int64_t parent = p.bind(1, id).step() ? p.i64(0) : 0;
    Query dv(*hive_, "DELETE FROM vals WHERE key = ?1");
    dv.bind(1, id).step();
    Query dk(*hive_, "DELETE FROM keys WHERE id = ?1");
    dk.bind(1, id).step();
    if (parent) touch(*hive_, parent);
    return Status::Ok;
  });
}

Status Key::removeTree(std::string_view subPath) const {
  if (!valid()) return Status::KeyDeleted;
  if (usersRoot_ || !write_) return Status::AccessDenied;
  std::vector<std::string_view> parts;
  if (Status s = splitKeyPath(subPath, parts); s != Status::Ok) return s;
  return hive_->write([&] {
    int64_t id = 0;
    if (Status s = resolve(*hive_, id_, parts, id); s != Status::Ok) return s;
    if (id == 1) return Status::AccessDenied;
    removeTreeIn(*hive_, id);
    return Status::Ok;
  });
}

Status Key::subKeyNames(std::vector<std::string>& out) const {
  out.clear();
  if (!valid()) return Status::KeyDeleted;
  if (usersRoot_) {
    // The uids come sorted as text, so "1000" stands before "999".
    out = HiveStore::userHives();
    return Status::Ok;
  }
  return hive_->read([&] {
    if (!keyExists(*hive_, id_)) return Status::KeyDeleted;
    Query q(*hive_, "SELECT name FROM keys WHERE parent = ?1 AND id != 1 ORDER BY fold");
    q.bind(1, id_);
    while (q.step()) out.push_back(q.text(0));
    return Status::Ok;
  });
}

Status Key::values(std::vector<Value>& out) const {
  out.clear();
  if (!valid()) return Status::KeyDeleted;
  if (usersRoot_) return Status::Ok;
  return hive_->read([&] {
    if (!keyExists(*hive_, id_)) return Status::KeyDeleted;
    // Ids grow with each insert, which gives creation order. A value deleted and set again moves
    // to the end.
    Query q(*hive_, "SELECT name, type, data FROM vals WHERE key = ?1 ORDER BY id");
    q.bind(1, id_);
    while (q.step()) out.push_back(Value{q.text(0), uint32_t(q.i64(1)), q.blob(2)});
    return Status::Ok;
  });
}

Status Key::info(KeyInfo& out) const {
  out = KeyInfo{};
  std::vector<std::string> subs;
  if (usersRoot_) {
    subKeyNames(subs);
    out.subKeys = uint32_t(subs.size());
    // These names are all digits, so their byte count equals their length in UTF-16 units.
    for (auto& n : subs) out.maxSubKeyLength = std::max<uint32_t>(out.maxSubKeyLength, uint32_t(n.size()));
    return Status::Ok;
  }
  if (!valid()) return Status::KeyDeleted;
  return hive_->read([&] {
    if (!keyExists(*hive_, id_)) return Status::KeyDeleted;
    Query k(*hive_, "SELECT name FROM keys WHERE parent = ?1 AND id != 1");
    k.bind(1, id_);
    while (k.step()) {
      ++out.subKeys;
      out.maxSubKeyLength = std::max(out.maxSubKeyLength, uint32_t(utf::utf16Length(k.text(0))));
    }
    // The length of a blob is its byte count, so the data itself need not be copied out.
    Query v(*hive_, "SELECT name, length(data) FROM vals WHERE key = ?1");
    v.bind(1, id_);
    while (v.step()) {
      ++out.values;
      out.maxValueNameLength = std::max(out.maxValueNameLength, uint32_t(utf::utf16Length(v.text(0))));
      out.maxValueSize = std::max(out.maxValueSize, uint32_t(v.i64(1)));
    }
    Query w(*hive_, "SELECT written FROM keys WHERE id = ?1");
    if (w.bind(1, id_).step()) out.lastWrite = uint64_t(w.i64(0));
    return Status::Ok;
  });
}

Status applyChanges(Hive hive, const std::vector<Change>& changes, size_t* failed) {
  if (failed) *failed = 0;
  Key root;
  if (Status s = Key::root(hive, true, root); s != Status::Ok) return s;
  // A batch works on the rows of one hive, and HKEY_USERS has none, so even root is refused.
  if (HiveStore::isUsersRoot(root)) return Status::AccessDenied;
  // Every change is checked before the transaction starts.
  std::vector<std::vector<std::string_view>> paths(changes.size());
  for (size_t i = 0; i < changes.size(); ++i) {
    // The parts stored in paths are views, so this must stay a reference to the caller's change,
    // not a copy that ends with the loop step.
    const Change& c = changes[i];
    Status s = splitKeyPath(c.keyPath, paths[i]);
    if (s == Status::Ok && (c.kind == Change::SetValue || c.kind == Change::DeleteValue))
      s = checkValueName(c.valueName);
    if (s == Status::Ok && c.kind == Change::SetValue) s = checkData(c.type, c.data.size());
    // An empty path would delete the hive's root, which removeTreeIn does not check.
    if (s == Status::Ok && c.kind == Change::DeleteTree && paths[i].empty()) s = Status::AccessDenied;
    if (s != Status::Ok) {
      if (failed) *failed = i;
      return s;
    }
  }
  // The reference stays valid because root, which shares ownership of the store, lives until the
  // function returns.
  HiveStore& h = *HiveStore::hiveOf(root);
  // Changes run in order and each sees the ones before it: a DeleteTree of "A" followed by a
  // CreateNewKey of "A" succeeds, while two CreateNewKey of "A" fail at the second and undo the
  // whole batch.
  return h.write([&] {
    for (size_t i = 0; i < changes.size(); ++i) {
      const Change& c = changes[i];
      int64_t id = 0;
      bool made = false;
      switch (c.kind) {
        case Change::CreateKey:
          createIn(h, 1, paths[i], made);
          break;
        case Change::CreateNewKey:
          // Any other result means the path is not there yet; createIn then also makes missing
          // parents. The empty path is the root, which exists, so it gives AlreadyExists.
          if (resolve(h, 1, paths[i], id) == Status::Ok) {
            if (failed) *failed = i;
            return Status::AlreadyExists;
          }
          createIn(h, 1, paths[i], made);
          break;
        case Change::SetValue:
          id = createIn(h, 1, paths[i], made);
          setIn(h, id, c.valueName, c.type, c.data.data(), c.data.size());
          break;
        case Change::DeleteValue:
          // A missing key or value is passed over, so deleting something twice does not fail the
          // batch.
          if (resolve(h, 1, paths[i], id) == Status::Ok) removeValueIn(h, id, c.valueName);
          break;
        case Change::DeleteTree:
          if (resolve(h, 1, paths[i], id) == Status::Ok) removeTreeIn(h, id);
          break;
      }
    }
    return Status::Ok;
  });
}

Status Key::flush() const {
  if (!valid()) return Status::KeyDeleted;
  // Changes are already committed by now; this only asks SQLite to move the write-ahead log into
  // the database file, without waiting for other users of it. HKEY_USERS has no store of its own
  // to flush.
  if (hive_) hive_->checkpoint();
  return Status::Ok;
}

}  // namespace kl::reg
