// Linux errno values as kernel statuses.
#include "errno_status.h"

#include <cerrno>

namespace kl::nt::detail {

// Takes the positive errno value; a negated one such as -ENOENT ends in the default case. Several
// errors share a status, so the mapping cannot be reversed.
NTSTATUS statusFromErrno(int error) {
  switch (error) {
    case 0:
      return STATUS_SUCCESS;
    case ENOENT:
      return STATUS_OBJECT_NAME_NOT_FOUND;
    case ENOTDIR:
      return STATUS_OBJECT_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
      return STATUS_ACCESS_DENIED;
    case EEXIST:
      return STATUS_OBJECT_NAME_COLLISION;
    case EISDIR:
      return STATUS_FILE_IS_A_DIRECTORY;
    case ENAMETOOLONG:
      return STATUS_NAME_TOO_LONG;
    // Too many symbolic links: the path could not be resolved, as with ENOTDIR.
    case ELOOP:
      return STATUS_OBJECT_PATH_NOT_FOUND;
    case EROFS:
      return STATUS_MEDIA_WRITE_PROTECTED;
    case ENOSPC:
    case EDQUOT:
      return STATUS_DISK_FULL;
    case EMFILE:
    case ENFILE:
      return STATUS_TOO_MANY_OPENED_FILES;
    case ENOMEM:
      return STATUS_INSUFFICIENT_RESOURCES;
    case EBUSY:
    // Writing to a program that is being executed counts as a file in use.
    case ETXTBSY:
      return STATUS_SHARING_VIOLATION;
    case EINVAL:
      return STATUS_INVALID_PARAMETER;
    case EBADF:
      return STATUS_INVALID_HANDLE;
    // A file over its size limit is reported like a full disk.
    case EFBIG:
      return STATUS_DISK_FULL;
    case EIO:
      return STATUS_UNEXPECTED_IO_ERROR;
    case ENXIO:
    case ENODEV:
      return STATUS_NO_SUCH_DEVICE;
    default:
      return STATUS_UNSUCCESSFUL;
  }
}

}  // namespace kl::nt::detail
