// The registry store shared by the Win32 and kernel registry calls and the
// registry tools.
//
// HKEY_LOCAL_MACHINE is one SQLite database, <registry dir>/machine.db, owned
// by whoever created it (mode 0644): its owner and root write, others read.
// HKEY_CURRENT_USER is <registry dir>/users/<uid>.db (mode 0600, owned by
// that user; the folder only the registry's owner and root write); HKEY_USERS
// lists those files by uid. A user hive that is not a regular file of its
// user is never used (ForeignHive). Key and value names compare without regard to
// case (ASCII, Latin, Greek and Cyrillic letters) and keep the case they were
// created with. Value types and bytes are stored exactly as given. Every write
// is one transaction, and a read is one statement on one snapshot, so no
// process ever sees a torn value; several processes share a hive at once.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kl::reg {

// Value types.
enum : uint32_t {
  kNone = 0,
  kSz = 1,
  kExpandSz = 2,
  kBinary = 3,
  kDword = 4,
  kDwordBigEndian = 5,
  kLink = 6,
  kMultiSz = 7,
  kQword = 11,
};

constexpr size_t kMaxKeyNameLength = 255;      // UTF-16 units of one key name
constexpr size_t kMaxValueNameLength = 16383;  // UTF-16 units of a value name

enum class Hive { LocalMachine, CurrentUser, Users };

enum class Status {
  Ok,
  NotFound,       // no such key or value
  AccessDenied,   // the hive is read-only for this user, or the key was opened for reading
  BadPath,        // a key path with an empty component
  BadName,        // a name too long or not valid text
  BadData,        // data that does not fit its type (a REG_DWORD not of 4 bytes, ...)
  KeyDeleted,     // the key was deleted after it was opened
  HasSubkeys,     // a key to delete still has sub-keys
  NoMoreItems,    // enumeration index past the end
  StoreFailure,   // the database could not be opened, read or written
  AlreadyExists,  // a key that must be new exists
  ForeignHive,    // a user hive (or its folder) another user could have made or may write
};

// A sentence describing the status, for messages.
const char* statusText(Status s);
// The calling thread's last StoreFailure: the store's file and what went
// wrong ("<root>/registry/machine.db: file is not a database"); empty when
// there was none.
const std::string& lastStoreFailure();

// The stored bytes of a string value (REG_SZ, REG_EXPAND_SZ): UTF-16LE with
// its terminator. A REG_MULTI_SZ is these for each string, then two zero bytes.
std::vector<uint8_t> stringValueBytes(std::string_view utf8);

struct Value {
  std::string name;  // UTF-8
  uint32_t type = kNone;
  std::vector<uint8_t> data;
};

struct KeyInfo {
  uint32_t subKeys = 0;
  uint32_t maxSubKeyLength = 0;  // UTF-16 units
  uint32_t values = 0;
  uint32_t maxValueNameLength = 0;  // UTF-16 units
  uint32_t maxValueSize = 0;        // bytes
  uint64_t lastWrite = 0;           // 100 ns since 1601
};

class HiveStore;

// An open key. Copies share the key; a default-constructed Key is invalid.
class Key {
 public:
  Key() = default;

  // The root key of a hive, opened for reading or writing.
  static Status root(Hive hive, bool write, Key& out);
  // Opens "HKEY_LOCAL_MACHINE\..." / "HKLM\..." (also HKCU, HKU, HKCR).
  static Status openPath(std::string_view fullPath, bool write, Key& out);
  static Status createPath(std::string_view fullPath, Key& out, bool* created = nullptr);

  bool valid() const { return hive_ != nullptr || usersRoot_; }
  bool writable() const { return write_; }
  const std::string& path() const { return path_; }

  // Opens an existing sub-key ("" opens this key again). A missing key is NotFound.
  Status open(std::string_view subPath, bool write, Key& out) const;
  // Opens or creates a sub-key and every missing key on its path, for writing.
  Status create(std::string_view subPath, Key& out, bool* created = nullptr) const;

  Status query(std::string_view valueName, Value& out) const;
  Status set(std::string_view valueName, uint32_t type, const void* data, size_t size) const;
  Status removeValue(std::string_view valueName) const;
  // Deletes a sub-key that has no sub-keys of its own.
  Status removeKey(std::string_view subPath) const;
  // Deletes a sub-key with everything below it.
  Status removeTree(std::string_view subPath) const;

  Status subKeyNames(std::vector<std::string>& out) const;  // sorted without regard to case
  Status values(std::vector<Value>& out) const;             // in creation order
  Status info(KeyInfo& out) const;
  Status flush() const;

 private:
  std::shared_ptr<HiveStore> hive_;
  int64_t id_ = 0;
  std::string path_;
  bool write_ = false;
  bool usersRoot_ = false;  // HKEY_USERS itself: its sub-keys are the user hives

  friend class HiveStore;
};

// One change of a batch: paths are relative to the hive's root.
struct Change {
  enum Kind { CreateKey, CreateNewKey, DeleteTree, SetValue, DeleteValue } kind = CreateKey;
  std::string keyPath;
  std::string valueName;
  uint32_t type = kNone;
  std::vector<uint8_t> data;
};

// Applies every change to one hive in one transaction: all of them or, on
// the first failure (its index in *failed), none. CreateNewKey fails with
// AlreadyExists when the key exists. Deleting a key or value
// that does not exist is no failure; setting a value creates its key.
Status applyChanges(Hive hive, const std::vector<Change>& changes, size_t* failed = nullptr);

// Splits "HKEY_LOCAL_MACHINE\rest" (or HKLM, HKCU, HKU, HKCR, HKEY_CURRENT_USER,
// HKEY_USERS, HKEY_CLASSES_ROOT) into its hive and the rest. HKEY_CLASSES_ROOT
// is HKEY_LOCAL_MACHINE\SOFTWARE\Classes. Returns false for an unknown root.
bool splitPath(std::string_view fullPath, Hive& hive, std::string& rest);

// The name of a hive's root key ("HKEY_LOCAL_MACHINE").
const char* hiveName(Hive hive);

// Name comparison: the folded form of a name; two names match when their
// folded forms are equal.
std::string foldName(std::string_view name);

}  // namespace kl::reg
