/*
 * Translates errno values into Win32 error codes with a single switch, and offers a shortcut for
 * functions that fail with FALSE.
 */
#include "errno_map.h"

#include <cerrno>

#include "win32/winbase.h"

namespace kl::win32 {

DWORD errorFromErrno(int error) {
  switch (error) {
    case 0:
      return ERROR_SUCCESS;
    // errno does not tell a missing folder from a missing file; callers that need the difference
    // must test the folder themselves, as openError does in files.cpp.
    case ENOENT:
      return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
      return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
      return ERROR_ACCESS_DENIED;
    case EEXIST:
      return ERROR_FILE_EXISTS;
    case EBADF:
      return ERROR_INVALID_HANDLE;
    case EMFILE:
    case ENFILE:
      return ERROR_TOO_MANY_OPEN_FILES;
    case ENOMEM:
      return ERROR_NOT_ENOUGH_MEMORY;
    case ENOSPC:
      return ERROR_DISK_FULL;
    case EDQUOT:
      return ERROR_NOT_ENOUGH_QUOTA;
    case EINVAL:
      return ERROR_INVALID_PARAMETER;
    case ENAMETOOLONG:
      return ERROR_FILENAME_EXCED_RANGE;
    case ENOTEMPTY:
      return ERROR_DIR_NOT_EMPTY;
    case EBUSY:
    case ETXTBSY:
      return ERROR_SHARING_VIOLATION;
    case EPIPE:
    case ECONNRESET:
      return ERROR_BROKEN_PIPE;
    case ECONNREFUSED:
      return ERROR_FILE_NOT_FOUND;
    case EFAULT:
      return ERROR_NOACCESS;
    case EFBIG:
      return ERROR_DISK_FULL;
    case EIO:
      return ERROR_GEN_FAILURE;
    case ETIMEDOUT:
      return ERROR_SEM_TIMEOUT;
    case ENXIO:
    case ENODEV:
      return ERROR_DEV_NOT_EXIST;
    case ENOTSUP:
      return ERROR_NOT_SUPPORTED;
    // Values without a case share the code of EIO, so only 0 yields ERROR_SUCCESS.
    default:
      return ERROR_GEN_FAILURE;
  }
}

// Call it directly after the failed system call, since a later library call may overwrite errno.
BOOL failFromErrno() {
  SetLastError(errorFromErrno(errno));
  return FALSE;
}

}  // namespace kl::win32
