#include "device_lease.h"

#include <pthread.h>

#include <atomic>

namespace kldsp {
namespace {

// Statically initialised and never destroyed: the library's end of life
// (its unload hook) may come after static destructors, and nothing made on
// the heap may outlive an unload of the library.
pthread_rwlock_t handlesLock = PTHREAD_RWLOCK_INITIALIZER;
pthread_mutex_t reopenLock = PTHREAD_MUTEX_INITIALIZER;

// Written under both the reopen lock and the exclusive side.
std::atomic<uint64_t> currentGeneration{0};

}  // namespace

DeviceLease::DeviceLease() {
  pthread_rwlock_rdlock(&handlesLock);
  generation_ = currentGeneration.load(std::memory_order_relaxed);
}

DeviceLease::~DeviceLease() { pthread_rwlock_unlock(&handlesLock); }

DeviceReplacement::DeviceReplacement() { pthread_rwlock_wrlock(&handlesLock); }

DeviceReplacement::~DeviceReplacement() { pthread_rwlock_unlock(&handlesLock); }

bool replaceDevices(uint64_t generation, const std::function<bool()>& reopen) {
  pthread_mutex_lock(&reopenLock);
  bool replaced = currentGeneration.load(std::memory_order_relaxed) != generation;
  if (!replaced) {
    const DeviceReplacement exclusive;
    replaced = reopen();
    if (replaced) currentGeneration.fetch_add(1, std::memory_order_relaxed);
  }
  pthread_mutex_unlock(&reopenLock);
  return replaced;
}

}  // namespace kldsp
