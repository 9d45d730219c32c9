/*
 * Runs a body function on a Windows thread that can be started again after a stop. Each start
 * gives the thread its own Control, shared by the owner and the thread, whose flag and event carry
 * the stop request. Callers other than the thread take joinLock_ for the whole start or stop,
 * waits included, and lock_ just to read or change the handle and Control. The thread itself can't
 * wait for its own end, so its calls skip joinLock_ and only set the flag.
 */
#include "background_thread.h"

#include <new>

namespace kldsp {
namespace {

// The background thread the calling thread is, if any.
thread_local const BackgroundThread* tCurrentThread = nullptr;

struct ThreadStart {
  BackgroundThread* owner;
  BackgroundThread::Body body;
  std::shared_ptr<BackgroundThread::Control> control;
};

}  // namespace

// Manual-reset event: once set it stays set, so each later pause returns at once too.
BackgroundThread::Control::Control() : wake_(CreateEventA(nullptr, TRUE, FALSE, nullptr)) {}

BackgroundThread::Control::~Control() {
  if (wake_) CloseHandle(wake_);
}

bool BackgroundThread::Control::running() const { return run_.load(std::memory_order_acquire); }

bool BackgroundThread::Control::pause(DWORD ms) const {
  if (!running()) return false;
  if (wake_) {
    WaitForSingleObject(wake_, ms);
  } else {
    // Without an event the pause lasts its full time, and a stop is noticed only afterwards.
    Sleep(ms);
  }
  return running();
}

void BackgroundThread::Control::requestStop() {
  // The flag goes down before the event is set, so a thread woken by it already reads false.
  run_.store(false, std::memory_order_release);
  if (wake_) SetEvent(wake_);
}

BackgroundThread::~BackgroundThread() { stop(); }

DWORD BackgroundThread::threadMain(LPVOID parameter) {
  // Takes over the record start released, and its reference keeps the Control alive while the body
  // runs.
  std::unique_ptr<ThreadStart> start(static_cast<ThreadStart*>(parameter));
  tCurrentThread = start->owner;
  start->body(*start->control);
  tCurrentThread = nullptr;
  return 0;
}

bool BackgroundThread::onThread() const { return tCurrentThread == this; }

HANDLE BackgroundThread::start() {
  if (onThread()) {
    std::lock_guard guard(lock_);
    return control_ && control_->running() ? handle_ : nullptr;
  }
  std::lock_guard join(joinLock_);
  {
    std::lock_guard guard(lock_);
    if (handle_ && control_->running()) return handle_;
  }
  // Reached with no thread, or with one asked to stop but not yet closed, as after halt.
  joinLocked();
  auto control = std::make_shared<Control>();
  auto* parameter = new (std::nothrow) ThreadStart{this, body_, control};
  if (!parameter) return nullptr;
  // Made suspended, so the thread never runs before its handle is stored.
  HANDLE thread = CreateThread(nullptr, 0, threadMain, parameter, CREATE_SUSPENDED, nullptr);
  if (!thread) {
    delete parameter;
    return nullptr;
  }
  {
    std::lock_guard guard(lock_);
    handle_ = thread;
    control_ = std::move(control);
  }
  ResumeThread(thread);
  return thread;
}

void BackgroundThread::joinLocked() {
  HANDLE thread;
  {
    std::lock_guard guard(lock_);
    if (!handle_) return;
    control_->requestStop();
    thread = handle_;
  }
  // Waits without lock_, since the ending thread may call start, halt or stop, which take it.
  WaitForSingleObject(thread, INFINITE);
  std::lock_guard guard(lock_);
  CloseHandle(handle_);
  handle_ = nullptr;
  control_.reset();
}

void BackgroundThread::halt() {
  if (onThread()) {
    std::lock_guard guard(lock_);
    if (control_) control_->requestStop();
    return;
  }
  std::lock_guard join(joinLock_);
  HANDLE thread;
  {
    std::lock_guard guard(lock_);
    if (!handle_) return;
    control_->requestStop();
    thread = handle_;
  }
  WaitForSingleObject(thread, INFINITE);
}

bool BackgroundThread::stop() {
  if (onThread()) {
    std::lock_guard guard(lock_);
    if (!control_) return false;
    control_->requestStop();
    return true;
  }
  std::lock_guard join(joinLock_);
  {
    std::lock_guard guard(lock_);
    if (!handle_) return false;
  }
  joinLocked();
  return true;
}

}  // namespace kldsp
