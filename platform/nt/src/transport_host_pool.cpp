#include "transport_host_pool.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <system_error>
#include <thread>

namespace kl::nt::transport {
namespace {

// A pool thread that finds no work for this long ends.
constexpr auto kIdleEnd = std::chrono::seconds(2);

}  // namespace

WorkPool& WorkPool::instance() {
  static auto* pool = new WorkPool;  // lives as long as the process
  return *pool;
}

void WorkPool::setLimit(size_t limit) {
  std::lock_guard guard(lock_);
  limit_ = std::max<size_t>(limit, 1);
}

bool WorkPool::post(std::function<void()> job) {
  std::lock_guard guard(lock_);
  jobs_.push_back(std::move(job));
  if (idle_ > jobs_.size() - 1) {
    wake_.notify_one();
    return true;
  }
  if (threads_ < limit_) {
    try {
      std::thread([this] { run(); }).detach();
      ++threads_;
    } catch (const std::system_error&) {
      // No thread to be had: those running take the job, or the caller does.
      if (threads_ == 0) {
        jobs_.pop_back();
        return false;
      }
    }
  }
  return true;
}

void WorkPool::run() {
  pthread_setname_np(pthread_self(), "kl-pool");
  std::unique_lock guard(lock_);
  for (;;) {
    ++idle_;
    const bool work = wake_.wait_for(guard, kIdleEnd, [&] { return !jobs_.empty(); });
    --idle_;
    if (!work) {
      --threads_;
      return;
    }
    std::function<void()> job = std::move(jobs_.front());
    jobs_.pop_front();
    guard.unlock();
    job();
    job = nullptr;
    guard.lock();
  }
}

}  // namespace kl::nt::transport
