#include "worker_poster.h"

#include <QMetaObject>

#include <chrono>
#include <future>
#include <memory>

#include "win32/msgbox.h"

void WorkerPoster::Post(std::function<void()> call) {
  if (window_) QMetaObject::invokeMethod(window_.data(), std::move(call), Qt::QueuedConnection);
}

int WorkerPoster::Prompt(const QString& text, const QString& caption, unsigned type, const std::atomic<bool>& giveUp,
                         int given) {
  auto answer = std::make_shared<std::promise<int>>();
  std::future<int> result = answer->get_future();
  if (!window_) return given;
  QMetaObject::invokeMethod(
      window_.data(),
      [answer, text, caption, type, &giveUp, given] {
        if (giveUp) {
          answer->set_value(given);
          return;
        }
        answer->set_value(
            MessageBoxA(nullptr, text.toLocal8Bit().constData(), caption.toLocal8Bit().constData(), type));
      },
      Qt::QueuedConnection);
  while (result.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready)
    if (giveUp) return given;
  return result.get();
}
