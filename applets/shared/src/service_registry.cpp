/*
 * Reads and writes values under the services key of the local machine's registry, either in a
 * service's own key or in its Parameters sub-key. A call builds the path from the shared base
 * path, opens the key in an OpenKey guard, does one query or write and closes the key on return.
 * Most functions return 1 for success and 0 for failure, while setExistingBinaryParameter also has
 * -1 for a missing key. initServicesBasePath may empty the base path, after which opening a key
 * fails without touching the registry.
 */
#include "applets/service_registry.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "applets/windows_version.h"
#include "win32/msgbox.h"

namespace kl::applet {
namespace {

// The function-local static is built on first use, so calls made before initServicesBasePath
// already see kServicesPath.
std::string& basePath() {
  static std::string path = kServicesPath;
  return path;
}

std::string serviceKeyPath(const char* service, const char* subKey) {
  std::string path = basePath() + "\\" + (service ? service : "");
  if (subKey) path += std::string("\\") + subKey;
  return path;
}

HKEY openKey(const char* service, const char* subKey, REGSAM access) {
  // An empty base path means an unsupported Windows family. A null service is refused here because
  // serviceKeyPath would turn it into a path ending at the services key.
  if (basePath().empty() || service == nullptr) return nullptr;
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, serviceKeyPath(service, subKey).c_str(), 0, access, &key) != ERROR_SUCCESS)
    return nullptr;
  return key;
}

// Closes the key when the scope ends.
class OpenKey {
 public:
  explicit OpenKey(HKEY key) : key_(key) {}
  // A copy would close the same handle twice.
  OpenKey(const OpenKey&) = delete;
  OpenKey& operator=(const OpenKey&) = delete;
  ~OpenKey() {
    if (key_) RegCloseKey(key_);
  }
  HKEY get() const { return key_; }
  explicit operator bool() const { return key_ != nullptr; }

 private:
  HKEY key_;
};

// A value larger than size makes the query fail, while a shorter one succeeds and leaves the rest
// of the buffer as it was. The value's type is not checked or reported.
int queryInto(HKEY key, const char* valueName, void* buffer, DWORD size) {
  DWORD length = size;
  return RegQueryValueExA(key, valueName, nullptr, nullptr, static_cast<BYTE*>(buffer), &length) == ERROR_SUCCESS;
}

int setValue(HKEY key, const char* valueName, DWORD type, const void* data, DWORD size) {
  return RegSetValueExA(key, valueName, 0, type, static_cast<const BYTE*>(data), size) == ERROR_SUCCESS;
}

int setString(HKEY key, const char* valueName, DWORD type, const char* text) {
  if (text == nullptr) return 0;
  // The stored size includes the terminating NUL, as the registry expects for strings: "abc" is
  // written as 4 bytes.
  return setValue(key, valueName, type, text, DWORD(std::strlen(text) + 1));
}

// A string value of at most kMaxStringValueBytes bytes; the text ends at its
// first NUL, or with the value when it has none.
int readString(HKEY key, const char* valueName, DWORD* type, std::string* text) {
  std::vector<char> data(kMaxStringValueBytes);
  DWORD length = kMaxStringValueBytes;
  DWORD valueType = 0;
  // A value longer than the buffer fails the query, so text is not returned cut off. On failure
  // neither output is changed.
  if (RegQueryValueExA(key, valueName, nullptr, &valueType, reinterpret_cast<BYTE*>(data.data()), &length) !=
      ERROR_SUCCESS)
    return 0;
  // The search covers just the bytes read, because a registry string may lack its NUL. An empty
  // value finds none and gives an empty text.
  const void* nul = std::memchr(data.data(), '\0', length);
  const size_t chars = nul ? static_cast<const char*>(nul) - data.data() : length;
  if (type) *type = valueType;
  if (text) text->assign(data.data(), chars);
  return 1;
}

}  // namespace

void initServicesBasePath() {
  const int family = getWindowsVersion();
  // The base path stays usable for three known families; a failed version query or another
  // platform empties it.
  basePath() = family == kWindowsNT || family == kWindows98 || family == kWindows95 ? kServicesPath : "";
}

