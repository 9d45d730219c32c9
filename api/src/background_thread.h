// One of the library's background threads (the event manager, the media
// scheduler): started on request, asked to stop by a flag it reads once a
// pass, and joined before the library lets go of what the thread uses.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include "win32/winbase.h"

namespace kldsp {

class BackgroundThread {
 public:
  // What the thread's body sees: its run flag and an idle wait that a stop
  // request cuts short.
  class Control {
   public:
    Control();
    ~Control();
    Control(const Control&) = delete;
    Control& operator=(const Control&) = delete;

    bool running() const;
    // Waits up to `ms` or until a stop is requested; true while running.
    bool pause(DWORD ms) const;

   private:
    friend class BackgroundThread;
    void requestStop();
    std::atomic<bool> run_{true};
    HANDLE wake_ = nullptr;
  };

  using Body = void (*)(const Control&);

  explicit BackgroundThread(Body body) : body_(body) {}
  ~BackgroundThread();
  BackgroundThread(const BackgroundThread&) = delete;
  BackgroundThread& operator=(const BackgroundThread&) = delete;

  // Starts the thread unless it runs already; a thread that was asked to
  // stop is joined first. Returns the running thread's handle, or null when
  // no thread could be made (or, called on the thread itself after it was
  // asked to stop, none is made).
  HANDLE start();
  // Asks the thread to stop and waits for its end; the handle stays until
  // stop. Called on the thread itself it only asks.
  void halt();
  // halt, then closes the handle; true when there was a thread. Called on
  // the thread itself it only asks, and the next start or stop closes it.
  bool stop();
  // The thread is the calling thread.
  bool onThread() const;

 private:
  static DWORD threadMain(LPVOID parameter);
  void joinLocked();

  const Body body_;
  // Serialises start, halt and stop from other threads: a thread is never
  // made while the previous one still ends.
  std::mutex joinLock_;
  // Guards handle_ and control_; held briefly, never across a wait.
  mutable std::mutex lock_;
  HANDLE handle_ = nullptr;
  std::shared_ptr<Control> control_;
};

}  // namespace kldsp
