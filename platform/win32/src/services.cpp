// Service control calls: services are registry keys under Services; driver
// services run in driver host processes whose liveness is their lock.
#include "services_launch.h"

#include "kl/registry.h"
#include "kl/root.h"
#include "kl/service_state.h"
#include "kl/utf.h"
#include "win32/status_map.h"
#include "win32/winbase.h"
#include "win32/winsvc.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

using kl::reg::Change;
using kl::reg::Key;
using kl::reg::Status;

namespace {

constexpr const char* kServices = "SYSTEM\\CurrentControlSet\\Services";
// Long enough for a driver that starts eight boards.
constexpr uint64_t kStartTimeout100ns = 60ull * 10000000ull;

// One open handle, either to the service manager or to a single service. The access asked for at
// open time is kept here, and later calls test the rights they need against it.
struct ScObject {
  bool manager = false;
  DWORD access = 0;
  std::string name;  // service name as stored
};

// Owns the descriptor that carries the flock; closing it releases the database lock.
struct DbLock {
  int fd = -1;
};

std::mutex g_mutex;
std::map<ULONG_PTR, std::shared_ptr<ScObject>> g_handles;
std::map<ULONG_PTR, std::shared_ptr<DbLock>> g_locks;
// One counter serves both tables, so a database lock value is not found among the service handles,
// nor the reverse. Guarded by g_mutex.
ULONG_PTR g_next = 0x5C000;

// Issues the number under which the object is found again. The tables hold shared pointers, so an
// object in use by one thread survives its removal by another.
template <class T>
ULONG_PTR insert(std::map<ULONG_PTR, std::shared_ptr<T>>& table, std::shared_ptr<T> object) {
  std::lock_guard<std::mutex> lock(g_mutex);
  ULONG_PTR v = g_next;
  g_next += 4;
  table[v] = std::move(object);
  return v;
}

// Manager and service handles share a table, so the kind is checked here: a service handle passed
// where a manager is needed fails like an unknown handle.
std::shared_ptr<ScObject> lookup(SC_HANDLE h, bool manager) {
  std::lock_guard<std::mutex> lock(g_mutex);
  auto it = g_handles.find(reinterpret_cast<ULONG_PTR>(h));
  if (it == g_handles.end() || it->second->manager != manager) return nullptr;
  return it->second;
}

template <class T>
T failWith(DWORD error, T result) {
  SetLastError(error);
  return result;
}

// Tests write access by opening the machine hive for writing. With it, requests for changing
// rights are refused when a handle is opened, not when it is first used.
bool machineWritable() {
  Key k;
  return Key::root(kl::reg::Hive::LocalMachine, true, k) == Status::Ok;
}

// Least significant byte first, the stored form of a DWORD: 0x0102 becomes 02 01 00 00.
std::vector<uint8_t> dword(DWORD v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }

// Leaves `out` untouched unless the value exists with the right type and four bytes, so callers
// set their default beforehand: a missing Start reads as SERVICE_DEMAND_START.
bool readDword(const Key& k, const char* name, DWORD& out) {
  kl::reg::Value v;
  if (k.query(name, v) != Status::Ok || v.type != kl::reg::kDword || v.data.size() != 4) return false;
  std::memcpy(&out, v.data.data(), 4);
  return true;
}

// The service's key, and its name as stored; false when it does not exist.
// The service's key: 0, ERROR_SERVICE_DOES_NOT_EXIST, or ERROR_REGISTRY_CORRUPT
// when the machine store cannot be read (kl::reg::lastStoreFailure says why).
DWORD serviceKey(const std::string& name, bool write, Key& key, std::string* stored = nullptr) {
  auto failure = [](Status s) -> DWORD {
    return s == Status::StoreFailure ? ERROR_REGISTRY_CORRUPT : ERROR_SERVICE_DOES_NOT_EXIST;
  };
  Key services;
  if (Status s = Key::openPath(std::string("HKLM\\") + kServices, false, services); s != Status::Ok) return failure(s);
  if (Status s = services.open(name, write, key); s != Status::Ok) return failure(s);
  if (stored) {
    *stored = name;
    // The stored spelling is found by comparing folded names of the keys under Services; if they
    // cannot be listed, the caller's spelling stands.
    std::vector<std::string> names;
    std::string folded = kl::reg::foldName(name);
    if (services.subKeyNames(names) == Status::Ok)
      for (auto& n : names)
        if (kl::reg::foldName(n) == folded) *stored = n;
  }
  return 0;
}

bool markedForDelete(const Key& k) {
  DWORD flag = 0;
  return readDword(k, "DeleteFlag", flag) && flag != 0;
}

// Removes the key with its sub-keys. A failure is not reported; a service still marked is tried
// again by the next QueryServiceStatus that finds it stopped.
void deleteServiceKey(const std::string& name) {
  Key services;
  if (Key::openPath(std::string("HKLM\\") + kServices, true, services) == Status::Ok) services.removeTree(name);
}

// The current status: the host's report while its lock is held; STOPPED
// otherwise (a host that died while not stopped reports ERROR_PROCESS_ABORTED).
kl::svc::Status currentStatus(const std::string& name) {
  kl::svc::Status s;
  bool reported = kl::svc::readStatus(name, s);
  if (kl::svc::livePid(name) != 0) {
    // A held lock rules out Stopped: a host that has not reported, or whose report says Stopped,
    // is shown as StartPending.
    if (!reported || s.state == kl::svc::State::Stopped) s.state = kl::svc::State::StartPending;
    return s;
  }
  if (reported && s.state != kl::svc::State::Stopped) {
    s.state = kl::svc::State::Stopped;
    s.win32ExitCode = ERROR_PROCESS_ABORTED;
    s.specificExitCode = 0;
  }
  s.pid = 0;
  return s;
}

// The type comes from the key and falls back to kernel driver if the key is gone. Stop is accepted
// only while running, matching ControlService, and only the pending states carry a wait hint, 2000
// milliseconds.
void fillStatus(const std::string& name, const Key* key, const kl::svc::Status& s, LPSERVICE_STATUS out) {
  DWORD type = SERVICE_KERNEL_DRIVER;
  if (key) readDword(*key, "Type", type);
  *out = SERVICE_STATUS{};
  out->dwServiceType = type;
  out->dwCurrentState = DWORD(s.state);
  out->dwControlsAccepted = s.state == kl::svc::State::Running ? SERVICE_ACCEPT_STOP : 0;
  out->dwWin32ExitCode = s.win32ExitCode;
  out->dwServiceSpecificExitCode = s.specificExitCode;
  out->dwWaitHint = s.state == kl::svc::State::StartPending || s.state == kl::svc::State::StopPending ? 2000 : 0;
}

// Compares without regard to case. The last test requires both strings to end together, so
// "Services" does not match "ServicesActive".
bool sameText(const char* a, const char* b) {
  for (; *a && *b; ++a, ++b)
    if (std::toupper(static_cast<unsigned char>(*a)) != std::toupper(static_cast<unsigned char>(*b))) return false;
  return *a == *b;
}

// A handle limited to these rights opens even when the machine hive is read-only; a right outside
// them makes OpenServiceA require a writable hive.
constexpr DWORD kServiceReadRights = SERVICE_QUERY_CONFIG | SERVICE_QUERY_STATUS | SERVICE_ENUMERATE_DEPENDENTS |
                                     SERVICE_INTERROGATE | 0x00020000 /* READ_CONTROL */;

}  // namespace

