#include "worker_poster.h"

#include <chrono>
#include <future>

#include "win32/msgbox.h"

namespace {

constexpr int kDrainMs = 10;

}  // namespace

WorkerPoster::WorkerPoster(QWidget* window) {
  if (!window) return;
  timer_ = new QTimer(window);
  QObject::connect(timer_.data(), &QTimer::timeout, timer_.data(), [this] { Drain(); });
  timer_->start(kDrainMs);
}

WorkerPoster::~WorkerPoster() { delete timer_.data(); }

void WorkerPoster::Post(std::function<void()> call) {
  std::lock_guard<std::mutex> hold(queue_->lock);
  queue_->calls.push_back(std::move(call));
}

void WorkerPoster::Drain() {
  for (;;) {
    std::function<void()> call;
    {
      std::lock_guard<std::mutex> hold(queue_->lock);
      if (queue_->calls.empty()) return;
      call = std::move(queue_->calls.front());
      queue_->calls.pop_front();
    }
    call();
  }
}

int WorkerPoster::Prompt(const QString& text, const QString& caption, unsigned type, const std::atomic<bool>& giveUp,
                         int given) {
  auto answer = std::make_shared<std::promise<int>>();
  std::future<int> result = answer->get_future();
  Post([answer, text, caption, type, &giveUp, given] {
    if (giveUp) {
      answer->set_value(given);
      return;
    }
    answer->set_value(MessageBoxA(nullptr, text.toLocal8Bit().constData(), caption.toLocal8Bit().constData(), type));
  });
  while (result.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready)
    if (giveUp) return given;
  return result.get();
}
