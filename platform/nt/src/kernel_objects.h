// Internal: reference-counted kernel objects (threads, file objects, tokens),
// the thread object and per-thread kernel state.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include "nt/ntddk.h"

namespace kl::nt::detail {

enum class ObjectKind : uint32_t { Thread = 1, File = 2, Token = 3, Key = 4 };

constexpr uint32_t kObjectMagic = 0x4F424A4B;  // "KJBO"

// Precedes the body of every object the object manager counts.
struct alignas(16) ObjectHeader {
  uint32_t magic = kObjectMagic;
  ObjectKind kind;
  std::atomic<long> refs{1};
  void (*destroy)(ObjectHeader*) = nullptr;
};

inline ObjectHeader* headerOf(const void* body) {
  return reinterpret_cast<ObjectHeader*>(const_cast<char*>(static_cast<const char*>(body)) - sizeof(ObjectHeader));
}

template <class T>
T* bodyOf(ObjectHeader* h) {
  return reinterpret_cast<T*>(reinterpret_cast<char*>(h) + sizeof(ObjectHeader));
}

// A new object with one reference.
template <class T, class... Args>
T* createObject(ObjectKind kind, Args&&... args) {
  static_assert(alignof(T) <= alignof(ObjectHeader));
  void* mem = ::operator new(sizeof(ObjectHeader) + sizeof(T), std::align_val_t(alignof(ObjectHeader)));
  auto* h = new (mem) ObjectHeader;
  h->kind = kind;
  h->destroy = [](ObjectHeader* hdr) {
    bodyOf<T>(hdr)->~T();
    hdr->~ObjectHeader();
    ::operator delete(static_cast<void*>(hdr), std::align_val_t(alignof(ObjectHeader)));
  };
  return new (bodyOf<T>(h)) T(std::forward<Args>(args)...);
}

// Checks the header of an object pointer handed in by a caller.
ObjectHeader* validHeader(const void* body);
void referenceObject(const void* body);
void dereferenceObject(const void* body);

// ---- Kernel handles ------------------------------------------------------
// Inserts a kernel handle holding its own reference to `body`.
HANDLE insertKernelHandle(void* body, ACCESS_MASK granted);
// The object behind a kernel handle, referenced; nullptr when none.
void* referenceKernelHandle(HANDLE handle, ACCESS_MASK* granted);

// ---- Kernel file objects -------------------------------------------------
class DeviceFileState;

// The body of every FILE_OBJECT: an open Linux file (disk files) or an open
// device (fd -1).
struct FileObjectBody {
  FILE_OBJECT fo{};
  int fd = -1;
  bool canRead = false;
  bool canWrite = false;
  std::mutex positionLock;  // guards fo.CurrentByteOffset
  ~FileObjectBody();
};

inline FileObjectBody* fileBody(PFILE_OBJECT fo) { return reinterpret_cast<FileObjectBody*>(fo); }

// ---- Tokens --------------------------------------------------------------
PKL_CLIENT_TOKEN createToken(ULONG pid, ULONG uid, ULONG gid, const std::vector<uint32_t>& groups);
// The host's own token (not referenced; lives for the process).
PKL_CLIENT_TOKEN hostToken();
// The calling thread's effective client token (not referenced), or nullptr.
PKL_CLIENT_TOKEN currentImpersonation();

// Whether a file-data access request asks for reading or for writing.
bool wantsRead(ACCESS_MASK access);
bool wantsWrite(ACCESS_MASK access);

}  // namespace kl::nt::detail

// The thread object.
struct _KTHREAD {
  DISPATCHER_HEADER Header{};  // signalled when the thread ends
  std::atomic<PKL_CLIENT_TOKEN> impersonation{nullptr};
  std::atomic<LONG> baseIncrement{0};
  std::atomic<KPRIORITY> priority{8};
  PKSTART_ROUTINE startRoutine = nullptr;
  PVOID startContext = nullptr;
  NTSTATUS exitStatus = STATUS_PENDING;
  uint64_t id = 0;
  bool systemThread = false;
};

namespace kl::nt::detail {

// Per-thread kernel state.
struct HeldLock {
  PKSPIN_LOCK lock;
  KIRQL acquiredAt;
};

struct ThreadState {
  KIRQL irql = PASSIVE_LEVEL;
  bool dpcThread = false;         // runs DPCs now (the DPC thread, or an interrupt thread after its service)
  bool servingInterrupt = false;  // an interrupt thread in its service routines
  PKTHREAD thread = nullptr;      // referenced while set
  std::vector<HeldLock> held;
  ~ThreadState();
};

ThreadState& threadState();
// Makes `thread` the calling thread's object (the thread's own reference).
void adoptThread(PKTHREAD thread);

// After an interrupt's service routines: runs the DPCs queued meanwhile in
// this thread at DISPATCH_LEVEL, as a processor does when it leaves the
// interrupt, unless another thread is running DPCs (which then runs them).
// DPCs never run two at a time.
void runDpcsAfterInterrupt();

}  // namespace kl::nt::detail
