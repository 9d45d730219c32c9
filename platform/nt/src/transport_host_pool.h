// The host threads that run the requests of overlapped handles: one pool
// for the whole host, of at most `limit` threads, started as work comes and
// ended when none has come for a while.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace kl::nt::transport {

class WorkPool {
 public:
  static WorkPool& instance();

  // Applies to threads started from then on.
  void setLimit(size_t limit);
  // Runs `job` on a pool thread, once one is free; false when the pool has
  // no thread and none can be made (the caller runs it itself).
  bool post(std::function<void()> job);

 private:
  WorkPool() = default;
  void run();

  std::mutex lock_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  size_t limit_ = 64;
  size_t threads_ = 0;
  size_t idle_ = 0;
};

}  // namespace kl::nt::transport
