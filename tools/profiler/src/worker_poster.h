// Carries a worker thread's calls to a dialog's thread, which alone touches
// the controls: texts and updates posted, message boxes shown there while
// the worker waits for the answer. Calls that arrive after the window went
// are dropped.
#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include <atomic>
#include <functional>

class WorkerPoster {
 public:
  explicit WorkerPoster(QWidget* window) : window_(window) {}

  void Post(std::function<void()> call);
  // A message box of this type shown on the window's thread; the worker
  // waits for its answer. When giveUp becomes true first, the answer is
  // `given` at once, and a box not shown yet is never shown.
  int Prompt(const QString& text, const QString& caption, unsigned type, const std::atomic<bool>& giveUp,
             int given);

 private:
  QPointer<QWidget> window_;
};
