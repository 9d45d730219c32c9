// The host threads that run the requests of overlapped handles: one pool
// for the whole host, of at most `limit` threads, started as work comes and
// ended when none has come for a while. One client process's jobs run on at
// most its share of them at once (processShare, half): a process whose jobs
// wait in their dispatches holds no more than that, and the others' run.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>

namespace kl::nt::transport {

class WorkPool {
 public:
  static WorkPool& instance();

  // Applies to threads started from then on.
  void setLimit(size_t limit);
  // Runs `job` of client process `pid` on a pool thread, once one is free
  // and the process has fewer than its share of jobs running; false when
  // the pool has no thread and none can be made (the caller runs it itself).
  bool post(uint32_t pid, std::function<void()> job);

 private:
  struct Process {
    std::deque<std::function<void()>> jobs;  // waiting
    size_t running = 0;
  };

  WorkPool() = default;
  void run();
  size_t shareLocked() const;
  // Jobs of a process that may start now (it has fewer than its share running).
  size_t startableLocked(const Process& p) const;
  // The next job to start, its process's in turn after the last one served.
  bool takeLocked(uint32_t& pid, std::function<void()>& job);

  std::mutex lock_;
  std::condition_variable wake_;
  std::map<uint32_t, Process> processes_;  // those with jobs running or waiting
  uint32_t lastServed_ = 0;
  size_t startable_ = 0;  // over all processes
  size_t limit_ = 64;
  size_t threads_ = 0;
  size_t idle_ = 0;
};

}  // namespace kl::nt::transport
