// Handle tables of client processes.
#include "client_handles.h"

#include <unistd.h>

#include <algorithm>
#include <map>
#include <mutex>

namespace kl::nt::detail {
namespace {

// Files the descriptors that came with a client's outstanding requests, so they can be found by
// process and handle value. enterPassedHandles hands back a lease holding the same shared pointers
// as the table, and releasePassedHandles uses that lease to take out exactly those entries. One
// mutex guards the map. A descriptor closes when its last shared pointer goes, be it the table's,
// the lease's or a finder's.
struct Tables {
  std::mutex mutex;
  // pid -> handle value -> entries of outstanding requests (latest last).
  std::map<uint32_t, std::map<uint32_t, std::vector<std::shared_ptr<PassedDescriptor>>>> byProcess;
};

Tables& tables() {
  static auto* t = new Tables;
  return *t;
}

}  // namespace

PassedDescriptor::~PassedDescriptor() {
  if (fd >= 0) ::close(fd);
}

PassedLease enterPassedHandles(uint32_t pid, std::vector<PassedHandle>&& handles) {
  PassedLease lease;
  if (handles.empty()) return lease;
  for (auto& h : handles) {
    auto d = std::make_shared<PassedDescriptor>();
    d->value = h.value;
    d->fd = h.fd;
    // Ownership has moved to d, so the caller's entry must no longer name the descriptor.
    h.fd = -1;
    lease.push_back(std::move(d));
  }
  auto& t = tables();
  std::lock_guard guard(t.mutex);
  auto& table = t.byProcess[pid];
  for (auto& d : lease) table[d->value].push_back(d);
  return lease;
}

void releasePassedHandles(uint32_t pid, PassedLease&& lease) {
  if (lease.empty()) return;
  {
    auto& t = tables();
    std::lock_guard guard(t.mutex);
    auto pit = t.byProcess.find(pid);
    if (pit != t.byProcess.end()) {
      for (auto& d : lease) {
        auto vit = pit->second.find(d->value);
        if (vit == pit->second.end()) continue;
        auto& entries = vit->second;
        // Compares pointers, not values: another outstanding request may have entered the same
        // value, and its entry must stay.
        entries.erase(std::remove(entries.begin(), entries.end(), d), entries.end());
        if (entries.empty()) pit->second.erase(vit);
      }
      if (pit->second.empty()) t.byProcess.erase(pit);
    }
  }
  lease.clear();  // closes the descriptors outside the lock
}

std::shared_ptr<PassedDescriptor> findPassedHandle(uint32_t pid, uint32_t value) {
  auto& t = tables();
  std::lock_guard guard(t.mutex);
  auto pit = t.byProcess.find(pid);
  if (pit == t.byProcess.end()) return nullptr;
  auto vit = pit->second.find(value);
  if (vit == pit->second.end() || vit->second.empty()) return nullptr;
  return vit->second.back();
}

}  // namespace kl::nt::detail
