/*
 * Runs Win32 threads on detached pthreads, with a shared object that both the handle and the
 * running thread hold. CreateThread fills the object and starts threadMain, which adopts the id,
 * waits out a suspended start and calls the routine. When the thread ends, a thread-local
 * destructor stores the exit code and wakes the waiters, so nothing joins the pthread. After
 * creation, waitLock() guards the suspend count and the exit state.
 */
#include <pthread.h>
#include <unistd.h>

#include <climits>
#include <memory>

#include "handle_table.h"
#include "kernel_object.h"
#include "thread_identity.h"
#include "win32/winbase.h"

namespace kl::win32 {
namespace {

class Thread final : public Waitable {
 public:
  Thread() : Waitable(ObjectKind::Thread) {}
  // Stays true once the thread has ended, and acquire() takes nothing, so repeated waits on an
  // ended thread all succeed.
  bool signaledFor(DWORD) const override { return exited; }
  bool acquire(DWORD) override { return false; }

  LPTHREAD_START_ROUTINE start = nullptr;
  LPVOID parameter = nullptr;
  DWORD id = 0;
  // Guarded by waitLock().
  bool exited = false;
  DWORD exitCode = STILL_ACTIVE;
  DWORD suspendCount = 0;
  std::condition_variable resumed;
};

// Ends the thread's object when the thread ends, after its other thread-local
// state (mutexes it still owns are abandoned first).
struct ThreadEnd {
  std::shared_ptr<Thread> thread;
  DWORD exitCode = 0;
  ~ThreadEnd() {
    if (!thread) return;
    std::lock_guard guard(waitLock());
    thread->exitCode = exitCode;
    thread->exited = true;
    thread->wakeWaiters();
  }
};
thread_local ThreadEnd threadEnd;

void* threadMain(void* arg) {
  std::shared_ptr<Thread> self(*static_cast<std::shared_ptr<Thread>*>(arg));
  delete static_cast<std::shared_ptr<Thread>*>(arg);
  adoptThreadId(self->id);
  // This must come before the routine runs: thread-locals are destroyed in reverse order, so those
  // the routine creates later go before the wakeup.
  threadEnd.thread = self;
  {
    std::unique_lock guard(waitLock());
    // The predicate covers a ResumeThread that came before this wait as well as spurious wakeups.
    self->resumed.wait(guard, [&] { return self->suspendCount == 0; });
  }
  threadEnd.exitCode = self->start(self->parameter);
  return nullptr;
}

}  // namespace
}  // namespace kl::win32

using namespace kl::win32;

extern "C" HANDLE CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T stackSize, LPTHREAD_START_ROUTINE start, LPVOID parameter,
                               DWORD creationFlags, LPDWORD threadId) {
  if (!start) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto thread = std::make_shared<Thread>();
  thread->start = start;
  thread->parameter = parameter;
  thread->id = newThreadId();
  thread->suspendCount = (creationFlags & CREATE_SUSPENDED) ? 1 : 0;
  HANDLE handle = insertHandle(thread);
  if (!handle) {
    SetLastError(ERROR_NO_SYSTEM_RESOURCES);
    return nullptr;
  }
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  if (stackSize) {
    size_t size = stackSize < size_t(PTHREAD_STACK_MIN) ? size_t(PTHREAD_STACK_MIN) : stackSize;
    // Rounds up to a multiple of 64 KiB: 100000 becomes 131072. A stackSize of 0 keeps the pthread
    // default.
    size = (size + 65535) & ~size_t(65535);
    pthread_attr_setstacksize(&attr, size);
  }
  pthread_t native;
  // The new thread gets its own reference through the heap; threadMain deletes it, or the failure
  // path below does.
  auto* arg = new std::shared_ptr<Thread>(thread);
  int rc = pthread_create(&native, &attr, threadMain, arg);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    delete arg;
    removeHandle(handle);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  if (threadId) *threadId = thread->id;
  return handle;
}

extern "C" DWORD ResumeThread(HANDLE handle) {
  auto thread = lookupHandleAs<Thread>(handle, ObjectKind::Thread);
  if (!thread) {
    SetLastError(ERROR_INVALID_HANDLE);
    return DWORD(-1);
  }
  std::lock_guard guard(waitLock());
  DWORD previous = thread->suspendCount;
  // A count already at 0 stays there and 0 is returned; going from 1 to 0 returns 1 and releases
  // threadMain.
  if (previous > 0 && --thread->suspendCount == 0) thread->resumed.notify_all();
  return previous;
}

extern "C" void ExitThread(DWORD exitCode) {
  threadEnd.exitCode = exitCode;
  // Ends the thread through its thread-local destructors, so ~ThreadEnd publishes the code stored
  // above.
  pthread_exit(nullptr);
}

extern "C" BOOL GetExitCodeThread(HANDLE handle, LPDWORD exitCode) {
  auto thread = lookupHandleAs<Thread>(handle, ObjectKind::Thread);
  if (!thread || !exitCode) {
    SetLastError(thread ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
    return FALSE;
  }
  std::lock_guard guard(waitLock());
  *exitCode = thread->exited ? thread->exitCode : STILL_ACTIVE;
  return TRUE;
}

extern "C" DWORD GetCurrentProcessId(void) { return DWORD(getpid()); }
