/*
 * Registers a kernel driver as a service together with its event-log source, and answers whether a
 * service is present. Creation and the manager query both work through one scoped object that
 * opens the service manager and tries for the database lock; creation refuses to go on without the
 * lock, the query needs just the manager. The event-log source is written straight to the registry
 * once the service exists, so a 0 from that last step leaves the new service in place.
 */
#include "applets/driver_service.h"

#include <string>

#include "applets/service_registry.h"
#include "applets/windows_version.h"
#include "win32/winreg.h"
#include "win32/winsvc.h"

namespace kl::applet {
namespace {

constexpr DWORD kTypesSupported = 7;  // error, warning, information

// The local service manager, opened with all access, and its database lock
// when one was had; both released when the scope ends.
class LockedManager {
 public:
  // The lock is asked for only with an open manager. If either step fails the matching handle
  // stays null, and callers must test manager() and locked() for what they need.
  LockedManager() : manager_(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS)) {
    if (manager_) lock_ = LockServiceDatabase(manager_);
  }
  // A copy would hold the same handles and release them a second time.
  LockedManager(const LockedManager&) = delete;
  LockedManager& operator=(const LockedManager&) = delete;
  // The lock goes first, while the manager handle it was taken through is still open.
  ~LockedManager() {
    if (lock_) UnlockServiceDatabase(lock_);
    if (manager_) CloseServiceHandle(manager_);
  }
  SC_HANDLE manager() const { return manager_; }
  bool locked() const { return lock_ != nullptr; }

 private:
  SC_HANDLE manager_;
  SC_LOCK lock_ = nullptr;
};

}  // namespace

int createDriverService(const char* name, const char* group, const char* imagePath, const char* messageFile) {
  LockedManager scm;
  if (!scm.manager() || !scm.locked()) return 0;
  SC_HANDLE service =
      CreateServiceA(scm.manager(), name, name, SERVICE_ALL_ACCESS, SERVICE_KERNEL_DRIVER, SERVICE_DEMAND_START,
                     SERVICE_ERROR_NORMAL, imagePath, group, nullptr, nullptr, nullptr, nullptr);
  if (!service) return 0;
  CloseServiceHandle(service);
  return registerEventLogSource(name, messageFile);
}

int registerEventLogSource(const char* name, const char* messageFile) {
  if (name == nullptr || messageFile == nullptr) return 0;
  HKEY system = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kEventLogSystemPath, 0, KEY_ALL_ACCESS, &system) != ERROR_SUCCESS) return 0;
  HKEY source = nullptr;
  int result = 0;
  // An existing source key is opened rather than refused, so registering a name again overwrites
  // its two values.
  if (RegCreateKeyExA(system, name, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &source, nullptr) ==
      ERROR_SUCCESS) {
    // The suffix starts with the semicolon that separates the files: "a.sys" becomes
    // "a.sys;%SystemRoot%\System32\IoLogMsg.dll". The byte count adds one for the terminating NUL.
    const std::string files = std::string(messageFile) + kSystemIoMessageFile;
    if (RegSetValueExA(source, "EventMessageFile", 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(files.c_str()),
                       DWORD(files.size() + 1)) == ERROR_SUCCESS) {
      result = RegSetValueExA(source, "TypesSupported", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&kTypesSupported),
                              sizeof kTypesSupported) == ERROR_SUCCESS;
    }
    RegCloseKey(source);
  }
  RegCloseKey(system);
  return result;
}

int serviceExistsInManager(const char* name) {
  // The lock only keeps a creation from running meanwhile: a database that
  // another program holds locked still answers.
  LockedManager scm;
  if (!scm.manager()) return 0;
  SC_HANDLE service = OpenServiceA(scm.manager(), name, SERVICE_ALL_ACCESS);
  if (!service) return 0;
  CloseServiceHandle(service);
  return 1;
}

int serviceExists(const char* name) {
  switch (getWindowsVersion()) {
    case kWindowsNT:
      return serviceExistsInManager(name);
    case kWindows98:
      return serviceKeyExists(name);
    default:
      return 0;
  }
}

}  // namespace kl::applet
