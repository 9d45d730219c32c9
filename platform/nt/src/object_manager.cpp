// Object references, kernel handles and handle references.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <unordered_map>

#include "check.h"
#include "client_handles.h"
#include "kernel_objects.h"

// Counts references to kernel objects and maps kernel handles to them. A handle owns one reference
// from insertKernelHandle until ZwClose, and a lookup adds another for its caller. User-mode
// handles do not use this table: they name descriptors a client passed, and each successful lookup
// builds a new file object. One mutex guards the table, while the counts are atomic.
struct _OBJECT_TYPE {
  kl::nt::detail::ObjectKind kind;
};

namespace {
_OBJECT_TYPE threadType{kl::nt::detail::ObjectKind::Thread};
_OBJECT_TYPE fileType{kl::nt::detail::ObjectKind::File};
_OBJECT_TYPE tokenType{kl::nt::detail::ObjectKind::Token};
POBJECT_TYPE threadTypePtr = &threadType;
POBJECT_TYPE fileTypePtr = &fileType;
POBJECT_TYPE tokenTypePtr = &tokenType;
}  // namespace

extern "C" {
POBJECT_TYPE* PsThreadType = &threadTypePtr;
POBJECT_TYPE* IoFileObjectType = &fileTypePtr;
POBJECT_TYPE* SeTokenObjectType = &tokenTypePtr;
}