extern "C" {

SC_HANDLE OpenSCManagerA(LPCSTR lpMachineName, LPCSTR lpDatabaseName, DWORD dwDesiredAccess) {
  if (lpMachineName && *lpMachineName) return failWith<SC_HANDLE>(ERROR_INVALID_NAME, nullptr);
  if (lpDatabaseName && !sameText(lpDatabaseName, SERVICES_ACTIVE_DATABASEA))
    return failWith<SC_HANDLE>(
        sameText(lpDatabaseName, SERVICES_FAILED_DATABASEA) ? ERROR_DATABASE_DOES_NOT_EXIST : ERROR_INVALID_NAME,
        nullptr);
  DWORD writeRights = SC_MANAGER_CREATE_SERVICE | SC_MANAGER_LOCK | SC_MANAGER_MODIFY_BOOT_CONFIG | 0x000F0000;
  if ((dwDesiredAccess & writeRights) && !machineWritable()) return failWith<SC_HANDLE>(ERROR_ACCESS_DENIED, nullptr);
  auto o = std::make_shared<ScObject>();
  o->manager = true;
  o->access = dwDesiredAccess | SC_MANAGER_CONNECT;
  return reinterpret_cast<SC_HANDLE>(insert(g_handles, o));
}

// Checks the arguments first, then collects the key and its values as a list of changes and hands
// them over in one applyChanges call. It neither starts the service nor checks that the binary
// exists.
SC_HANDLE CreateServiceA(SC_HANDLE hSCManager, LPCSTR lpServiceName, LPCSTR lpDisplayName, DWORD dwDesiredAccess,
                         DWORD dwServiceType, DWORD dwStartType, DWORD dwErrorControl, LPCSTR lpBinaryPathName,
                         LPCSTR lpLoadOrderGroup, LPDWORD lpdwTagId, LPCSTR lpDependencies, LPCSTR lpServiceStartName,
                         LPCSTR lpPassword) {
  auto m = lookup(hSCManager, true);
  if (!m) return failWith<SC_HANDLE>(ERROR_INVALID_HANDLE, nullptr);
  if (!(m->access & SC_MANAGER_CREATE_SERVICE)) return failWith<SC_HANDLE>(ERROR_ACCESS_DENIED, nullptr);
  if (!lpServiceName || !kl::svc::validName(lpServiceName)) return failWith<SC_HANDLE>(ERROR_INVALID_NAME, nullptr);
  if (!lpBinaryPathName || !*lpBinaryPathName) return failWith<SC_HANDLE>(ERROR_INVALID_PARAMETER, nullptr);
  DWORD kind = dwServiceType & ~DWORD(SERVICE_INTERACTIVE_PROCESS);
  bool driver = kind == SERVICE_KERNEL_DRIVER || kind == SERVICE_FILE_SYSTEM_DRIVER;
  // Start types are ordered numbers: those below SERVICE_AUTO_START, boot and system start, are
  // accepted for drivers alone.
  if ((!driver && kind != SERVICE_WIN32_OWN_PROCESS && kind != SERVICE_WIN32_SHARE_PROCESS) ||
      dwStartType > SERVICE_DISABLED || dwErrorControl > SERVICE_ERROR_CRITICAL ||
      (!driver && dwStartType < SERVICE_AUTO_START))
    return failWith<SC_HANDLE>(ERROR_INVALID_PARAMETER, nullptr);

  std::string path = std::string(kServices) + "\\" + lpServiceName;
  std::vector<Change> changes;
  auto set = [&](const char* name, uint32_t type, std::vector<uint8_t> data) {
    Change c;
    c.kind = Change::SetValue;
    c.keyPath = path;
    c.valueName = name;
    c.type = type;
    c.data = std::move(data);
    changes.push_back(std::move(c));
  };
  Change create;
  // CreateNewKey makes an existing service surface as AlreadyExists, reported as
  // ERROR_SERVICE_EXISTS, instead of having its values overwritten.
  create.kind = Change::CreateNewKey;
  create.keyPath = path;
  changes.push_back(create);
  set("Type", kl::reg::kDword, dword(dwServiceType));
  set("Start", kl::reg::kDword, dword(dwStartType));
  set("ErrorControl", kl::reg::kDword, dword(dwErrorControl));
  set("ImagePath", kl::reg::kExpandSz, kl::reg::stringValueBytes(lpBinaryPathName));
  set("DisplayName", kl::reg::kSz,
      kl::reg::stringValueBytes(lpDisplayName && *lpDisplayName ? lpDisplayName : lpServiceName));
  if (lpLoadOrderGroup && *lpLoadOrderGroup) set("Group", kl::reg::kSz, kl::reg::stringValueBytes(lpLoadOrderGroup));
  if (lpDependencies && *lpDependencies) {
    std::vector<uint8_t> groups, services;
    // The list is a run of terminated strings closed by an empty one. Names with the group prefix
    // go to one list without it, the others to the second: "+Base" followed by "Tcp" puts Base in
    // groups and Tcp in services.
    for (const char* d = lpDependencies; *d; d += std::strlen(d) + 1) {
      std::vector<uint8_t> one = kl::reg::stringValueBytes(*d == SC_GROUP_IDENTIFIERA ? d + 1 : d);
      auto& dst = *d == SC_GROUP_IDENTIFIERA ? groups : services;
      dst.insert(dst.end(), one.begin(), one.end());
    }
    // Two zero bytes are the UTF-16 terminator that closes a multi-string. A list with no names
    // then has a size of exactly 2, which is why only larger ones are stored.
    for (auto* list : {&groups, &services}) {
      list->push_back(0);
      list->push_back(0);
    }
    if (groups.size() > 2) set("DependOnGroup", kl::reg::kMultiSz, groups);
    if (services.size() > 2) set("DependOnService", kl::reg::kMultiSz, services);
  }
  if (!driver)
    set("ObjectName", kl::reg::kSz, kl::reg::stringValueBytes(lpServiceStartName ? lpServiceStartName : "LocalSystem"));
  if (lpdwTagId) *lpdwTagId = 0;
  Status s = kl::reg::applyChanges(kl::reg::Hive::LocalMachine, changes);
  if (s == Status::AlreadyExists) return failWith<SC_HANDLE>(ERROR_SERVICE_EXISTS, nullptr);
  if (s == Status::BadName || s == Status::BadPath) return failWith<SC_HANDLE>(ERROR_INVALID_NAME, nullptr);
  if (s == Status::AccessDenied) return failWith<SC_HANDLE>(ERROR_ACCESS_DENIED, nullptr);
  if (s != Status::Ok) return failWith<SC_HANDLE>(ERROR_REGISTRY_IO_FAILED, nullptr);
  auto o = std::make_shared<ScObject>();
  o->access = dwDesiredAccess;
  o->name = lpServiceName;
  return reinterpret_cast<SC_HANDLE>(insert(g_handles, o));
}

SC_HANDLE OpenServiceA(SC_HANDLE hSCManager, LPCSTR lpServiceName, DWORD dwDesiredAccess) {
  if (!lookup(hSCManager, true)) return failWith<SC_HANDLE>(ERROR_INVALID_HANDLE, nullptr);
  if (!lpServiceName || !kl::svc::validName(lpServiceName)) return failWith<SC_HANDLE>(ERROR_INVALID_NAME, nullptr);
  Key k;
  std::string stored;
  if (DWORD error = serviceKey(lpServiceName, false, k, &stored)) return failWith<SC_HANDLE>(error, nullptr);
  if ((dwDesiredAccess & ~kServiceReadRights) && !machineWritable())
    return failWith<SC_HANDLE>(ERROR_ACCESS_DENIED, nullptr);
  auto o = std::make_shared<ScObject>();
  o->access = dwDesiredAccess;
  // The handle keeps the stored spelling, so callers using different case end up with the same
  // name for the status and lock calls.
  o->name = stored;
  return reinterpret_cast<SC_HANDLE>(insert(g_handles, o));
}

BOOL QueryServiceStatus(SC_HANDLE hService, LPSERVICE_STATUS lpServiceStatus) {
  auto o = lookup(hService, false);
  if (!o) return failWith<BOOL>(ERROR_INVALID_HANDLE, FALSE);
  if (!(o->access & (SERVICE_QUERY_STATUS | 0x10000000 /* GENERIC_ALL */)))
    return failWith<BOOL>(ERROR_ACCESS_DENIED, FALSE);
  if (!lpServiceStatus) return failWith<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
  Key k;
  // The key may be gone while the handle is still open; the query succeeds all the same, using the
  // key only for the type and the delete mark.
  bool exists = serviceKey(o->name, false, k) == 0;
  kl::svc::Status s = currentStatus(o->name);
  // A service marked for deletion goes once it has stopped.
  if (exists && s.state == kl::svc::State::Stopped && markedForDelete(k)) deleteServiceKey(o->name);
  fillStatus(o->name, exists ? &k : nullptr, s, lpServiceStatus);
  return TRUE;
}

// Returns TRUE only if the launched host's status is Running. The start lock is held until the
// call returns, so another starter of the same service waits for the outcome.
BOOL StartServiceA(SC_HANDLE hService, DWORD dwNumServiceArgs, LPCSTR* lpServiceArgVectors) {
  auto o = lookup(hService, false);
  if (!o) return failWith<BOOL>(ERROR_INVALID_HANDLE, FALSE);
  if (!(o->access & (SERVICE_START | 0x10000000))) return failWith<BOOL>(ERROR_ACCESS_DENIED, FALSE);
  Key k;
  if (DWORD error = serviceKey(o->name, false, k)) return failWith<BOOL>(error, FALSE);
  if (markedForDelete(k)) return failWith<BOOL>(ERROR_SERVICE_MARKED_FOR_DELETE, FALSE);
  DWORD start = SERVICE_DEMAND_START;
  if (readDword(k, "Start", start) && start == SERVICE_DISABLED) return failWith<BOOL>(ERROR_SERVICE_DISABLED, FALSE);

  // One start of a service at a time, across processes.
  int startLock = open((kl::svc::fileBase(o->name) + ".start").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (startLock < 0) return failWith<BOOL>(ERROR_ACCESS_DENIED, FALSE);
  while (flock(startLock, LOCK_EX) != 0 && errno == EINTR) {
  }
  // Closes the descriptor on every return below, which releases the start lock; without it a
  // failed start would block later ones.
  struct Closer {
    int fd;
    ~Closer() { close(fd); }
  } closer{startLock};
  // Tested after waiting for the start lock: a caller that waited for another start finds that
  // host alive here instead of launching a second one.
  if (kl::svc::livePid(o->name) != 0) return failWith<BOOL>(ERROR_SERVICE_ALREADY_RUNNING, FALSE);

  std::string program = kl::win32::findHostProgram(kl::win32::hostProgramName(o->name));
  if (program.empty()) return failWith<BOOL>(ERROR_FILE_NOT_FOUND, FALSE);
  kl::win32::LaunchOutcome r = kl::win32::launchHost(program, o->name, kStartTimeout100ns);
  if (r.error != ERROR_SUCCESS) return failWith<BOOL>(r.error, FALSE);
  if (r.status.state == kl::svc::State::Running) return TRUE;
  // DriverEntry failed: the call fails with the error of its status.
  DWORD error = r.status.win32ExitCode;
  // A service-specific code carries the driver's NT status, which is translated to a Win32 code:
  // STATUS_ACCESS_DENIED becomes ERROR_ACCESS_DENIED.
  if (error == ERROR_SERVICE_SPECIFIC_ERROR) error = RtlNtStatusToDosError(LONG(r.status.specificExitCode));
  // A host that is not running but gave no error code still counts as a failed start, so 0 is
  // replaced; the caller would otherwise see FALSE with ERROR_SUCCESS.
  return failWith<BOOL>(error ? error : ERROR_GEN_FAILURE, FALSE);
}

// Handles interrogate and stop only. A stop is a SIGTERM to the host and is not awaited: the
// caller gets StopPending and polls QueryServiceStatus until the service has stopped.
BOOL ControlService(SC_HANDLE hService, DWORD dwControl, LPSERVICE_STATUS lpServiceStatus) {
  auto o = lookup(hService, false);
  if (!o) return failWith<BOOL>(ERROR_INVALID_HANDLE, FALSE);
  if (!lpServiceStatus) return failWith<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
  Key k;
  bool exists = serviceKey(o->name, false, k) == 0;
  kl::svc::Status s = currentStatus(o->name);
  if (dwControl == SERVICE_CONTROL_INTERROGATE) {
    fillStatus(o->name, exists ? &k : nullptr, s, lpServiceStatus);
    if (s.state == kl::svc::State::Stopped) return failWith<BOOL>(ERROR_SERVICE_NOT_ACTIVE, FALSE);
    return TRUE;
  }
  if (dwControl != SERVICE_CONTROL_STOP) return failWith<BOOL>(ERROR_INVALID_SERVICE_CONTROL, FALSE);
  if (!(o->access & (SERVICE_STOP | 0x10000000))) return failWith<BOOL>(ERROR_ACCESS_DENIED, FALSE);
  // The status is filled in before the state tests, so a stop refused because of the state still
  // tells the caller what that state is.
  fillStatus(o->name, exists ? &k : nullptr, s, lpServiceStatus);
  if (s.state == kl::svc::State::Stopped) return failWith<BOOL>(ERROR_SERVICE_NOT_ACTIVE, FALSE);
  if (s.state != kl::svc::State::Running) return failWith<BOOL>(ERROR_SERVICE_CANNOT_ACCEPT_CTRL, FALSE);
  int pid = kl::svc::livePid(o->name);
  // The host may have ended since the status was read. Zero or a negative value must not reach
  // kill, where it would address process groups instead of one process.
  if (pid <= 0) return failWith<BOOL>(ERROR_SERVICE_NOT_ACTIVE, FALSE);
  if (kill(pid, SIGTERM) != 0)
    return failWith<BOOL>(errno == EPERM ? ERROR_ACCESS_DENIED : ERROR_SERVICE_NOT_ACTIVE, FALSE);
  s.state = kl::svc::State::StopPending;
  fillStatus(o->name, exists ? &k : nullptr, s, lpServiceStatus);
  return TRUE;
}

// Marks first, then removes the key at once if the service is stopped. A running service keeps its
// key until a QueryServiceStatus call finds it stopped; until then StartServiceA and a second
// delete are refused.
BOOL DeleteService(SC_HANDLE hService) {
  auto o = lookup(hService, false);
  if (!o) return failWith<BOOL>(ERROR_INVALID_HANDLE, FALSE);
  if (!(o->access & (0x00010000 /* DELETE */ | 0x10000000))) return failWith<BOOL>(ERROR_ACCESS_DENIED, FALSE);
  Key k;
  if (DWORD error = serviceKey(o->name, true, k)) return failWith<BOOL>(error, FALSE);
  if (markedForDelete(k)) return failWith<BOOL>(ERROR_SERVICE_MARKED_FOR_DELETE, FALSE);
  std::vector<uint8_t> one = dword(1);
  if (k.set("DeleteFlag", kl::reg::kDword, one.data(), one.size()) != Status::Ok)
    return failWith<BOOL>(ERROR_ACCESS_DENIED, FALSE);
  if (currentStatus(o->name).state == kl::svc::State::Stopped) deleteServiceKey(o->name);
  return TRUE;
}

SC_LOCK LockServiceDatabase(SC_HANDLE hSCManager) {
  auto m = lookup(hSCManager, true);
  if (!m) return failWith<SC_LOCK>(ERROR_INVALID_HANDLE, nullptr);
  if (!(m->access & SC_MANAGER_LOCK)) return failWith<SC_LOCK>(ERROR_ACCESS_DENIED, nullptr);
  int fd = open((kl::root::runDir() + "/scm-database.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return failWith<SC_LOCK>(ERROR_ACCESS_DENIED, nullptr);
  // Does not wait: a lock held elsewhere fails the call at once. flock belongs to the open file,
  // so a second call in the same process is refused too.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    close(fd);
    return failWith<SC_LOCK>(ERROR_SERVICE_DATABASE_LOCKED, nullptr);
  }
  auto l = std::make_shared<DbLock>();
  l->fd = fd;
  return reinterpret_cast<SC_LOCK>(insert(g_locks, l));
}

BOOL UnlockServiceDatabase(SC_LOCK ScLock) {
  std::shared_ptr<DbLock> l;
  {
    // Finding and erasing under one hold of the mutex lets just one of two concurrent unlocks
    // reach close, so the descriptor is not closed twice.
    std::lock_guard<std::mutex> lock(g_mutex);
    auto it = g_locks.find(reinterpret_cast<ULONG_PTR>(ScLock));
    if (it == g_locks.end()) {
      SetLastError(ERROR_INVALID_SERVICE_LOCK);
      return FALSE;
    }
    l = it->second;
    g_locks.erase(it);
  }
  close(l->fd);
  return TRUE;
}

BOOL CloseServiceHandle(SC_HANDLE hSCObject) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (g_handles.erase(reinterpret_cast<ULONG_PTR>(hSCObject)) == 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}

}  // extern "C"
