// Start-up's reader of a driver service's registry key.
#pragma once

#include <cstdint>
#include <string>

#include "win32/winreg.h"

namespace kldsp {

class CServiceRegistry {
 public:
  ~CServiceRegistry() { close(); }

  void setBasePath(const std::string& basePath) { basePath_ = basePath; }
  // Opens, for reading, HKLM\<base path>\<service>[\<sub key>].
  bool open(const std::string& serviceName, const char* subKey = nullptr);
  void close();
  // A 4-byte value; false when it is missing or not 4 bytes long.
  bool readDword(const char* valueName, uint32_t* value) const;
  // A string value of up to 1024 bytes; false when it is missing or unreadable.
  bool readString(const char* valueName, std::string* value) const;

 private:
  std::string basePath_;
  HKEY key_ = nullptr;
};

}  // namespace kldsp
