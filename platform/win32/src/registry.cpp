// Win32 registry calls over the registry store.
#include "registry_handles.h"

#include "kl/utf.h"

#include <cstring>
#include <string>
#include <vector>

using kl::reg::Key;
using kl::reg::Status;
using kl::reg::Value;
using namespace kl::win32;

namespace {

// These types are stored as UTF-16LE, so the A calls convert them both ways; data of other types
// passes through byte for byte.
bool isStringType(DWORD type) { return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ; }

std::string fromWide(LPCWSTR s) {
  if (!s) return {};
  return kl::utf::toUtf8(std::u16string_view(s));
}

// Stored UTF-16LE string bytes as code-page (UTF-8) bytes.
std::vector<uint8_t> storedToAnsi(const std::vector<uint8_t>& data) {
  // Units are read low byte first, and the division drops an odd last byte. The whole data is
  // converted, embedded terminators included, so a REG_MULTI_SZ list keeps its structure: 61 00 00
  // 00 becomes 61 00.
  std::u16string w(data.size() / 2, u'\0');
  for (size_t i = 0; i < w.size(); ++i) w[i] = char16_t(data[2 * i] | (data[2 * i + 1] << 8));
  std::string a = kl::utf::toUtf8(w);
  return std::vector<uint8_t>(a.begin(), a.end());
}

// The inverse of storedToAnsi. The size counts bytes, and terminators within it are converted like
// other characters; none is added here. The two bytes 61 00 become the four bytes 61 00 00 00.
std::vector<uint8_t> ansiToStored(const BYTE* data, DWORD size) {
  std::u16string w = kl::utf::toUtf16(std::string_view(reinterpret_cast<const char*>(data), size));
  std::vector<uint8_t> out(w.size() * 2);
  for (size_t i = 0; i < w.size(); ++i) {
    out[2 * i] = uint8_t(w[i] & 0xFF);
    out[2 * i + 1] = uint8_t(w[i] >> 8);
  }
  return out;
}

// Copies a value to the caller's buffer with the platform's size rules.
LONG deliver(DWORD type, const std::vector<uint8_t>& bytes, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
  if (lpData && !lpcbData) return ERROR_INVALID_PARAMETER;
  if (lpType) *lpType = type;
  if (!lpcbData) return ERROR_SUCCESS;
  DWORD need = DWORD(bytes.size());
  // The needed size is written back so the caller can enlarge the buffer and retry. A null buffer
  // skips this branch and only learns the size: for 10 bytes of data, a buffer of 4 gives
  // ERROR_MORE_DATA and 10, no buffer gives ERROR_SUCCESS and 10.
  if (lpData && *lpcbData < need) {
    *lpcbData = need;
    return ERROR_MORE_DATA;
  }
  if (lpData && need) std::memcpy(lpData, bytes.data(), need);
  *lpcbData = need;
  return ERROR_SUCCESS;
}

// Shared by the A and W query calls; `ansi` only decides whether string data is converted. As
// conversion comes before deliver, the size rules apply to the converted length: "abc" with its
// terminator is 8 stored bytes, but the A call reports 4.
LONG queryValue(HKEY hKey, const std::string& name, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData, bool ansi) {
  auto k = lookupRegKey(hKey);
  if (!k) return ERROR_INVALID_HANDLE;
  if (!(k->access & KEY_QUERY_VALUE)) return ERROR_ACCESS_DENIED;
  Value v;
  if (Status s = k->key.query(name, v); s != Status::Ok) return regError(s);
  if (ansi && isStringType(v.type)) return deliver(v.type, storedToAnsi(v.data), lpType, lpData, lpcbData);
  return deliver(v.type, v.data, lpType, lpData, lpcbData);
}

// Tests the rights recorded in the handle at open time before touching the store. For the A call
// cbData counts the caller's bytes, while the store receives the size of the UTF-16 data.
LONG setValue(HKEY hKey, const std::string& name, DWORD dwType, const BYTE* lpData, DWORD cbData, bool ansi) {
  auto k = lookupRegKey(hKey);
  if (!k) return ERROR_INVALID_HANDLE;
  if (!(k->access & KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
  // Zero bytes with a null pointer is a valid empty value.
  if (cbData && !lpData) return ERROR_NOACCESS;
  if (ansi && isStringType(dwType)) {
    std::vector<uint8_t> w = ansiToStored(lpData, cbData);
    return regError(k->key.set(name, dwType, w.data(), w.size()));
  }
  return regError(k->key.set(name, dwType, lpData, cbData));
}

// Opens relative to an opened or predefined key. The result is cleared first, so a later failure
// leaves the caller with a null handle rather than a stale one.
LONG openKey(HKEY hKey, LPCSTR lpSubKey, REGSAM samDesired, PHKEY phkResult) {
  if (!phkResult) return ERROR_INVALID_PARAMETER;
  *phkResult = nullptr;
  auto parent = lookupRegKey(hKey);
  if (!parent) return ERROR_INVALID_HANDLE;
  REGSAM access = mapRegAccess(samDesired);
  // MAXIMUM_ALLOWED is a request, not a right, so it is replaced before the handle records its
  // access: by KEY_READ, plus KEY_WRITE if the parent's key is writable.
  if (access & MAXIMUM_ALLOWED)
    access = (access & ~MAXIMUM_ALLOWED) | KEY_READ | (parent->key.writable() ? KEY_WRITE : 0);
  auto k = std::make_shared<RegKeyHandle>();
  k->access = access;
  // The store is asked for a writable key only if the resolved rights include one that changes the
  // key, so read-only callers do not need a writable hive.
  if (Status s = parent->key.open(lpSubKey ? lpSubKey : "", regAccessWrites(access), k->key); s != Status::Ok)
    return regError(s);
  *phkResult = insertRegKey(k);
  return ERROR_SUCCESS;
}

}  // namespace

extern "C" {

LONG RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD ulOptions, REGSAM samDesired, PHKEY phkResult) {
  return openKey(hKey, lpSubKey, samDesired, phkResult);
}

LONG RegCreateKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD Reserved, LPSTR lpClass, DWORD dwOptions, REGSAM samDesired,
                     LPSECURITY_ATTRIBUTES lpSecurityAttributes, PHKEY phkResult, LPDWORD lpdwDisposition) {
  if (!phkResult || !lpSubKey) return ERROR_INVALID_PARAMETER;
  *phkResult = nullptr;
  auto parent = lookupRegKey(hKey);
  if (!parent) return ERROR_INVALID_HANDLE;
  REGSAM access = mapRegAccess(samDesired);
  // Unlike in openKey, the maximum here is full access and does not depend on the parent being
  // writable.
  if (access & MAXIMUM_ALLOWED) access = (access & ~MAXIMUM_ALLOWED) | KEY_ALL_ACCESS;
  // An existing key opens with the rights asked for; a missing one needs
  // the right to create sub-keys of the parent.
  auto k = std::make_shared<RegKeyHandle>();
  k->access = access;
  Status s = parent->key.open(lpSubKey, regAccessWrites(access), k->key);
  DWORD disposition = REG_OPENED_EXISTING_KEY;
  if (s == Status::NotFound) {
    if (!(parent->access & KEY_CREATE_SUB_KEY)) return ERROR_ACCESS_DENIED;
    bool created = false;
    // The disposition follows `created`, not the failed open, because the key may have come into
    // being between the two calls.
    s = parent->key.create(lpSubKey, k->key, &created);
    if (s == Status::Ok && created) disposition = REG_CREATED_NEW_KEY;
  }
  if (s != Status::Ok) return regError(s);
  if (lpdwDisposition) *lpdwDisposition = disposition;
  *phkResult = insertRegKey(k);
  return ERROR_SUCCESS;
}

LONG RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData,
                      LPDWORD lpcbData) {
  if (lpReserved) return ERROR_INVALID_PARAMETER;
  return queryValue(hKey, lpValueName ? lpValueName : "", lpType, lpData, lpcbData, true);
}

