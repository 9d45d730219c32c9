// Driver threads, kernel files and string helpers.
#include <cstring>

#include "klcore/kl_misc.h"

namespace {

constexpr ACCESS_MASK kThreadAllAccess = 0x1F03FF;
constexpr ULONG kNameTag = 0x206B6444;  // "Ddk "
constexpr ULONG kFileOptions = 0x64;    // non-directory, synchronous, sequential
// The most 16-bit characters a UNICODE_STRING can describe, as its lengths are 16-bit byte counts;
// it also ends the scan of an unterminated path.
constexpr ULONG kMaxPathChars = 32767;
const WCHAR kPrefix[] = u"\\??\\";

ULONG BoundedLength(PCWSTR path) {
  ULONG n = 0;
  while (n < kMaxPathChars && path[n] != 0) ++n;
  return n;
}

}  // namespace

NTSTATUS KlCreateThread(PKL_CONFIG_INFO ctx, PKL_THREAD thread, PKSTART_ROUTINE routine) {
  // The whole record is set up before the thread is created, because the routine may run before
  // PsCreateSystemThread returns.
  thread->ctx = ctx;
  KlSetThreadTerminate(thread, 0);
  thread->threadObject = NULL;
  // A semaphore that is already set up keeps its count, so earlier wake-ups are not lost. The test
  // reads the old header, so a new record must come in zeroed.
  if (thread->semaphore.Header.Type != SemaphoreObject) KeInitializeSemaphore(&thread->semaphore, 0, 0x7FFFFFFF);
  KeInitializeEvent(&thread->closing, NotificationEvent, FALSE);
  KlLock_Init(&thread->lock);

  HANDLE handle = NULL;
  NTSTATUS status = PsCreateSystemThread(&handle, kThreadAllAccess, NULL, NULL, NULL, routine, thread);
  if (!NT_SUCCESS(status)) return status;
  PVOID object = NULL;
  status = ObReferenceObjectByHandle(handle, kThreadAllAccess, NULL, KernelMode, &object, NULL);
  if (NT_SUCCESS(status)) {
    // The reference taken here outlives the handle closed below; KlCloseThread waits on the object
    // and then drops it.
    thread->threadObject = (PKTHREAD)object;
  } else {
    // Without the object nobody could wait for the thread, so it is told to end and woken to
    // notice.
    KlSetThreadTerminate(thread, 1);
    KeReleaseSemaphore(&thread->semaphore, 0, 1, FALSE);
  }
  ZwClose(handle);
  return status;
}

VOID KlWakeupThread(PKL_THREAD thread) { KeReleaseSemaphore(&thread->semaphore, 0, 1, FALSE); }

VOID KlCloseThread(PKL_THREAD thread) {
  // A thread never created or already closed has no object, so a repeated close does nothing.
  if (!thread->threadObject) return;
  // The flag is set before either signal, so a thread woken by one of them finds it set.
  KlSetThreadTerminate(thread, 1);
  KeSetEvent(&thread->closing, IO_NO_INCREMENT, FALSE);
  KeReleaseSemaphore(&thread->semaphore, 0, 1, FALSE);
  // The wait has no timeout, so a pass normally lasts until the thread has ended; only a failed
  // wait wakes it again and retries. The thread must not close itself, as it would wait for its
  // own end.
  for (int attempt = 0; attempt < 10; ++attempt) {
    NTSTATUS status = KeWaitForSingleObject(thread->threadObject, Executive, KernelMode, FALSE, NULL);
    if (NT_SUCCESS(status)) break;
    KeReleaseSemaphore(&thread->semaphore, 0, 1, FALSE);
  }
  ObDereferenceObject(thread->threadObject);
  thread->threadObject = NULL;
}

BOOLEAN KlThreadCreated(const KL_THREAD* thread) { return thread->threadObject != NULL; }

