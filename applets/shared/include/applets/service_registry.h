// Registry helpers for the drivers' service keys under
// HKEY_LOCAL_MACHINE\<services base path>: values of a service's
// "Parameters" sub-key and values directly under the service key.
//
// A service name may name a sub-key path ("ZRPCI\ZRPCI0"). Every helper
// returns 1 on success and 0 when a key cannot be opened or a value cannot be
// read or set; none shows a message, and each closes every key it opened.
#pragma once

#include <string>

#include "win32/winreg.h"

namespace kl::applet {

inline constexpr const char* kServicesPath = "SYSTEM\\CurrentControlSet\\Services";
// The largest string value the string readers take, with its NUL.
inline constexpr DWORD kMaxStringValueBytes = 1024;

// The base path starts as kServicesPath. initServicesBasePath keeps it on
// Windows NT, 98 and 95 and empties it on any other family (or when the
// version query fails), after which every key open fails.
void initServicesBasePath();
const std::string& servicesBasePath();

// Opens base\service[\subKey] with full access; the key, or nullptr.
HKEY openServiceKey(const char* service, const char* subKey = nullptr);

// Queries a value of service\Parameters (any type) into buffer. A value
// larger than the buffer fails and leaves it unchanged; a shorter one fills
// its length.
int readParameter(const char* service, const char* valueName, void* buffer, DWORD size);
// Sets a REG_BINARY value of service\Parameters; the service key must exist,
// its Parameters sub-key is created when missing.
int writeBinaryParameter(const char* service, const char* valueName, const void* data, DWORD size);
// Sets a REG_BINARY value of service\Parameters only when that key exists:
// 1 written, 0 not written, -1 no such key.
int setExistingBinaryParameter(const char* service, const char* valueName, const void* data, DWORD size);
// The same for a string of type REG_SZ or REG_EXPAND_SZ (any other type is
// refused), written with its terminating NUL.
int writeStringParameter(const char* service, const char* valueName, DWORD type, const char* text);
// Reads a value of at most kMaxStringValueBytes bytes (with its NUL) from
// service\Parameters: its type into *type and its text, up to the first NUL,
// into *text. On failure both are left as they were.
int readStringParameter(const char* service, const char* valueName, DWORD* type, std::string* text);

// Values directly under the service key.
int writeServiceDword(const char* service, const char* valueName, const void* data, DWORD size);
int readServiceValue(const char* service, const char* valueName, void* buffer, DWORD size);
int writeServiceString(const char* service, const char* valueName, const char* text);
int readServiceString(const char* service, const char* valueName, DWORD* type, std::string* text);

// 1 when base\service opens for reading.
int serviceKeyExists(const char* service);

// 1 when ZRPCI\ZRPCI<board>\Parameters exists (board 0..7). Otherwise a
// message box names the missing key and the result is 0.
int checkBoardKey(int board);

}  // namespace kl::applet
