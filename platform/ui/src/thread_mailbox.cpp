#include "ui/thread_mailbox.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

ThreadMailbox::ThreadMailbox(QObject* owner) : queue_(std::make_shared<Queue>()) {
  queue_->wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (queue_->wake < 0) return;  // no descriptor left: calls are dropped
  notifier_ = new QSocketNotifier(queue_->wake, QSocketNotifier::Read, owner);
  std::shared_ptr<Queue> queue = queue_;
  QObject::connect(notifier_.data(), &QSocketNotifier::activated, notifier_.data(), [queue] {
    uint64_t count = 0;
    (void)!read(queue->wake, &count, sizeof count);
    Drain(queue);
  });
}

ThreadMailbox::~ThreadMailbox() {
  // The mailbox may go from one of its own calls, inside the notifier's
  // signal: the notifier stops at once and goes from the event loop.
  if (notifier_) {
    notifier_->setEnabled(false);
    QObject::disconnect(notifier_.data(), nullptr, nullptr, nullptr);
    notifier_->deleteLater();
  }
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard<std::mutex> hold(queue_->lock);
    queue_->open = false;
    dropped.swap(queue_->calls);
  }
  if (queue_->wake >= 0) close(queue_->wake);
}

void ThreadMailbox::Post(std::function<void()> call) {
  {
    std::lock_guard<std::mutex> hold(queue_->lock);
    if (!queue_->open || queue_->wake < 0) return;
    queue_->calls.push_back(std::move(call));
  }
  const uint64_t one = 1;
  (void)!write(queue_->wake, &one, sizeof one);
}

// A call may end the mailbox's owner (and the mailbox): only the queue,
// which the notifier's connection keeps, is used between the calls.
void ThreadMailbox::Drain(const std::shared_ptr<Queue>& queue) {
  std::shared_ptr<Queue> keep = queue;  // NOLINT(performance-unnecessary-copy-initialization): outlives the owner
  for (;;) {
    std::function<void()> call;
    {
      std::lock_guard<std::mutex> hold(keep->lock);
      if (!keep->open || keep->calls.empty()) return;
      call = std::move(keep->calls.front());
      keep->calls.pop_front();
    }
    call();
  }
}
