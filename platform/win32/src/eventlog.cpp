// Event sources and reports over the event log store.
#include "kl/eventlog.h"
#include "win32/winbase.h"
#include "win32/winevt.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace {

// Guards both the source map and g_next.
std::mutex g_mutex;
// The map is allocated once and never destroyed, so event calls made while the process exits still
// find it.
std::map<ULONG_PTR, std::string>& sources() {
  static auto* m = new std::map<ULONG_PTR, std::string>();
  return *m;
}
// Next handle value to give out. It grows by 4 per registration (0xE7000, then 0xE7004) and does
// not go back when a source is deregistered.
ULONG_PTR g_next = 0xE7000;

// Copies the name while the lock is held, so the caller can go on using it if another thread
// deregisters the source.
bool lookupSource(HANDLE h, std::string& name) {
  std::lock_guard<std::mutex> lock(g_mutex);
  auto it = sources().find(reinterpret_cast<ULONG_PTR>(h));
  if (it == sources().end()) return false;
  name = it->second;
  return true;
}

}  // namespace

extern "C" {

HANDLE RegisterEventSourceA(LPCSTR lpUNCServerName, LPCSTR lpSourceName) {
  // Only the local log is served: a non-empty server name is refused, while null or empty means
  // this machine.
  if (lpUNCServerName && *lpUNCServerName) {
    SetLastError(ERROR_INVALID_NAME);
    return nullptr;
  }
  if (!lpSourceName || !*lpSourceName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::lock_guard<std::mutex> lock(g_mutex);
  ULONG_PTR v = g_next;
  g_next += 4;
  sources()[v] = lpSourceName;
  return reinterpret_cast<HANDLE>(v);
}

BOOL DeregisterEventSource(HANDLE hEventLog) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (sources().erase(reinterpret_cast<ULONG_PTR>(hEventLog)) == 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}

BOOL ReportEventA(HANDLE hEventLog, WORD wType, WORD wCategory, DWORD dwEventID, PSID lpUserSid, WORD wNumStrings,
                  DWORD dwDataSize, LPCSTR* lpStrings, LPVOID lpRawData) {
  kl::evlog::Entry e;
  if (!lookupSource(hEventLog, e.source)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // A count without its array is an error, but a null array with a zero count is accepted.
  if ((wNumStrings && !lpStrings) || (dwDataSize && !lpRawData)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  e.type = wType;
  e.category = wCategory;
  e.eventId = dwEventID;
  // A null entry is stored as an empty string, which keeps later strings at their positions.
  for (WORD i = 0; i < wNumStrings; ++i) e.strings.push_back(lpStrings[i] ? lpStrings[i] : "");
  auto* d = static_cast<const uint8_t*>(lpRawData);
  if (dwDataSize) e.data.assign(d, d + dwDataSize);
  std::string error;
  if (!kl::evlog::write(e, &error)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  return TRUE;
}

}  // extern "C"
