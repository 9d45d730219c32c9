// Thread objects and system threads.
#include <unistd.h>

#include <string>
#include <system_error>
#include <thread>

#include "check.h"
#include "dispatcher.h"
#include "kernel_objects.h"
#include "lock_order.h"

namespace kl::nt::detail {
namespace {

std::atomic<uint64_t> nextThreadId{1};

// Unwinds a system thread that calls PsTerminateSystemThread.
struct SystemThreadExit {
  NTSTATUS status;
};

PKTHREAD newThreadObject(bool system) {
  auto* t = createObject<KTHREAD>(ObjectKind::Thread);
  initializeHeader(&t->Header, ThreadObject, 0);
  t->id = nextThreadId.fetch_add(1);
  t->systemThread = system;
  return t;
}

void threadMain(PKTHREAD self) {
  adoptThread(self);
  NTSTATUS status = STATUS_SUCCESS;
  try {
    self->startRoutine(self->startContext);
  } catch (const SystemThreadExit& exit) {
    status = exit.status;
  }
  auto& ts = threadState();
  KL_NT_CHECK(ts.held.empty(), "system thread ended holding a spin lock");
  KL_NT_CHECK(ts.irql == PASSIVE_LEVEL,
              "system thread ended at level " + std::to_string(ts.irql) + ", not PASSIVE_LEVEL");
  self->exitStatus = status;
}

}  // namespace

ThreadState::~ThreadState() {
  if (!thread) return;
  PKL_CLIENT_TOKEN token = thread->impersonation.exchange(nullptr);
  if (token) dereferenceObject(token);
  {
    std::lock_guard lock(dispatcherLock());
    thread->Header.SignalState = 1;
    releaseWaiters(&thread->Header);
  }
  dereferenceObject(thread);
  thread = nullptr;
}

ThreadState& threadState() {
  thread_local ThreadState state;
  return state;
}

void adoptThread(PKTHREAD thread) { threadState().thread = thread; }

}  // namespace kl::nt::detail

using namespace kl::nt::detail;

extern "C" {

PKTHREAD KeGetCurrentThread(void) {
  auto& ts = threadState();
  if (!ts.thread) ts.thread = newThreadObject(false);
  return ts.thread;
}

PETHREAD PsGetCurrentThread(void) { return KeGetCurrentThread(); }

HANDLE PsGetCurrentThreadId(void) {
  return reinterpret_cast<HANDLE>(static_cast<uintptr_t>(KeGetCurrentThread()->id));
}

HANDLE PsGetCurrentProcessId(void) { return reinterpret_cast<HANDLE>(static_cast<uintptr_t>(::getpid())); }

NTSTATUS PsCreateSystemThread(PHANDLE ThreadHandle, ULONG DesiredAccess, POBJECT_ATTRIBUTES ObjectAttributes,
                              HANDLE ProcessHandle, PCLIENT_ID ClientId, PKSTART_ROUTINE StartRoutine,
                              PVOID StartContext) {
  if (!ThreadHandle || !StartRoutine) return STATUS_INVALID_PARAMETER;
  if (ProcessHandle) return STATUS_NOT_SUPPORTED;
  *ThreadHandle = nullptr;
  PKTHREAD thread = newThreadObject(true);  // this reference belongs to the running thread
  thread->startRoutine = StartRoutine;
  thread->startContext = StartContext;
  HANDLE handle = insertKernelHandle(thread, DesiredAccess);
  try {
    std::thread(threadMain, thread).detach();
  } catch (const std::system_error&) {
    ZwClose(handle);
    dereferenceObject(thread);
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  *ThreadHandle = handle;
  if (ClientId) {
    ClientId->UniqueProcess = PsGetCurrentProcessId();
    ClientId->UniqueThread = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(thread->id));
  }
  return STATUS_SUCCESS;
}

NTSTATUS PsTerminateSystemThread(NTSTATUS ExitStatus) {
  KL_NT_CHECK(KeGetCurrentThread()->systemThread, "PsTerminateSystemThread outside a system thread");
  throw SystemThreadExit{ExitStatus};
}

LONG KeSetBasePriorityThread(PKTHREAD Thread, LONG Increment) { return Thread->baseIncrement.exchange(Increment); }

KPRIORITY KeSetPriorityThread(PKTHREAD Thread, KPRIORITY Priority) { return Thread->priority.exchange(Priority); }

KPRIORITY KeQueryPriorityThread(PKTHREAD Thread) { return Thread->priority.load(); }

}  // extern "C"
