// Carries a worker thread's calls to a dialog's thread, which alone touches
// the controls: texts and updates queued by the worker, message boxes shown
// there while the worker waits for the answer. The dialog's thread takes the
// queue in turn on a short timer of the window's own, so no call crosses
// between the threads through the framework; calls left when the window goes
// are dropped.
#pragma once

#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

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
  int Prompt(const QString& text, const QString& caption, unsigned type, const std::atomic<bool>& giveUp,
             int given);

 private:
  struct Queue {
    std::mutex lock;
    std::deque<std::function<void()>> calls;
  };
  void Drain();

  std::shared_ptr<Queue> queue_ = std::make_shared<Queue>();
  QPointer<QTimer> timer_;
};
