// Carries a worker thread's calls to a dialog's thread, which alone touches
// the controls: texts and updates queued by the worker, message boxes shown
// there while the worker waits for the answer. The calls go through the
// window's mailbox (ui/thread_mailbox.h); calls left when the window goes
// are dropped.
#pragma once

#include <QString>
#include <QWidget>

#include <atomic>
#include <functional>
#include <memory>

#include "ui/thread_mailbox.h"

class WorkerPoster {
 public:
  // Made on the window's thread.
  explicit WorkerPoster(QWidget* window);
  ~WorkerPoster();
  WorkerPoster(const WorkerPoster&) = delete;
  WorkerPoster& operator=(const WorkerPoster&) = delete;

  void Post(std::function<void()> call);
  // A message box of this type shown on the window's thread; the worker
  // waits for its answer. When giveUp becomes true first, the answer is
  // `given` at once, and a box not shown yet is never shown.
  int Prompt(const QString& text, const QString& caption, unsigned type, const std::atomic<bool>& giveUp, int given);

 private:
  std::unique_ptr<ThreadMailbox> mailbox_;
};
