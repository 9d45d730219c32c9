/*
 * Answers Win32 queries about environment variables and directories from the state of the Linux
 * process. Found values go through returnString, which receives the caller's buffer and size.
 * Failures detected here set the last error and return 0 or FALSE.
 */
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "kl/root.h"
#include "string_result.h"
#include "win32/winbase.h"

using kl::win32::returnString;

extern "C" DWORD GetEnvironmentVariableA(LPCSTR name, LPSTR buffer, DWORD size) {
  if (!name || !*name) {
    SetLastError(ERROR_ENVVAR_NOT_FOUND);
    return 0;
  }
  const char* value = std::getenv(name);
  if (!value) {
    SetLastError(ERROR_ENVVAR_NOT_FOUND);
    return 0;
  }
  return returnString(value, buffer, size);
}

extern "C" DWORD GetCurrentDirectoryA(DWORD size, LPSTR buffer) {
  std::string cwd(4096, '\0');
  // ERANGE means the path and its terminator do not fit, so the buffer grows from 4096 to 8192 and
  // onwards. Another error ends the call.
  while (!getcwd(cwd.data(), cwd.size())) {
    if (errno != ERANGE) {
      SetLastError(errno == EACCES ? ERROR_ACCESS_DENIED : ERROR_PATH_NOT_FOUND);
      return 0;
    }
    cwd.resize(cwd.size() * 2);
  }
  // The string still has the whole buffer's length here; cutting it at the first NUL keeps the
  // padding out of the result.
  cwd.resize(std::char_traits<char>::length(cwd.c_str()));
  return returnString(cwd, buffer, size);
}

extern "C" BOOL SetCurrentDirectoryA(LPCSTR path) {
  if (!path || !*path) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (chdir(path) != 0) {
    SetLastError(errno == EACCES ? ERROR_ACCESS_DENIED : ERROR_PATH_NOT_FOUND);
    return FALSE;
  }
  return TRUE;
}

extern "C" UINT GetWindowsDirectoryA(LPSTR buffer, UINT size) {
  return returnString(kl::root::windowsDir(), buffer, size);
}

extern "C" UINT GetSystemDirectoryA(LPSTR buffer, UINT size) {
  return returnString(kl::root::systemDir(), buffer, size);
}