LONG RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData,
                      LPDWORD lpcbData) {
  if (lpReserved) return ERROR_INVALID_PARAMETER;
  return queryValue(hKey, fromWide(lpValueName), lpType, lpData, lpcbData, false);
}

LONG RegSetValueExA(HKEY hKey, LPCSTR lpValueName, DWORD Reserved, DWORD dwType, const BYTE* lpData, DWORD cbData) {
  return setValue(hKey, lpValueName ? lpValueName : "", dwType, lpData, cbData, true);
}

LONG RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD Reserved, DWORD dwType, const BYTE* lpData, DWORD cbData) {
  return setValue(hKey, fromWide(lpValueName), dwType, lpData, cbData, false);
}

LONG RegDeleteValueA(HKEY hKey, LPCSTR lpValueName) {
  auto k = lookupRegKey(hKey);
  if (!k) return ERROR_INVALID_HANDLE;
  if (!(k->access & KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
  return regError(k->key.removeValue(lpValueName ? lpValueName : ""));
}

LONG RegDeleteKeyA(HKEY hKey, LPCSTR lpSubKey) {
  if (!lpSubKey) return ERROR_INVALID_PARAMETER;
  auto parent = lookupRegKey(hKey);
  if (!parent) return ERROR_INVALID_HANDLE;
  Key target;
  if (Status s = parent->key.open(lpSubKey, true, target); s != Status::Ok) return regError(s);
  return regError(target.removeKey(""));
}

// The index applies to a list of names read afresh on each call, so creating or deleting sub-keys
// between calls may shift what an index refers to.
LONG RegEnumKeyExA(HKEY hKey, DWORD dwIndex, LPSTR lpName, LPDWORD lpcchName, LPDWORD lpReserved, LPSTR lpClass,
                   LPDWORD lpcchClass, PFILETIME lpftLastWriteTime) {
  if (!lpName || !lpcchName || lpReserved) return ERROR_INVALID_PARAMETER;
  auto k = lookupRegKey(hKey);
  if (!k) return ERROR_INVALID_HANDLE;
  if (!(k->access & KEY_ENUMERATE_SUB_KEYS)) return ERROR_ACCESS_DENIED;
  std::vector<std::string> names;
  if (Status s = k->key.subKeyNames(names); s != Status::Ok) return regError(s);
  if (dwIndex >= names.size()) return ERROR_NO_MORE_ITEMS;
  const std::string& n = names[dwIndex];
  // The capacity counts the terminator but the length written back does not: "Setup" needs 6 and
  // yields 5.
  if (n.size() + 1 > *lpcchName) return ERROR_MORE_DATA;
  std::memcpy(lpName, n.c_str(), n.size() + 1);
  *lpcchName = DWORD(n.size());
  // RegCreateKeyExA does not keep the class, so an empty one is reported.
  if (lpClass && lpcchClass && *lpcchClass) *lpClass = '\0';
  if (lpcchClass) *lpcchClass = 0;
  if (lpftLastWriteTime) {
    kl::reg::KeyInfo info;
    Key sub;
    // The write time belongs to the sub-key, which must be opened to read it. If that fails the
    // time is zeroed and the call still succeeds, since the name has already been delivered.
    if (k->key.open(n, false, sub) == Status::Ok && sub.info(info) == Status::Ok) {
      lpftLastWriteTime->dwLowDateTime = DWORD(info.lastWrite);
      lpftLastWriteTime->dwHighDateTime = DWORD(info.lastWrite >> 32);
    } else {
      *lpftLastWriteTime = FILETIME{};
    }
  }
  return ERROR_SUCCESS;
}

LONG RegEnumValueA(HKEY hKey, DWORD dwIndex, LPSTR lpValueName, LPDWORD lpcchValueName, LPDWORD lpReserved,
                   LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
  if (!lpValueName || !lpcchValueName || lpReserved) return ERROR_INVALID_PARAMETER;
  auto k = lookupRegKey(hKey);
  if (!k) return ERROR_INVALID_HANDLE;
  if (!(k->access & KEY_QUERY_VALUE)) return ERROR_ACCESS_DENIED;
  std::vector<Value> values;
  if (Status s = k->key.values(values); s != Status::Ok) return regError(s);
  if (dwIndex >= values.size()) return ERROR_NO_MORE_ITEMS;
  const Value& v = values[dwIndex];
  if (v.name.size() + 1 > *lpcchValueName) return ERROR_MORE_DATA;
  std::memcpy(lpValueName, v.name.c_str(), v.name.size() + 1);
  *lpcchValueName = DWORD(v.name.size());
  return deliver(v.type, isStringType(v.type) ? storedToAnsi(v.data) : v.data, lpType, lpData, lpcbData);
}

// Each output is optional. Name lengths exclude the terminator, while data sizes include whatever
// terminators are stored, so a caller adds one to the name lengths when sizing buffers for
// RegEnumKeyExA and RegEnumValueA.
LONG RegQueryInfoKeyA(HKEY hKey, LPSTR lpClass, LPDWORD lpcchClass, LPDWORD lpReserved, LPDWORD lpcSubKeys,
                      LPDWORD lpcbMaxSubKeyLen, LPDWORD lpcbMaxClassLen, LPDWORD lpcValues, LPDWORD lpcbMaxValueNameLen,
                      LPDWORD lpcbMaxValueLen, LPDWORD lpcbSecurityDescriptor, PFILETIME lpftLastWriteTime) {
  if (lpReserved) return ERROR_INVALID_PARAMETER;
  auto k = lookupRegKey(hKey);
  if (!k) return ERROR_INVALID_HANDLE;
  if (!(k->access & KEY_QUERY_VALUE)) return ERROR_ACCESS_DENIED;
  kl::reg::KeyInfo info;
  if (Status s = k->key.info(info); s != Status::Ok) return regError(s);
  std::vector<std::string> names;
  std::vector<Value> values;
  if (Status s = k->key.subKeyNames(names); s != Status::Ok) return regError(s);
  if (Status s = k->key.values(values); s != Status::Ok) return regError(s);
  DWORD maxName = 0, maxValueName = 0, maxValue = 0;
  for (auto& n : names) maxName = std::max(maxName, DWORD(n.size()));
  for (auto& v : values) {
    maxValueName = std::max(maxValueName, DWORD(v.name.size()));
    // Strings are measured after conversion, the form RegEnumValueA delivers: "abc" with its
    // terminator counts 4, not 8.
    maxValue = std::max(maxValue, DWORD(isStringType(v.type) ? storedToAnsi(v.data).size() : v.data.size()));
  }
  if (lpClass && lpcchClass && *lpcchClass) *lpClass = '\0';
  if (lpcchClass) *lpcchClass = 0;
  if (lpcSubKeys) *lpcSubKeys = DWORD(names.size());
  if (lpcbMaxSubKeyLen) *lpcbMaxSubKeyLen = maxName;
  if (lpcbMaxClassLen) *lpcbMaxClassLen = 0;
  if (lpcValues) *lpcValues = DWORD(values.size());
  if (lpcbMaxValueNameLen) *lpcbMaxValueNameLen = maxValueName;
  if (lpcbMaxValueLen) *lpcbMaxValueLen = maxValue;
  if (lpcbSecurityDescriptor) *lpcbSecurityDescriptor = 0;
  if (lpftLastWriteTime) {
    lpftLastWriteTime->dwLowDateTime = DWORD(info.lastWrite);
    lpftLastWriteTime->dwHighDateTime = DWORD(info.lastWrite >> 32);
  }
  return ERROR_SUCCESS;
}

LONG RegCloseKey(HKEY hKey) {
  auto v = reinterpret_cast<ULONG_PTR>(hKey);
  // Predefined handles are not in the table, so closing one succeeds and changes nothing; it
  // remains usable.
  if (v >= reinterpret_cast<ULONG_PTR>(HKEY_CLASSES_ROOT) && v <= reinterpret_cast<ULONG_PTR>(HKEY_USERS))
    return ERROR_SUCCESS;
  // Removal drops the table's reference; a call on another thread that has already looked up the
  // key keeps its own until it returns.
  return removeRegKey(hKey) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

}  // extern "C"