const std::string& servicesBasePath() { return basePath(); }

// The caller owns the returned handle and has to close it, as the OpenKey guards here do.
HKEY openServiceKey(const char* service, const char* subKey) { return openKey(service, subKey, KEY_ALL_ACCESS); }

int readParameter(const char* service, const char* valueName, void* buffer, DWORD size) {
  OpenKey key(openServiceKey(service, "Parameters"));
  return key && queryInto(key.get(), valueName, buffer, size);
}

namespace {

// The Parameters sub-key of an existing service key, created when missing.
HKEY createParameterKey(const char* service) {
  // The service key is opened and not created, so writing a parameter cannot bring a new service
  // key into being.
  OpenKey serviceKey(openServiceKey(service));
  if (!serviceKey) return nullptr;
  HKEY parameters = nullptr;
  // An existing Parameters key is opened with its values intact.
  if (RegCreateKeyExA(serviceKey.get(), "Parameters", 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr,
                      &parameters, nullptr) != ERROR_SUCCESS)
    return nullptr;
  return parameters;
}

}  // namespace

int writeBinaryParameter(const char* service, const char* valueName, const void* data, DWORD size) {
  OpenKey key(createParameterKey(service));
  return key && setValue(key.get(), valueName, REG_BINARY, data, size);
}

int setExistingBinaryParameter(const char* service, const char* valueName, const void* data, DWORD size) {
  OpenKey key(openServiceKey(service, "Parameters"));
  // Unlike writeBinaryParameter this does not create Parameters: -1 reports a missing key, 0 a
  // failed write.
  if (!key) return -1;
  return setValue(key.get(), valueName, REG_BINARY, data, size) ? 1 : 0;
}

int writeStringParameter(const char* service, const char* valueName, DWORD type, const char* text) {
  // The type is checked before the key is opened, so a wrong type does not leave a new Parameters
  // key behind.
  if (type != REG_SZ && type != REG_EXPAND_SZ) return 0;
  OpenKey key(createParameterKey(service));
  return key && setString(key.get(), valueName, type, text);
}

int readStringParameter(const char* service, const char* valueName, DWORD* type, std::string* text) {
  OpenKey key(openServiceKey(service, "Parameters"));
  return key && readString(key.get(), valueName, type, text);
}

int writeServiceDword(const char* service, const char* valueName, const void* data, DWORD size) {
  OpenKey key(openServiceKey(service));
  return key && setValue(key.get(), valueName, REG_DWORD, data, size);
}

int readServiceValue(const char* service, const char* valueName, void* buffer, DWORD size) {
  OpenKey key(openServiceKey(service));
  return key && queryInto(key.get(), valueName, buffer, size);
}

int writeServiceString(const char* service, const char* valueName, const char* text) {
  OpenKey key(openServiceKey(service));
  return key && setString(key.get(), valueName, REG_SZ, text);
}

int readServiceString(const char* service, const char* valueName, DWORD* type, std::string* text) {
  OpenKey key(openServiceKey(service));
  return key && readString(key.get(), valueName, type, text);
}

int serviceKeyExists(const char* service) {
  // Read access is enough here, so a key that refuses full access still counts as existing.
  OpenKey key(openKey(service, nullptr, KEY_READ));
  return key ? 1 : 0;
}

int checkBoardKey(int board) {
  // A number outside 0 to 7 skips the lookup and gets the same message as a missing key.
  if (board >= 0 && board <= 7) {
    const std::string service = "ZRPCI\\ZRPCI" + std::to_string(board);
    OpenKey key(openServiceKey(service.c_str(), "Parameters"));
    if (key) return 1;
  }
  char text[160];
  std::snprintf(text, sizeof text,
                "SYSTEM\\CurrentControlSet\\Services\\ZRPCI\\ZRPCI%d\\Parameters SubKey is Missing in the Registry "
                "Database",
                board);
  // The message box blocks until it is closed, so 0 is returned after the user has seen the
  // message.
  MessageBoxA(nullptr, text, nullptr, MB_OK | MB_ICONEXCLAMATION);
  return 0;
}

}  // namespace kl::applet
