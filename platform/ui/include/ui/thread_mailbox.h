// Calls handed from any thread to the thread that made the mailbox (the
// user-interface thread), which runs them in order from its event loop.
// A call is queued under the mailbox's own mutex and the thread is woken
// through an event descriptor, so nothing crosses between the threads
// through the framework's queues and the sanitizers see every hand-over.
// Calls still queued when the mailbox goes are dropped.
#pragma once

#include <QObject>
#include <QPointer>
#include <QSocketNotifier>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>

class ThreadMailbox {
 public:
  // Made on the thread that runs the calls; it goes no later than `owner`.
  explicit ThreadMailbox(QObject* owner);
  ~ThreadMailbox();
  ThreadMailbox(const ThreadMailbox&) = delete;
  ThreadMailbox& operator=(const ThreadMailbox&) = delete;

  // From any thread, while the mailbox exists.
  void Post(std::function<void()> call);

 private:
  struct Queue {
    std::mutex lock;
    std::deque<std::function<void()>> calls;
    bool open = true;
    int wake = -1;  // eventfd
  };
  static void Drain(const std::shared_ptr<Queue>& queue);

  std::shared_ptr<Queue> queue_;
  QPointer<QSocketNotifier> notifier_;
};
