/*
 * Reads the values of one key under HKEY_LOCAL_MACHINE. A successful open() must come first,
 * because both readers work through the single handle in key_ and return false while it is null.
 * Reopening or destroying the object releases the handle.
 */
#include "service_registry.h"

namespace kldsp {

bool CServiceRegistry::open(const std::string& serviceName, const char* subKey) {
  close();
  std::string path = basePath_ + "\\" + serviceName;
  if (subKey) path += std::string("\\") + subKey;
  HKEY key = nullptr;
  // key_ is set only after success, so a failed open leaves the object closed.
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  key_ = key;
  return true;
}

void CServiceRegistry::close() {
  if (key_) RegCloseKey(key_);
  key_ = nullptr;
}

bool CServiceRegistry::readDword(const char* valueName, uint32_t* value) const {
  if (!key_) return false;
  DWORD data = 0;
  DWORD size = sizeof data;
  DWORD type = 0;
  if (RegQueryValueExA(key_, valueName, nullptr, &type, reinterpret_cast<BYTE*>(&data), &size) != ERROR_SUCCESS ||
      size != sizeof data) {
    return false;
  }
  *value = data;
  return true;
}

bool CServiceRegistry::readString(const char* valueName, std::string* value) const {
  if (!key_) return false;
  char data[1025] = {};
  // One of the 1025 bytes is held back, since registry strings may be stored without a terminator.
  DWORD size = 1024;
  DWORD type = 0;
  if (RegQueryValueExA(key_, valueName, nullptr, &type, reinterpret_cast<BYTE*>(data), &size) != ERROR_SUCCESS ||
      (type != REG_SZ && type != REG_EXPAND_SZ)) {
    return false;
  }
  data[size < 1024 ? size : 1024] = '\0';
  *value = data;
  return true;
}

}  // namespace kldsp
