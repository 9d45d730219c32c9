// Kernel files: Linux regular files named "\??\<path>", opened with the
// credentials of the client the calling thread impersonates.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>

#include "check.h"
#include "errno_status.h"
#include "fs_identity.h"
#include "kernel_objects.h"
#include "utf.h"

namespace kl::nt::detail {
namespace {

// Length counts bytes, not characters, and the string need not end in 0. A null string or buffer
// gives an empty view.
std::u16string_view view(PCUNICODE_STRING s) {
  if (!s || !s->Buffer) return {};
  return {s->Buffer, static_cast<size_t>(s->Length / sizeof(WCHAR))};
}

bool startsWithFolded(std::u16string_view s, std::u16string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (RtlUpcaseUnicodeChar(s[i]) != RtlUpcaseUnicodeChar(prefix[i])) return false;
  return true;
}

// The Linux path a kernel file name stands for.
std::optional<std::string> linuxPath(PCUNICODE_STRING name, NTSTATUS& status) {
  std::u16string_view s = view(name);
  static constexpr std::u16string_view kPrefixes[] = {u"\\??\\", u"\\DosDevices\\"};
  bool matched = false;
  for (auto prefix : kPrefixes) {
    if (startsWithFolded(s, prefix)) {
      s.remove_prefix(prefix.size());
      matched = true;
      break;
    }
  }
  if (!matched || s.empty()) {
    status = STATUS_OBJECT_NAME_INVALID;
    return std::nullopt;
  }
  std::u16string path(s);
  for (auto& c : path) {
    // A 0 inside the name would end the path early in the C calls, and a different file would be
    // opened.
    if (c == 0) {
      status = STATUS_OBJECT_NAME_INVALID;
      return std::nullopt;
    }
    if (c == u'\\') c = u'/';
  }
  // A relative path would depend on the working directory of the process.
  if (path[0] != u'/') {
    status = STATUS_OBJECT_PATH_SYNTAX_BAD;
    return std::nullopt;
  }
  return toUtf8(path);
}

// The status of a failed open: a missing file in an existing directory is
// "name not found", a missing directory "path not found".
NTSTATUS openFailure(int error, const std::string& path) {
  if (error == ENOENT) {
    auto slash = path.find_last_of('/');
    // "/tmp/a" has the parent "/tmp"; for "/a" the slash is at 0 and the parent is the root
    // itself. linuxPath lets only paths with a leading slash through, so a slash is found.
    std::string parent = slash == 0 ? "/" : path.substr(0, slash);
    struct stat st {};
    if (::stat(parent.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return STATUS_OBJECT_PATH_NOT_FOUND;
    return STATUS_OBJECT_NAME_NOT_FOUND;
  }
  return statusFromErrno(error);
}

// Only regular files pass; devices, pipes and sockets are a type mismatch.
NTSTATUS kindStatus(mode_t mode) {
  if (S_ISDIR(mode)) return STATUS_FILE_IS_A_DIRECTORY;
  if (!S_ISREG(mode)) return STATUS_OBJECT_TYPE_MISMATCH;
  return STATUS_SUCCESS;
}

int openRetrying(const char* path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(path, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// With fd below 0, status tells why. Otherwise information is what the caller's status block
// reports: opened, created, overwritten or superseded.
struct Opened {
  int fd = -1;
  ULONG_PTR information = 0;
  NTSTATUS status = STATUS_SUCCESS;
};

// Looks at the path before opening it, so that a directory or an existing file gets its own
// status. The path may change between that look and the open, so the descriptor itself is checked
// again afterwards. Existing contents are cut only after that second check, not by a flag of the
// open.
Opened openLinuxFile(const std::string& path, int flags, ULONG disposition) {
  Opened r;
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (NTSTATUS kind = kindStatus(st.st_mode); kind != STATUS_SUCCESS) return {-1, 0, kind};
    if (disposition == FILE_CREATE) return {-1, 0, STATUS_OBJECT_NAME_COLLISION};
  } else if (errno != ENOENT) {
    return {-1, 0, openFailure(errno, path)};
  }
  const bool mayCreate =
      disposition == FILE_OPEN_IF || disposition == FILE_OVERWRITE_IF || disposition == FILE_SUPERSEDE;
  const ULONG_PTR existing = disposition == FILE_SUPERSEDE                                         ? FILE_SUPERSEDED
                             : (disposition == FILE_OVERWRITE || disposition == FILE_OVERWRITE_IF) ? FILE_OVERWRITTEN
                                                                                                   : FILE_OPENED;
  // O_EXCL lets just one of several creators succeed; the others get EEXIST.
  if (disposition == FILE_CREATE) {
    r.fd = openRetrying(path.c_str(), flags | O_CREAT | O_EXCL, 0666);
    r.information = FILE_CREATED;
  } else {
    // Open and create are separate steps so that the result can tell which one happened. Another
    // process may make the file after the first step or remove it after the second, hence the
    // retries. They are limited because a symbolic link to a missing file fails both steps each
    // time: ENOENT on open, EEXIST on create.
    for (int attempt = 0; attempt < 8; ++attempt) {
      r.fd = openRetrying(path.c_str(), flags);
      if (r.fd >= 0 || errno != ENOENT || !mayCreate) {
        r.information = existing;
        break;
      }
      r.fd = openRetrying(path.c_str(), flags | O_CREAT | O_EXCL, 0666);
      if (r.fd >= 0 || errno != EEXIST) {
        r.information = FILE_CREATED;
        break;
      }
    }
  }
  // errno is still that of the last open here; a call put in between could change it.
  if (r.fd < 0) return {-1, 0, openFailure(errno, path)};
  // Asks the descriptor, not the path, so the answer is about the file actually opened.
  if (::fstat(r.fd, &st) != 0 || kindStatus(st.st_mode) != STATUS_SUCCESS) {
    NTSTATUS kind = kindStatus(st.st_mode);
    ::close(r.fd);
    return {-1, 0, kind == STATUS_SUCCESS ? STATUS_UNSUCCESSFUL : kind};
  }
  // A file just created is empty already and skips this.
  if (r.information == FILE_OVERWRITTEN || r.information == FILE_SUPERSEDED) {
    if (::ftruncate(r.fd, 0) != 0) {
      NTSTATUS s = statusFromErrno(errno);
      ::close(r.fd);
      return {-1, 0, s};
    }
  }
  return r;
}

// The disk file behind a kernel handle (referenced), or a failure status.
FileObjectBody* diskFile(HANDLE handle, NTSTATUS& status) {
  // The reference taken here is given back on each failure below; on success it passes to the
  // caller, who keeps it in a FileRef.
  void* body = referenceKernelHandle(handle, nullptr);
  if (!body) {
    status = STATUS_INVALID_HANDLE;
    return nullptr;
  }
  // The kind is checked before the cast, as a handle may stand for another kind of object.
  if (validHeader(body)->kind != ObjectKind::File) {
    dereferenceObject(body);
    status = STATUS_OBJECT_TYPE_MISMATCH;
    return nullptr;
  }
  auto* file = static_cast<FileObjectBody*>(body);
  if (file->fd < 0) {
    dereferenceObject(body);
    status = STATUS_INVALID_DEVICE_REQUEST;
    return nullptr;
  }
  return file;
}

// Gives the reference back on every way out of a call, and keeps the file object alive while the
// call uses it.
struct FileRef {
  FileObjectBody* file;
  ~FileRef() {
    if (file) dereferenceObject(file);
  }
};

// Puts the same status into the block and the return value, so the two cannot differ.
NTSTATUS finish(PIO_STATUS_BLOCK iosb, NTSTATUS status, ULONG_PTR information) {
  if (iosb) {
    iosb->Status = status;
    iosb->Information = information;
  }
  return status;
}

// The position is used for a missing offset and for the special one with high part -1. Other
// negative offsets are not caught here; the callers refuse them.
bool usesFilePosition(PLARGE_INTEGER offset) {
  return !offset || (offset->u.HighPart == -1 && offset->u.LowPart == FILE_USE_FILE_POINTER_POSITION);
}

// Counts units of 100 ns since 1601. One second after the start of 1970 is (1 + 11644473600) *
// 10000000 = 116444736010000000; 500 ns more add 5.
LONGLONG toSystemTime(const struct timespec& ts) {
  constexpr LONGLONG kEpochDelta = 11644473600LL;  // seconds from 1601 to 1970
  return (static_cast<LONGLONG>(ts.tv_sec) + kEpochDelta) * 10000000LL + ts.tv_nsec / 100;
}

}  // namespace
}  // namespace kl::nt::detail

using namespace kl::nt::detail;

extern "C" {

// Checks the request, turns the name into a Linux path, opens it as the impersonated client, then
// wraps the descriptor in a file object and returns a handle to it. Once the three required
// pointers are known to be there, each outcome is also written to the status block. FileHandle
// stays null on failure.
NTSTATUS ZwCreateFile(PHANDLE FileHandle, ACCESS_MASK DesiredAccess, POBJECT_ATTRIBUTES ObjectAttributes,
                      PIO_STATUS_BLOCK IoStatusBlock, PLARGE_INTEGER AllocationSize, ULONG FileAttributes,
                      ULONG ShareAccess, ULONG CreateDisposition, ULONG CreateOptions, PVOID EaBuffer, ULONG EaLength) {
  KL_NT_CHECK(KeGetCurrentIrql() == PASSIVE_LEVEL,
              "ZwCreateFile at level " + std::to_string(KeGetCurrentIrql()) + ", not PASSIVE_LEVEL");
  if (!FileHandle || !ObjectAttributes || !IoStatusBlock) return STATUS_INVALID_PARAMETER;
  *FileHandle = nullptr;
  if (CreateDisposition > FILE_OVERWRITE_IF || (CreateOptions & FILE_DIRECTORY_FILE))
    return finish(IoStatusBlock, STATUS_INVALID_PARAMETER, 0);
  // Names relative to an open directory are not supported; the path must be complete.
  if (ObjectAttributes->RootDirectory) return finish(IoStatusBlock, STATUS_OBJECT_PATH_SYNTAX_BAD, 0);
  NTSTATUS status = STATUS_SUCCESS;
  auto path = linuxPath(ObjectAttributes->ObjectName, status);
  if (!path) return finish(IoStatusBlock, status, 0);

  const bool overwrite = CreateDisposition == FILE_SUPERSEDE || CreateDisposition == FILE_OVERWRITE ||
                         CreateDisposition == FILE_OVERWRITE_IF;
  const bool read = wantsRead(DesiredAccess);
  // Overwriting cuts the file with ftruncate, which needs a descriptor open for writing, even when
  // the caller asked only to read.
  const bool write = wantsWrite(DesiredAccess) || overwrite;
  const int accmode = read && write ? O_RDWR : write ? O_WRONLY : O_RDONLY;
  // O_NONBLOCK keeps the open from hanging on a pipe that took the file's place after the first
  // look; it is cleared again below. O_NOCTTY keeps a terminal from becoming the controlling one,
  // and O_CLOEXEC keeps the descriptor out of programs started later.
  const int flags = accmode | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

  Opened opened;
  {
    // The block limits the client's identity to the path lookup and the open. If it cannot be
    // taken on, the open is refused instead of being made with the host's own rights.
    FsIdentityScope identity(currentImpersonation());
    if (!identity.ok()) return finish(IoStatusBlock, STATUS_ACCESS_DENIED, 0);
    opened = openLinuxFile(*path, flags, CreateDisposition);
  }
  if (opened.fd < 0) return finish(IoStatusBlock, opened.status, 0);
  // Reads and writes block like those of a synchronous file.
  ::fcntl(opened.fd, F_SETFL, ::fcntl(opened.fd, F_GETFL) & ~O_NONBLOCK);

  // From here the file object holds the descriptor. canRead and canWrite follow the mode it was
  // opened with, and the read, write and set calls check them.
  auto* body = createObject<FileObjectBody>(ObjectKind::File);
  body->fd = opened.fd;
  body->canRead = accmode != O_WRONLY;
  body->canWrite = accmode != O_RDONLY;
  FILE_OBJECT& fo = body->fo;
  fo.Type = 5;
  fo.Size = sizeof(FILE_OBJECT);
  fo.ReadAccess = body->canRead;
  fo.WriteAccess = body->canWrite;
  fo.SharedRead = (ShareAccess & FILE_SHARE_READ) != 0;
  fo.SharedWrite = (ShareAccess & FILE_SHARE_WRITE) != 0;
  fo.SharedDelete = (ShareAccess & FILE_SHARE_DELETE) != 0;
  fo.Flags = CreateOptions;
  auto name = view(ObjectAttributes->ObjectName);
  fo.FileName.Buffer = new WCHAR[name.size() + 1];
  std::copy(name.begin(), name.end(), fo.FileName.Buffer);
  fo.FileName.Buffer[name.size()] = 0;
  fo.FileName.Length = static_cast<USHORT>(name.size() * sizeof(WCHAR));
  fo.FileName.MaximumLength = static_cast<USHORT>(fo.FileName.Length + sizeof(WCHAR));
  ACCESS_MASK granted = (body->canRead ? FILE_GENERIC_READ : 0) | (body->canWrite ? FILE_GENERIC_WRITE : 0);
  *FileHandle = insertKernelHandle(body, granted);
  dereferenceObject(body);  // the handle holds it
  return finish(IoStatusBlock, STATUS_SUCCESS, opened.information);
}

// Reads synchronously: the call returns when the transfer is over, and a request for an event or
// an APC is refused. The file position is kept in CurrentByteOffset; pread neither uses nor moves
// the descriptor's own offset.
NTSTATUS ZwReadFile(HANDLE FileHandle, HANDLE Event, PIO_APC_ROUTINE ApcRoutine, PVOID ApcContext,
                    PIO_STATUS_BLOCK IoStatusBlock, PVOID Buffer, ULONG Length, PLARGE_INTEGER ByteOffset, PULONG Key) {
  KL_NT_CHECK(KeGetCurrentIrql() == PASSIVE_LEVEL,
              "ZwReadFile at level " + std::to_string(KeGetCurrentIrql()) + ", not PASSIVE_LEVEL");
  if (!IoStatusBlock || (!Buffer && Length) || Event || ApcRoutine) return STATUS_INVALID_PARAMETER;
  NTSTATUS status = STATUS_SUCCESS;
  FileRef ref{diskFile(FileHandle, status)};
  if (!ref.file) return finish(IoStatusBlock, status, 0);
  FileObjectBody& f = *ref.file;
  if (!f.canRead) return finish(IoStatusBlock, STATUS_ACCESS_DENIED, 0);
  const bool usePosition = usesFilePosition(ByteOffset);
  // Held from reading the position to storing the new one, so that two reads at the position do
  // not return the same bytes. A read at an explicit offset neither locks nor moves it.
  std::unique_lock position(f.positionLock, std::defer_lock);
  if (usePosition) position.lock();
  const LONGLONG start = usePosition ? f.fo.CurrentByteOffset.QuadPart : ByteOffset->QuadPart;
  if (start < 0) return finish(IoStatusBlock, STATUS_INVALID_PARAMETER, 0);
  ULONG done = 0;
  // One pread may return less than asked, so it goes on until the length is reached or the file
  // ends. In a file of 100 bytes, 64 bytes asked for at 80 give 20, then 0: success with 20.
  while (done < Length) {
    ssize_t n = ::pread(f.fd, static_cast<char*>(Buffer) + done, Length - done, start + done);
    if (n < 0 && errno == EINTR) continue;
    // Information tells how much came before the error, but the position stays where it was.
    if (n < 0) return finish(IoStatusBlock, statusFromErrno(errno), done);
    if (n == 0) break;
    done += static_cast<ULONG>(n);
  }
  if (usePosition) f.fo.CurrentByteOffset.QuadPart = start + done;
  // Only a read that got nothing is the end of the file; a read of length 0 succeeds anywhere.
  if (done == 0 && Length > 0) return finish(IoStatusBlock, STATUS_END_OF_FILE, 0);
  return finish(IoStatusBlock, STATUS_SUCCESS, done);
}

// The counterpart of ZwReadFile, with one more special offset that writes at the end of the file.
NTSTATUS ZwWriteFile(HANDLE FileHandle, HANDLE Event, PIO_APC_ROUTINE ApcRoutine, PVOID ApcContext,
                     PIO_STATUS_BLOCK IoStatusBlock, PVOID Buffer, ULONG Length, PLARGE_INTEGER ByteOffset,
                     PULONG Key) {
  KL_NT_CHECK(KeGetCurrentIrql() == PASSIVE_LEVEL,
              "ZwWriteFile at level " + std::to_string(KeGetCurrentIrql()) + ", not PASSIVE_LEVEL");
  if (!IoStatusBlock || (!Buffer && Length) || Event || ApcRoutine) return STATUS_INVALID_PARAMETER;
  NTSTATUS status = STATUS_SUCCESS;
  FileRef ref{diskFile(FileHandle, status)};
  if (!ref.file) return finish(IoStatusBlock, status, 0);
  FileObjectBody& f = *ref.file;
  if (!f.canWrite) return finish(IoStatusBlock, STATUS_ACCESS_DENIED, 0);
  const bool append = ByteOffset && ByteOffset->u.HighPart == -1 && ByteOffset->u.LowPart == FILE_WRITE_TO_END_OF_FILE;
  const bool usePosition = !append && usesFilePosition(ByteOffset);
  std::unique_lock position(f.positionLock, std::defer_lock);
  // Appending locks as well: the end is looked up and then written to, and two appends through
  // this file object would otherwise start at the same place.
  if (usePosition || append) position.lock();
  LONGLONG start;
  if (append) {
    struct stat st {};
    if (::fstat(f.fd, &st) != 0) return finish(IoStatusBlock, statusFromErrno(errno), 0);
    start = st.st_size;
  } else {
    start = usePosition ? f.fo.CurrentByteOffset.QuadPart : ByteOffset->QuadPart;
  }
  if (start < 0) return finish(IoStatusBlock, STATUS_INVALID_PARAMETER, 0);
  ULONG done = 0;
  while (done < Length) {
    ssize_t n = ::pwrite(f.fd, static_cast<const char*>(Buffer) + done, Length - done, start + done);
    if (n < 0 && errno == EINTR) continue;
    // A write of 0 bytes makes no progress and would repeat forever, so it ends the call as a full
    // disk, with the count written so far.
    if (n <= 0) return finish(IoStatusBlock, n < 0 ? statusFromErrno(errno) : STATUS_DISK_FULL, done);
    done += static_cast<ULONG>(n);
  }
  // After an append the position is the end of the data just written; a write at an explicit
  // offset leaves it alone.
  if (usePosition || append) f.fo.CurrentByteOffset.QuadPart = start + done;
  return finish(IoStatusBlock, STATUS_SUCCESS, done);
}

// Each class checks Length before it writes, so a buffer that is too short is left untouched. On
// success Information is the size of the structure filled in.
NTSTATUS ZwQueryInformationFile(HANDLE FileHandle, PIO_STATUS_BLOCK IoStatusBlock, PVOID FileInformation, ULONG Length,
                                FILE_INFORMATION_CLASS FileInformationClass) {
  if (!IoStatusBlock || !FileInformation) return STATUS_INVALID_PARAMETER;
  NTSTATUS status = STATUS_SUCCESS;
  FileRef ref{diskFile(FileHandle, status)};
  if (!ref.file) return finish(IoStatusBlock, status, 0);
  FileObjectBody& f = *ref.file;
  switch (FileInformationClass) {
    case FileStandardInformation: {
      if (Length < sizeof(FILE_STANDARD_INFORMATION)) return finish(IoStatusBlock, STATUS_INFO_LENGTH_MISMATCH, 0);
      struct stat st {};
      if (::fstat(f.fd, &st) != 0) return finish(IoStatusBlock, statusFromErrno(errno), 0);
      auto* info = static_cast<PFILE_STANDARD_INFORMATION>(FileInformation);
      // st_blocks counts units of 512 bytes whatever the file system's block size: 8 blocks are
      // 4096 bytes. For a file with holes this can be less than EndOfFile.
      info->AllocationSize.QuadPart = static_cast<LONGLONG>(st.st_blocks) * 512;
      info->EndOfFile.QuadPart = st.st_size;
      info->NumberOfLinks = static_cast<ULONG>(st.st_nlink);
      info->DeletePending = FALSE;
      // Directories are refused when the file is opened.
      info->Directory = FALSE;
      return finish(IoStatusBlock, STATUS_SUCCESS, sizeof(FILE_STANDARD_INFORMATION));
    }
    case FilePositionInformation: {
      if (Length < sizeof(FILE_POSITION_INFORMATION)) return finish(IoStatusBlock, STATUS_INFO_LENGTH_MISMATCH, 0);
      // Waits for a transfer at the position to end, so the value is not one from the middle of
      // it.
      std::lock_guard position(f.positionLock);
      static_cast<PFILE_POSITION_INFORMATION>(FileInformation)->CurrentByteOffset = f.fo.CurrentByteOffset;
      return finish(IoStatusBlock, STATUS_SUCCESS, sizeof(FILE_POSITION_INFORMATION));
    }
    case FileBasicInformation: {
      if (Length < sizeof(FILE_BASIC_INFORMATION)) return finish(IoStatusBlock, STATUS_INFO_LENGTH_MISMATCH, 0);
      struct stat st {};
      if (::fstat(f.fd, &st) != 0) return finish(IoStatusBlock, statusFromErrno(errno), 0);
      auto* info = static_cast<PFILE_BASIC_INFORMATION>(FileInformation);
      // struct stat has no creation time, so the time of the last status change is given for both
      // fields.
      info->CreationTime.QuadPart = toSystemTime(st.st_ctim);
      info->LastAccessTime.QuadPart = toSystemTime(st.st_atim);
      info->LastWriteTime.QuadPart = toSystemTime(st.st_mtim);
      info->ChangeTime.QuadPart = toSystemTime(st.st_ctim);
      // Read-only means that no one has a write bit: mode 0444 is read-only, 0644 is normal. It
      // does not tell whether this caller may write.
      info->FileAttributes = (st.st_mode & 0222) ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_READONLY;
      return finish(IoStatusBlock, STATUS_SUCCESS, sizeof(FILE_BASIC_INFORMATION));
    }
    default:
      return finish(IoStatusBlock, STATUS_INVALID_INFO_CLASS, 0);
  }
}

// Moves the file position or sets the file's size. Success reports Information 0, as nothing is
// returned to the caller.
NTSTATUS ZwSetInformationFile(HANDLE FileHandle, PIO_STATUS_BLOCK IoStatusBlock, PVOID FileInformation, ULONG Length,
                              FILE_INFORMATION_CLASS FileInformationClass) {
  if (!IoStatusBlock || !FileInformation) return STATUS_INVALID_PARAMETER;
  NTSTATUS status = STATUS_SUCCESS;
  FileRef ref{diskFile(FileHandle, status)};
  if (!ref.file) return finish(IoStatusBlock, status, 0);
  FileObjectBody& f = *ref.file;
  switch (FileInformationClass) {
    case FilePositionInformation: {
      if (Length < sizeof(FILE_POSITION_INFORMATION)) return finish(IoStatusBlock, STATUS_INFO_LENGTH_MISMATCH, 0);
      LONGLONG at = static_cast<PFILE_POSITION_INFORMATION>(FileInformation)->CurrentByteOffset.QuadPart;
      if (at < 0) return finish(IoStatusBlock, STATUS_INVALID_PARAMETER, 0);
      // The position is not checked against the file's size: a read beyond the end gives
      // STATUS_END_OF_FILE, and a write there leaves a hole that reads as zeros.
      std::lock_guard position(f.positionLock);
      f.fo.CurrentByteOffset.QuadPart = at;
      return finish(IoStatusBlock, STATUS_SUCCESS, 0);
    }
    case FileEndOfFileInformation: {
      if (Length < sizeof(FILE_END_OF_FILE_INFORMATION)) return finish(IoStatusBlock, STATUS_INFO_LENGTH_MISMATCH, 0);
      if (!f.canWrite) return finish(IoStatusBlock, STATUS_ACCESS_DENIED, 0);
      LONGLONG size = static_cast<PFILE_END_OF_FILE_INFORMATION>(FileInformation)->EndOfFile.QuadPart;
      if (size < 0) return finish(IoStatusBlock, STATUS_INVALID_PARAMETER, 0);
      // Cuts the file or extends it with zeros. The file position does not follow, so after a cut
      // it may lie beyond the end.
      if (::ftruncate(f.fd, size) != 0) return finish(IoStatusBlock, statusFromErrno(errno), 0);
      return finish(IoStatusBlock, STATUS_SUCCESS, 0);
    }
    default:
      return finish(IoStatusBlock, STATUS_INVALID_INFO_CLASS, 0);
  }
}

}  // extern "C"
