// Thread objects and system threads.
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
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

// Threads made ahead of use. A Linux thread takes microseconds to make
// (its stack mapped, the clone, its first allocations), which a driver that
// starts many threads in its entry point pays in full: while the driver
// host asks for a reserve, a few threads wait, PsCreateSystemThread hands
// its thread object to one of them, and a helper makes more in the
// background. A reserve of 0 lets the waiting threads and the helper end.
class ThreadReserve {
 public:
  // Kept for the life of the process (waiting threads use it to the end).
  static ThreadReserve& get() {
    static auto* reserve = new ThreadReserve();
    return *reserve;
  }

  void keep(unsigned count) {
    bool startMaker = false;
    {
      std::lock_guard lk(m_);
      keep_ = count;
      if (count > 0 && !maker_) maker_ = startMaker = true;
    }
    if (startMaker) {
      try {
        std::thread([this] { make(); }).detach();
      } catch (const std::system_error&) {
        std::lock_guard lk(m_);
        maker_ = false;  // no reserve: callers make their own threads
      }
    }
    makeCv_.notify_one();
    workCv_.notify_all();
  }

  // Gives `thread` to a waiting thread; false when none waits.
  bool hand(PKTHREAD thread) {
    bool refill;
    {
      std::lock_guard lk(m_);
      if (idle_ == 0) return false;
      --idle_;
      handed_.push_back(thread);
      refill = idle_ <= keep_ / 2;
    }
    workCv_.notify_one();
    if (refill) makeCv_.notify_one();
    return true;
  }

 private:
  void make() {
    std::unique_lock lk(m_);
    while (keep_ > 0) {
      // Made in batches once half are taken, so that making them seldom
      // overlaps a burst of creations.
      makeCv_.wait(lk, [this] { return keep_ == 0 || idle_ <= keep_ / 2; });
      bool made = true;
      while (made && idle_ < keep_) {
        lk.unlock();
        try {
          std::thread([this] { wait(); }).detach();
        } catch (const std::system_error&) {
          made = false;  // out of threads: callers make their own
        }
        lk.lock();
        if (made) {
          ++idle_;
          // The new thread may already wait, having seen the count before
          // this one; when the reserve shrank meanwhile it must end.
          if (idle_ > keep_) workCv_.notify_all();
        }
      }
      if (!made) makeCv_.wait_for(lk, std::chrono::milliseconds(100));
    }
    maker_ = false;
  }

  void wait() {
    PKTHREAD thread;
    {
      std::unique_lock lk(m_);
      workCv_.wait(lk, [this] { return !handed_.empty() || idle_ > keep_; });
      if (handed_.empty()) {
        --idle_;  // more wait than are kept: this one ends
        return;
      }
      thread = handed_.front();
      handed_.pop_front();
    }
    threadMain(thread);
  }

  std::mutex m_;
  std::condition_variable workCv_, makeCv_;
  std::deque<PKTHREAD> handed_;  // thread objects for waiting threads
  unsigned idle_ = 0;            // waiting threads no object was handed to
  unsigned keep_ = 0;
  bool maker_ = false;
};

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

namespace kl::nt {
void reserveSystemThreads(unsigned count) { detail::ThreadReserve::get().keep(count); }
}  // namespace kl::nt

using namespace kl::nt::detail;

extern "C" {

PKTHREAD KeGetCurrentThread(void) {
  auto& ts = threadState();
  if (!ts.thread) ts.thread = newThreadObject(false);
  return ts.thread;
}

PETHREAD PsGetCurrentThread(void) { return KeGetCurrentThread(); }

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
    if (!ThreadReserve::get().hand(thread)) std::thread(threadMain, thread).detach();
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

}  // extern "C"
