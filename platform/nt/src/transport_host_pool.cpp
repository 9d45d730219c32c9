#include "transport_host_pool.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <system_error>
#include <thread>

#include "transport_host_budget.h"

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
  startable_ = 0;
  for (const auto& [pid, p] : processes_) startable_ += startableLocked(p);
  wake_.notify_all();
}

size_t WorkPool::shareLocked() const { return processShare(limit_); }

size_t WorkPool::startableLocked(const Process& p) const {
  const size_t share = shareLocked();
  return p.running >= share ? 0 : std::min(p.jobs.size(), share - p.running);
}

bool WorkPool::post(uint32_t pid, std::function<void()> job) {
  std::lock_guard guard(lock_);
  Process& p = processes_[pid];
  const size_t before = startableLocked(p);
  p.jobs.push_back(std::move(job));
  if (startableLocked(p) == before) return true;  // at its share: one of its own ends first
  ++startable_;
  if (idle_ >= startable_) {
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
        p.jobs.pop_back();
        --startable_;
        if (p.jobs.empty() && p.running == 0) processes_.erase(pid);
        return false;
      }
    }
  }
  return true;
}

bool WorkPool::takeLocked(uint32_t& pid, std::function<void()>& job) {
  if (startable_ == 0) return false;
  // Processes in turn, from the one after the last served.
  auto it = processes_.upper_bound(lastServed_);
  for (size_t looked = 0; looked < processes_.size(); ++looked, ++it) {
    if (it == processes_.end()) it = processes_.begin();
    Process& p = it->second;
    if (startableLocked(p) == 0) continue;
    pid = it->first;
    job = std::move(p.jobs.front());
    p.jobs.pop_front();
    ++p.running;
    --startable_;
    lastServed_ = pid;
    return true;
  }
  return false;
}

void WorkPool::run() {
  pthread_setname_np(pthread_self(), "kl-pool");
  std::unique_lock guard(lock_);
  for (;;) {
    ++idle_;
    uint32_t pid = 0;
    std::function<void()> job;
    const bool work = wake_.wait_for(guard, kIdleEnd, [&] { return takeLocked(pid, job); });
    --idle_;
    if (!work) {
      --threads_;
      return;
    }
    guard.unlock();
    job();
    job = nullptr;
    guard.lock();
    Process& p = processes_[pid];
    const size_t before = startableLocked(p);
    --p.running;
    startable_ += startableLocked(p) - before;  // one of its waiting jobs may start now
    if (p.jobs.empty() && p.running == 0) processes_.erase(pid);
  }
}

}  // namespace kl::nt::transport
