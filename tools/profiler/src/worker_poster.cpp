/*
 * Passes calls from a worker thread to a window's thread, and builds a blocking question on that:
 * Prompt posts the message box and polls for its answer.
 */
#include "worker_poster.h"

#include <chrono>
#include <future>

#include "win32/msgbox.h"

WorkerPoster::WorkerPoster(QWidget* window) {
  if (window) mailbox_ = std::make_unique<ThreadMailbox>(window);
}

WorkerPoster::~WorkerPoster() = default;

void WorkerPoster::Post(std::function<void()> call) {
  if (mailbox_) mailbox_->Post(std::move(call));
}

int WorkerPoster::Prompt(const QString& text, const QString& caption, unsigned type, const std::atomic<bool>& giveUp,
                         int given) {
  // Shared because std::function needs a copyable callable and a promise can only be moved.
  auto answer = std::make_shared<std::promise<int>>();
  std::future<int> result = answer->get_future();
  Post([answer, text, caption, type, &giveUp, given] {
    if (giveUp) {
      answer->set_value(given);
      return;
    }
    answer->set_value(MessageBoxA(nullptr, text.toLocal8Bit().constData(), caption.toLocal8Bit().constData(), type));
  });
  // Polling lets giveUp end the wait while the box is still open.
  while (result.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready)
    if (giveUp) return given;
  return result.get();
}
