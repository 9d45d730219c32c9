/*
 * Implements Win32 file calls on Linux descriptors. CreateFileA sends device names to openDevice
 * and wraps other opened files in a FileObject placed in the handle table; CreateFileW converts
 * its name and takes the same path. Calls on a handle find the object through fileOf, which holds
 * a shared reference for the duration of the call, then work on its descriptor. System call
 * failures are translated from errno, with openError refining the result for calls that take a
 * name. filesNamedIn serves device requests by collecting duplicates of the descriptors behind
 * handle values found in a block of bytes.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "device_io.h"
#include "errno_map.h"
#include "file_object.h"
#include "handle_table.h"
#include "kl/utf.h"
#include "win32/fileapi.h"

namespace kl::win32 {

// Runs when the last reference goes, not when the handle closes, so a read in progress keeps its
// descriptor. Unlinking before the close is fine on Linux: the name disappears and the data lasts
// until the final descriptor is closed.
FileObject::~FileObject() {
  if (flags & FILE_FLAG_DELETE_ON_CLOSE) unlink(path.c_str());
  close(fd);
  openFiles.fetch_sub(1, std::memory_order_relaxed);
}

// On return values[i] is the handle value and fds[i] a new descriptor for the same file. The
// caller owns these descriptors and must close them. Both vectors are cleared first, so earlier
// contents are lost.
void filesNamedIn(const void* data, size_t size, std::vector<uint32_t>& values, std::vector<int>& fds, size_t limit) {
  values.clear();
  fds.clear();
  // With no file open, no value can match, so the scan and its table lookups are skipped.
  if (FileObject::openFiles.load(std::memory_order_relaxed) == 0 || size < 4) return;
  const auto* bytes = static_cast<const uint8_t*>(data);
  // Steps by 2 with 4-byte windows, so they overlap: a 10-byte block is tested at offsets 0, 2, 4
  // and 6.
  for (size_t offset = 0; offset + 4 <= size && values.size() < limit; offset += 2) {
    uint32_t value;
    // Copying avoids a misaligned 32-bit read at offsets such as 2.
    std::memcpy(&value, bytes + offset, sizeof value);
    // Handle values are nonzero multiples of 4, so this cheap test drops other values before the
    // table lock is taken.
    if (value == 0 || (value & 3) != 0) continue;
    if (std::find(values.begin(), values.end(), value) != values.end()) continue;
    auto file = lookupHandleAs<FileObject>(reinterpret_cast<HANDLE>(uintptr_t(value)), ObjectKind::File);
    if (!file) continue;
    // The duplicate stays open if another thread closes the handle meanwhile. It shares the file
    // position and access mode of the original.
    int copy = fcntl(file->fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) continue;
    values.push_back(value);
    fds.push_back(copy);
  }
}

namespace {

// The tests stop at the first mismatch, so a name shorter than four characters is not read past
// its terminator.
bool isDevicePath(const char* name) { return name[0] == '\\' && name[1] == '\\' && name[2] == '.' && name[3] == '\\'; }

// ENOENT for a missing folder is "path not found", for a missing file "file not found".
DWORD openError(int error, const std::string& path) {
  if (error != ENOENT) return errorFromErrno(error);
  size_t slash = path.rfind('/');
  // Without a slash the parent is the current directory, and with only a leading one it is the
  // root; the file itself is taken as missing.
  if (slash == std::string::npos || slash == 0) return ERROR_FILE_NOT_FOUND;
  struct stat st {};
  // For "/a/b.txt" this tests "/a": if it exists the file is missing, otherwise the path is.
  return stat(path.substr(0, slash).c_str(), &st) == 0 ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
}

// Sets the last error itself on failure, so callers just return their own failure value.
std::shared_ptr<FileObject> fileOf(HANDLE handle) {
  auto file = lookupHandleAs<FileObject>(handle, ObjectKind::File);
  if (!file) SetLastError(ERROR_INVALID_HANDLE);
  return file;
}

// An overlapped record on a file completes at once: its status, count and event.
void completeOverlapped(LPOVERLAPPED overlapped, DWORD bytes) {
  overlapped->Internal = 0;
  overlapped->InternalHigh = bytes;
  if (overlapped->hEvent) SetEvent(overlapped->hEvent);
}

// The high half must be widened before the shift, as shifting a 32-bit value by 32 is undefined.
// OffsetHigh 1 with Offset 0x10 gives 0x100000010.
off_t offsetOf(const OVERLAPPED* overlapped) {
  return off_t((uint64_t(overlapped->OffsetHigh) << 32) | overlapped->Offset);
}

}  // namespace
}  // namespace kl::win32

using namespace kl::win32;

// Share mode, security attributes and template file are accepted but have no effect on files or
// devices opened here. Failure is INVALID_HANDLE_VALUE, not null, even though insertHandle reports
// a full table with null.
extern "C" HANDLE CreateFileA(LPCSTR fileName, DWORD desiredAccess, DWORD, LPSECURITY_ATTRIBUTES,
                              DWORD creationDisposition, DWORD flagsAndAttributes, HANDLE) {
  if (!fileName || !*fileName) {
    SetLastError(fileName ? ERROR_PATH_NOT_FOUND : ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  if (isDevicePath(fileName)) return openDevice(fileName + 4, desiredAccess, flagsAndAttributes);

  int flags = O_CLOEXEC;
  const bool read = desiredAccess & (GENERIC_READ | GENERIC_ALL);
  const bool write = desiredAccess & (GENERIC_WRITE | GENERIC_ALL);
  // A request with neither read nor write access still opens the file read-only, because Linux
  // needs some mode. ReadFile checks the requested access kept in the FileObject, so such a handle
  // cannot read.
  flags |= read && write ? O_RDWR : write ? O_WRONLY : O_RDONLY;
  switch (creationDisposition) {
    case CREATE_NEW:
      // O_EXCL makes the kernel refuse an existing file in the same step as creation; the
      // resulting EEXIST becomes ERROR_FILE_EXISTS.
      flags |= O_CREAT | O_EXCL;
      break;
    case CREATE_ALWAYS:
      flags |= O_CREAT | O_TRUNC;
      break;
    case OPEN_EXISTING:
      break;
    case OPEN_ALWAYS:
      flags |= O_CREAT;
      break;
    case TRUNCATE_EXISTING:
      if (!write) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
      }
      flags |= O_TRUNC;
      break;
    default:
      SetLastError(ERROR_INVALID_PARAMETER);
      return INVALID_HANDLE_VALUE;
  }
  std::string path = fileName;
  struct stat before {};
  // Must come before open, which may create the file and so hide whether it was there.
  const bool existed = stat(path.c_str(), &before) == 0;
  // Linux would let a directory be opened read-only, so it is refused here.
  if (existed && S_ISDIR(before.st_mode)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  // The mode matters only when open creates the file, and the process umask still reduces it.
  const mode_t mode = (flagsAndAttributes & FILE_ATTRIBUTE_READONLY) ? 0444 : 0666;
  int fd = open(path.c_str(), flags, mode);
  if (fd < 0) {
    SetLastError(openError(errno, path));
    return INVALID_HANDLE_VALUE;
  }
  // The FileObject owns the descriptor from here on. If the table is full, dropping the object
  // closes it, so the failure branch must not close fd again.
  HANDLE handle = insertHandle(std::make_shared<FileObject>(fd, desiredAccess, flagsAndAttributes, path));
  if (!handle) {
    SetLastError(ERROR_TOO_MANY_OPEN_FILES);
    return INVALID_HANDLE_VALUE;
  }
  // Only the "always" dispositions report whether the file was there; other
  // successful opens leave the last error alone (existence checks rely on it).
  if (creationDisposition == CREATE_ALWAYS || creationDisposition == OPEN_ALWAYS)
    SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return handle;
}

extern "C" HANDLE CreateFileW(LPCWSTR fileName, DWORD desiredAccess, DWORD shareMode, LPSECURITY_ATTRIBUTES attributes,
                              DWORD creationDisposition, DWORD flagsAndAttributes, HANDLE templateFile) {
  if (!fileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  std::string name = kl::utf::toUtf8(fileName);
  return CreateFileA(name.c_str(), desiredAccess, shareMode, attributes, creationDisposition, flagsAndAttributes,
                     templateFile);
}

extern "C" BOOL ReadFile(HANDLE handle, LPVOID buffer, DWORD bytesToRead, LPDWORD bytesRead, LPOVERLAPPED overlapped) {
  auto file = fileOf(handle);
  if (!file) return FALSE;
  // Cleared before the remaining checks, so a call that fails after this point reports zero bytes.
  if (bytesRead) *bytesRead = 0;
  if (!(file->access & (GENERIC_READ | GENERIC_ALL))) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  if (!buffer && bytesToRead) {
    SetLastError(ERROR_INVALID_USER_BUFFER);
    return FALSE;
  }
  size_t done = 0;
  auto* out = static_cast<char*>(buffer);
  while (done < bytesToRead) {
    // With an overlapped record the data comes from the record's offset and the file position
    // stays put. If offset 100 first yields 40 bytes, the next pread starts at 140.
    ssize_t n = overlapped ? pread(file->fd, out + done, bytesToRead - done, offsetOf(overlapped) + off_t(done))
                           : read(file->fd, out + done, bytesToRead - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failFromErrno();
    if (n == 0) break;
    done += size_t(n);
  }
  if (bytesRead) *bytesRead = DWORD(done);
  if (overlapped) {
    completeOverlapped(overlapped, DWORD(done));
    // An overlapped read that starts at the end of the file fails, while a plain read there
    // returns TRUE with a count of 0. A partial overlapped read still succeeds.
    if (done == 0 && bytesToRead > 0) {
      overlapped->Internal = ULONG_PTR(0xC0000011);  // end of file
      SetLastError(ERROR_HANDLE_EOF);
      return FALSE;
    }
  }
  return TRUE;
}

extern "C" BOOL WriteFile(HANDLE handle, LPCVOID buffer, DWORD bytesToWrite, LPDWORD bytesWritten,
                          LPOVERLAPPED overlapped) {
  auto file = fileOf(handle);
  if (!file) return FALSE;
  if (bytesWritten) *bytesWritten = 0;
  if (!(file->access & (GENERIC_WRITE | GENERIC_ALL))) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  if (!buffer && bytesToWrite) {
    SetLastError(ERROR_INVALID_USER_BUFFER);
    return FALSE;
  }
  size_t done = 0;
  auto* in = static_cast<const char*>(buffer);
  // write may accept fewer bytes than asked, so the loop continues with the rest until the full
  // count is written.
  while (done < bytesToWrite) {
    ssize_t n = overlapped ? pwrite(file->fd, in + done, bytesToWrite - done, offsetOf(overlapped) + off_t(done))
                           : write(file->fd, in + done, bytesToWrite - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failFromErrno();
    done += size_t(n);
  }
  if (bytesWritten) *bytesWritten = DWORD(done);
  if (overlapped) completeOverlapped(overlapped, DWORD(done));
  return TRUE;
}

extern "C" DWORD SetFilePointer(HANDLE handle, LONG distance, PLONG distanceHigh, DWORD moveMethod) {
  auto file = fileOf(handle);
  if (!file) return INVALID_SET_FILE_POINTER;
  // The low half passes through uint32_t so that its sign does not spill into the high half: high
  // -1 with low -10 combines to -10. Without a high part, the distance is sign-extended instead.
  int64_t move =
      distanceHigh ? int64_t((uint64_t(uint32_t(*distanceHigh)) << 32) | uint32_t(distance)) : int64_t(distance);
  int whence = moveMethod == FILE_BEGIN     ? SEEK_SET
               : moveMethod == FILE_CURRENT ? SEEK_CUR
               : moveMethod == FILE_END     ? SEEK_END
                                            : -1;
  if (whence < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_SET_FILE_POINTER;
  }
  // Turns the request into an absolute position: FILE_END on a 100-byte file with a move of -30
  // gives 70. A target below zero is ERROR_NEGATIVE_SEEK.
  off_t base = whence == SEEK_SET ? 0 : lseek(file->fd, 0, whence);
  if (base < 0 || int64_t(base) + move < 0) {
    SetLastError(base < 0 ? errorFromErrno(errno) : ERROR_NEGATIVE_SEEK);
    return INVALID_SET_FILE_POINTER;
  }
  off_t position = lseek(file->fd, off_t(int64_t(base) + move), SEEK_SET);
  if (position < 0) {
    SetLastError(errorFromErrno(errno));
    return INVALID_SET_FILE_POINTER;
  }
  if (distanceHigh) {
    *distanceHigh = LONG(uint64_t(position) >> 32);
  } else if (uint64_t(position) > 0xFFFFFFFEull) {
    SetLastError(ERROR_INVALID_PARAMETER);  // the result does not fit the low part alone
    return INVALID_SET_FILE_POINTER;
  }
  const DWORD low = DWORD(uint64_t(position) & 0xFFFFFFFFu);
  if (low == INVALID_SET_FILE_POINTER) SetLastError(ERROR_SUCCESS);  // a valid low part that looks like failure
  return low;
}

extern "C" DWORD GetFileSize(HANDLE handle, LPDWORD sizeHigh) {
  auto file = fileOf(handle);
  if (!file) return INVALID_FILE_SIZE;
  struct stat st {};
  if (fstat(file->fd, &st) != 0) {
    SetLastError(errorFromErrno(errno));
    return INVALID_FILE_SIZE;
  }
  // The size is split in two halves: 0x100000005 bytes stores 1 here and returns 5.
  if (sizeHigh) *sizeHigh = DWORD(uint64_t(st.st_size) >> 32);
  const DWORD low = DWORD(uint64_t(st.st_size) & 0xFFFFFFFFu);
  if (low == INVALID_FILE_SIZE) SetLastError(ERROR_SUCCESS);  // a valid size that looks like failure
  return low;
}

extern "C" BOOL FlushFileBuffers(HANDLE handle) {
  auto file = fileOf(handle);
  if (!file) return FALSE;
  // fsync gives EINVAL for descriptors that do not support syncing, such as pipes; that counts as
  // success.
  if (fsync(file->fd) != 0 && errno != EINVAL) return failFromErrno();
  return TRUE;
}

extern "C" BOOL DeleteFileA(LPCSTR fileName) {
  if (!fileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  struct stat st {};
  if (stat(fileName, &st) == 0 && S_ISDIR(st.st_mode)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  if (unlink(fileName) != 0) {
    SetLastError(openError(errno, fileName));
    return FALSE;
  }
  return TRUE;
}

extern "C" DWORD GetFileAttributesA(LPCSTR fileName) {
  if (!fileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_FILE_ATTRIBUTES;
  }
  struct stat st {};
  if (stat(fileName, &st) != 0) {
    SetLastError(openError(errno, fileName));
    return INVALID_FILE_ATTRIBUTES;
  }
  DWORD attributes = 0;
  if (S_ISDIR(st.st_mode)) attributes |= FILE_ATTRIBUTE_DIRECTORY;
  // Read-only is derived from whether this process may write to the path, so the same file can
  // report differently for another user.
  if (access(fileName, W_OK) != 0) attributes |= FILE_ATTRIBUTE_READONLY;
  if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) attributes |= FILE_ATTRIBUTE_DEVICE;
  // FILE_ATTRIBUTE_NORMAL is used only when no other attribute applies, which also keeps a
  // successful result from being 0.
  return attributes ? attributes : FILE_ATTRIBUTE_NORMAL;
}