HANDLE KlOpenFile(PCWSTR path, ULONG mode, NTSTATUS* status) {
  NTSTATUS result;
  HANDLE handle = NULL;
  const ULONG prefixChars = ULONG(sizeof(kPrefix) / sizeof(WCHAR)) - 1;
  const ULONG pathChars = path ? BoundedLength(path) : 0;
  const ULONG bytes = size_t(prefixChars + pathChars) * ULONG(sizeof(WCHAR)) + sizeof(WCHAR);
  // The total must fit the 16-bit lengths: with the 4-character prefix, 32762 path characters need
  // 32766 * 2 + 2 = 65534 bytes and pass, while one more needs 65536 and is refused as a lack of
  // resources.
  PWCHAR name = bytes <= 0xFFFF ? (PWCHAR)ExAllocatePoolWithTag(PagedPool, bytes, kNameTag) : NULL;
  if (!name) {
    result = STATUS_INSUFFICIENT_RESOURCES;
  } else {
    std::memcpy(name, kPrefix, prefixChars * sizeof(WCHAR));
    if (pathChars) std::memcpy(name + prefixChars, path, pathChars * sizeof(WCHAR));
    name[prefixChars + pathChars] = 0;
    UNICODE_STRING uname;
    uname.Buffer = name;
    uname.Length = USHORT((prefixChars + pathChars) * sizeof(WCHAR));
    uname.MaximumLength = USHORT(bytes);
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &uname, OBJ_CASE_INSENSITIVE, NULL, NULL);
    IO_STATUS_BLOCK iosb = {};
    const bool read = mode == KL_FILE_READ;
    // Any mode but KL_FILE_READ writes: a missing file is created, and an existing one is opened
    // with its contents kept. SYNCHRONIZE is required by the synchronous option in kFileOptions.
    result = ZwCreateFile(&handle, (read ? GENERIC_READ : GENERIC_WRITE) | SYNCHRONIZE, &attributes, &iosb, NULL,
                          FILE_ATTRIBUTE_NORMAL, FILE_SHARE_READ | FILE_SHARE_WRITE, read ? FILE_OPEN : FILE_OPEN_IF,
                          kFileOptions, NULL, 0);
    ExFreePoolWithTag(name, kNameTag);
  }
  if (status) *status = result;
  return NT_SUCCESS(result) ? handle : NULL;
}

HANDLE KlOpenFileForRequest(PIRP irp, PCWSTR path, ULONG mode, NTSTATUS* status) {
  if (!irp || !irp->ClientToken) return KlOpenFile(path, mode, status);
  PETHREAD self = PsGetCurrentThread();
  BOOLEAN copyOnOpen = FALSE, effectiveOnly = FALSE;
  SECURITY_IMPERSONATION_LEVEL level = SecurityImpersonation;
  // The identity the thread already had is saved with a reference, so it can be put back whether
  // or not the open succeeds.
  PACCESS_TOKEN previous = PsReferenceImpersonationToken(self, &copyOnOpen, &effectiveOnly, &level);
  NTSTATUS result = PsImpersonateClient(self, irp->ClientToken, FALSE, FALSE, SecurityImpersonation);
  HANDLE handle = NULL;
  // If impersonation fails nothing is opened, and its status is what the caller gets.
  if (NT_SUCCESS(result)) handle = KlOpenFile(path, mode, &result);
  if (previous) {
    PsImpersonateClient(self, previous, copyOnOpen, effectiveOnly, level);
    ObDereferenceObject(previous);
  } else {
    PsRevertToSelf();
  }
  if (status) *status = result;
  return handle;
}

VOID KlCloseFile(HANDLE handle) {
  if (handle) ZwClose(handle);
}

VOID KlCloseChannelFile(PKL_CHANNEL_RECORD rec) {
  // Each pointer is swapped out atomically, so of two concurrent closers only one gets the handle
  // and only one the object; the other sees NULL and skips it.
  HANDLE handle = (HANDLE)InterlockedExchangePointer((PVOID volatile*)&rec->fileHandle, NULL);
  PVOID object = InterlockedExchangePointer((PVOID volatile*)&rec->fileObject, NULL);
  KlCloseFile(handle);
  if (object) ObDereferenceObject(object);
}

// The count stops at 65535, so a longer string reports that length.
USHORT cstrlen(const CHAR* string) {
  USHORT n = 0;
  while (string[n] != 0 && n < 0xFFFF) ++n;
  return n;
}

USHORT wstrlen(const WCHAR* string) {
  USHORT n = 0;
  while (string[n] != 0 && n < 0xFFFF) ++n;
  return n;
}

SHORT cstrcmp(const CHAR* a, const CHAR* b) {
  const USHORT la = cstrlen(a), lb = cstrlen(b);
  // Going by the longer length lets the shorter string's terminator decide: "ab" against "a"
  // compares 'b' with 0 and gives 1. The loop returns there, before reading past the shorter
  // string. Characters compare as signed, so bytes from 0x80 up sort below the terminator.
  const USHORT n = la > lb ? la : lb;
  for (USHORT i = 0; i < n; ++i) {
    const signed char ca = (signed char)a[i], cb = (signed char)b[i];
    if (ca < cb) return -1;
    if (ca > cb) return 1;
  }
  return 0;
}

// Only length ends the search, not a zero byte, so it works on raw buffers and can look for 0
// itself.
const CHAR* cstrnchr(const CHAR* bytes, CHAR character, ULONG length) {
  for (ULONG i = 0; i < length; ++i) {
    if (bytes[i] == character) return bytes + i;
  }
  return NULL;
}