namespace kl::nt::detail {
namespace {

struct HandleEntry {
  void* body;
  ACCESS_MASK granted;
};

struct HandleTable {
  std::mutex mutex;
  std::unordered_map<uint32_t, HandleEntry> entries;
  uint32_t next = 0;
};

// Not deleted, so calls made while static objects are destroyed at exit still find the table.
HandleTable& handleTable() {
  static auto* t = new HandleTable;
  return *t;
}

constexpr uint32_t kHandleStep = 4;
constexpr uint32_t kHandleLimit = 0x7FFFFFF0;

}  // namespace

// Reads the magic in front of the body, so a non-null pointer must have readable memory there.
ObjectHeader* validHeader(const void* body) {
  if (!body) return nullptr;
  ObjectHeader* h = headerOf(body);
  if (h->magic != kObjectMagic) return nullptr;
  return h;
}

void referenceObject(const void* body) {
  ObjectHeader* h = validHeader(body);
  if (!h) {
    checkFailed("reference to something that is not a kernel object");
    return;
  }
  // Relaxed is enough: the object is already kept alive by the caller's reference or, in a handle
  // lookup, by the table's.
  h->refs.fetch_add(1, std::memory_order_relaxed);
}

void dereferenceObject(const void* body) {
  ObjectHeader* h = validHeader(body);
  if (!h) {
    checkFailed("dereference of something that is not a kernel object");
    return;
  }
  // The release half publishes this thread's writes, and the acquire half lets the last holder see
  // them all before it destroys the object.
  long before = h->refs.fetch_sub(1, std::memory_order_acq_rel);
  if (before <= 0) {
    checkFailed("kernel object dereferenced more often than referenced");
    return;
  }
  if (before == 1) {
    h->magic = 0;
    h->destroy(h);
  }
}

HANDLE insertKernelHandle(void* body, ACCESS_MASK granted) {
  // Taken before the handle is in the table, so a ZwClose of the new value cannot drop the
  // caller's reference.
  referenceObject(body);
  auto& t = handleTable();
  std::lock_guard guard(t.mutex);
  for (;;) {
    // Values run 4, 8, 12 up to 0x7FFFFFEC and then start again at 4. A value still in use makes
    // emplace fail and the loop tries the next; 0 is not handed out.
    t.next = t.next + kHandleStep >= kHandleLimit ? kHandleStep : t.next + kHandleStep;
    if (t.entries.emplace(t.next, HandleEntry{body, granted}).second) break;
  }
  return reinterpret_cast<HANDLE>(static_cast<uintptr_t>(t.next));
}

void* referenceKernelHandle(HANDLE handle, ACCESS_MASK* granted) {
  auto value = reinterpret_cast<uintptr_t>(handle);
  // Checked before narrowing to 32 bits, or 0x100000004 would find handle 4.
  if (value == 0 || value >= kHandleLimit) return nullptr;
  auto& t = handleTable();
  std::lock_guard guard(t.mutex);
  auto it = t.entries.find(static_cast<uint32_t>(value));
  if (it == t.entries.end()) return nullptr;
  // Referenced under the table lock, because a ZwClose in between could destroy the body.
  referenceObject(it->second.body);
  if (granted) *granted = it->second.granted;
  return it->second.body;
}

FileObjectBody::~FileObjectBody() {
  if (fd >= 0) ::close(fd);
  delete[] fo.FileName.Buffer;
}

bool wantsRead(ACCESS_MASK access) {
  return (access & (GENERIC_READ | GENERIC_ALL | GENERIC_EXECUTE | FILE_READ_DATA | FILE_EXECUTE)) != 0;
}

bool wantsWrite(ACCESS_MASK access) {
  return (access & (GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA | FILE_APPEND_DATA)) != 0;
}

namespace {

// A null type accepts any object. The body must already be known as valid, since its header is
// used unchecked.
bool typeMatches(const void* body, POBJECT_TYPE type) { return !type || validHeader(body)->kind == type->kind; }

// A file object for a client's descriptor, with the access its open mode gives.
NTSTATUS referencePassedFile(HANDLE handle, ACCESS_MASK desired, POBJECT_TYPE type, PVOID* object,
                             POBJECT_HANDLE_INFORMATION info) {
  PKL_CLIENT_TOKEN client = currentImpersonation();
  auto value = reinterpret_cast<uintptr_t>(handle);
  // The handle is a number in the client's terms, so it means nothing without an impersonated
  // client.
  if (!client || value > 0xFFFFFFFFu) return STATUS_INVALID_HANDLE;
  auto passed = findPassedHandle(client->ProcessId, static_cast<uint32_t>(value));
  if (!passed) return STATUS_INVALID_HANDLE;
  if (type && type->kind != ObjectKind::File) return STATUS_OBJECT_TYPE_MISMATCH;
  int flags = ::fcntl(passed->fd, F_GETFL);
  if (flags < 0) return STATUS_INVALID_HANDLE;
  bool canRead = false, canWrite = false;
#ifdef O_PATH
  // The access bits of an O_PATH descriptor can read as O_RDONLY although it allows no reads, so
  // both flags stay false.
  if (!(flags & O_PATH))
#endif
  {
    canRead = (flags & O_ACCMODE) == O_RDONLY || (flags & O_ACCMODE) == O_RDWR;
    canWrite = (flags & O_ACCMODE) == O_WRONLY || (flags & O_ACCMODE) == O_RDWR;
  }
  if ((wantsRead(desired) && !canRead) || (wantsWrite(desired) && !canWrite)) return STATUS_ACCESS_DENIED;
  struct stat st {};
  if (::fstat(passed->fd, &st) != 0) return STATUS_INVALID_HANDLE;
  if (!S_ISREG(st.st_mode)) return STATUS_OBJECT_TYPE_MISMATCH;
  // A duplicate of its own lets the file object outlive the passed handle; ~FileObjectBody closes
  // it.
  int fd = ::fcntl(passed->fd, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return STATUS_INSUFFICIENT_RESOURCES;
  auto* body = createObject<FileObjectBody>(ObjectKind::File);
  body->fd = fd;
  body->canRead = canRead;
  body->canWrite = canWrite;
  body->fo.Type = 5;
  body->fo.Size = sizeof(FILE_OBJECT);
  body->fo.ReadAccess = canRead;
  body->fo.WriteAccess = canWrite;
  *object = &body->fo;
  if (info) {
    info->HandleAttributes = 0;
    // Reports what the open mode allows, not what was asked: an O_RDWR descriptor gives both sets
    // even for a read request.
    info->GrantedAccess = (canRead ? FILE_GENERIC_READ : 0) | (canWrite ? FILE_GENERIC_WRITE : 0);
  }
  return STATUS_SUCCESS;
}

}  // namespace
}  // namespace kl::nt::detail

using namespace kl::nt::detail;

extern "C" {

NTSTATUS ObReferenceObjectByHandle(HANDLE Handle, ACCESS_MASK DesiredAccess, POBJECT_TYPE ObjectType,
                                   KPROCESSOR_MODE AccessMode, PVOID* Object,
                                   POBJECT_HANDLE_INFORMATION HandleInformation) {
  if (!Object) return STATUS_INVALID_PARAMETER;
  *Object = nullptr;
  // The two modes number handles separately, so 8 may name different objects in each.
  if (AccessMode == UserMode) return referencePassedFile(Handle, DesiredAccess, ObjectType, Object, HandleInformation);
  ACCESS_MASK granted = 0;
  void* body = referenceKernelHandle(Handle, &granted);
  if (!body) return STATUS_INVALID_HANDLE;
  if (!typeMatches(body, ObjectType)) {
    // Gives back the lookup's reference; on success it passes to the caller, who must drop it.
    dereferenceObject(body);
    return STATUS_OBJECT_TYPE_MISMATCH;
  }
  *Object = body;
  if (HandleInformation) {
    HandleInformation->HandleAttributes = OBJ_KERNEL_HANDLE;
    HandleInformation->GrantedAccess = granted;
  }
  return STATUS_SUCCESS;
}

NTSTATUS ObOpenObjectByPointer(PVOID Object, ULONG HandleAttributes, PVOID PassedAccessState, ACCESS_MASK DesiredAccess,
                               POBJECT_TYPE ObjectType, KPROCESSOR_MODE AccessMode, PHANDLE Handle) {
  if (!Handle) return STATUS_INVALID_PARAMETER;
  *Handle = nullptr;
  ObjectHeader* h = validHeader(Object);
  if (!h) return STATUS_INVALID_PARAMETER;
  if (!typeMatches(Object, ObjectType)) return STATUS_OBJECT_TYPE_MISMATCH;
  ACCESS_MASK granted = DesiredAccess;
  if (h->kind == ObjectKind::File) {
    auto* body = static_cast<FileObjectBody*>(Object);
    // Only disk files are checked here; an open device has fd -1.
    if (body->fd >= 0 &&
        ((wantsRead(DesiredAccess) && !body->canRead) || (wantsWrite(DesiredAccess) && !body->canWrite)))
      return STATUS_ACCESS_DENIED;
    granted = (body->canRead ? FILE_GENERIC_READ : 0) | (body->canWrite ? FILE_GENERIC_WRITE : 0);
  }
  *Handle = insertKernelHandle(Object, granted);
  return STATUS_SUCCESS;
}

VOID ObReferenceObject(PVOID Object) { referenceObject(Object); }

VOID ObDereferenceObject(PVOID Object) { dereferenceObject(Object); }

NTSTATUS ZwClose(HANDLE Handle) {
  auto value = reinterpret_cast<uintptr_t>(Handle);
  void* body = nullptr;
  {
    auto& t = handleTable();
    std::lock_guard guard(t.mutex);
    if (value == 0 || value >= kHandleLimit) return STATUS_INVALID_HANDLE;
    auto it = t.entries.find(static_cast<uint32_t>(value));
    if (it == t.entries.end()) return STATUS_INVALID_HANDLE;
    body = it->second.body;
    t.entries.erase(it);
  }
  // Done after the lock is released, since the last reference runs the object's destructor. Of two
  // racing closes, only the one that erased the entry gets here.
  dereferenceObject(body);
  return STATUS_SUCCESS;
}

}  // extern "C"
