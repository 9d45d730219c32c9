/*
 * Maps HKEY values to open registry keys held by shared pointers. Predefined roots are opened on
 * first lookup and cached; other keys enter the table through insertRegKey and leave through
 * removeRegKey, with one mutex guarding table, cache and counter. Access masks have generic rights
 * replaced by specific ones, and store statuses become Win32 error codes.
 */
#include "registry_handles.h"

#include <map>
#include <mutex>

namespace kl::win32 {
namespace {

std::mutex g_mutex;
std::map<ULONG_PTR, std::shared_ptr<RegKeyHandle>>& table() {
  // Allocated once and never freed, so lookups from static destructors still work.
  static auto* t = new std::map<ULONG_PTR, std::shared_ptr<RegKeyHandle>>();
  return *t;
}
ULONG_PTR g_next = 0x2000;

// The root key a predefined handle names, opened for writing when the hive allows it.
std::shared_ptr<RegKeyHandle> predefined(HKEY h) {
  using kl::reg::Hive;
  using kl::reg::Key;
  using kl::reg::Status;
  Hive hive;
  bool classes = false;
  if (h == HKEY_LOCAL_MACHINE) {
    hive = Hive::LocalMachine;
  } else if (h == HKEY_CURRENT_USER) {
    hive = Hive::CurrentUser;
  } else if (h == HKEY_USERS) {
    hive = Hive::Users;
  } else if (h == HKEY_CLASSES_ROOT) {
    hive = Hive::LocalMachine;
    classes = true;
  } else {
    return nullptr;
  }
  auto k = std::make_shared<RegKeyHandle>();
  bool write = true;
  if (Key::root(hive, true, k->key) != Status::Ok) {
    write = false;
    if (Key::root(hive, false, k->key) != Status::Ok) return nullptr;
  }
  if (classes) {
    Key c;
    // A writable hive gets the Classes key created if needed; a read-only one must already have
    // it, or the lookup fails.
    Status s = write ? k->key.create("SOFTWARE\\Classes", c) : k->key.open("SOFTWARE\\Classes", false, c);
    if (s != Status::Ok) return nullptr;
    k->key = c;
  }
  k->access = write ? KEY_ALL_ACCESS : KEY_READ;
  return k;
}

}  // namespace

REGSAM mapRegAccess(REGSAM sam) {
  REGSAM out = sam & ~REGSAM(GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE | GENERIC_ALL);
  if (sam & GENERIC_READ) out |= KEY_READ;
  if (sam & GENERIC_WRITE) out |= KEY_WRITE;
  if (sam & GENERIC_EXECUTE) out |= KEY_EXECUTE;
  if (sam & GENERIC_ALL) out |= KEY_ALL_ACCESS;
  return out;
}

// MAXIMUM_ALLOWED alone does not count as writing, so callers resolve it first.
bool regAccessWrites(REGSAM sam) {
  return (mapRegAccess(sam) &
          (KEY_SET_VALUE | KEY_CREATE_SUB_KEY | KEY_CREATE_LINK | DELETE | WRITE_DAC | WRITE_OWNER)) != 0;
}

std::shared_ptr<RegKeyHandle> lookupRegKey(HKEY h) {
  if (!h) return nullptr;
  std::lock_guard<std::mutex> lock(g_mutex);
  ULONG_PTR v = reinterpret_cast<ULONG_PTR>(h);
  if (v >= reinterpret_cast<ULONG_PTR>(HKEY_CLASSES_ROOT) && v <= reinterpret_cast<ULONG_PTR>(HKEY_USERS)) {
    // The four predefined values must be consecutive, as the distance from HKEY_CLASSES_ROOT is
    // the index: HKEY_LOCAL_MACHINE uses slot 2.
    static std::shared_ptr<RegKeyHandle> roots[4];
    auto& r = roots[v - reinterpret_cast<ULONG_PTR>(HKEY_CLASSES_ROOT)];
    // A failed open leaves the slot empty, so the next lookup tries again; a success fixes the
    // root's read or write access for the life of the process.
    if (!r) r = predefined(h);
    return r;
  }
  auto it = table().find(reinterpret_cast<ULONG_PTR>(h));
  return it == table().end() ? nullptr : it->second;
}

HKEY insertRegKey(std::shared_ptr<RegKeyHandle> key) {
  std::lock_guard<std::mutex> lock(g_mutex);
  ULONG_PTR v = g_next;
  // The counter only rises, so a closed handle is not found rather than naming a newer key.
  g_next += 4;
  table()[v] = std::move(key);
  return reinterpret_cast<HKEY>(v);
}

bool removeRegKey(HKEY h) {
  std::lock_guard<std::mutex> lock(g_mutex);
  return table().erase(reinterpret_cast<ULONG_PTR>(h)) != 0;
}

LONG regError(kl::reg::Status s) {
  using kl::reg::Status;
  switch (s) {
    case Status::Ok:
      return ERROR_SUCCESS;
    case Status::NotFound:
      return ERROR_FILE_NOT_FOUND;
    case Status::AccessDenied:
    case Status::ForeignHive:
      return ERROR_ACCESS_DENIED;
    case Status::BadPath:
      return ERROR_BAD_PATHNAME;
    case Status::BadName:
      return ERROR_INVALID_PARAMETER;
    case Status::BadData:
      return ERROR_INVALID_PARAMETER;
    case Status::KeyDeleted:
      return ERROR_KEY_DELETED;
    case Status::HasSubkeys:
      return ERROR_ACCESS_DENIED;
    case Status::NoMoreItems:
      return ERROR_NO_MORE_ITEMS;
    case Status::StoreFailure:
      return ERROR_REGISTRY_IO_FAILED;
    case Status::AlreadyExists:
      return ERROR_ALREADY_EXISTS;
  }
  return ERROR_GEN_FAILURE;
}

}  // namespace kl::win32
