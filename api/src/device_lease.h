// The lock under which the library's device handles are used and replaced.
// A request holds a lease (the lock's shared side) from reading its handle
// until the driver has answered; a reopen of the devices, after the driver
// host that served them has gone, replaces the handles under the exclusive
// side, so that no handle is closed while a request is on it. Leases are
// held only around one request and never nest.
#pragma once

#include <cstdint>
#include <functional>

namespace kldsp {

class DeviceLease {
 public:
  DeviceLease();
  ~DeviceLease();
  DeviceLease(const DeviceLease&) = delete;
  DeviceLease& operator=(const DeviceLease&) = delete;

  // The set of handles the lease covers: each reopen makes a new one.
  uint64_t generation() const { return generation_; }

 private:
  uint64_t generation_;
};

// The exclusive side, for closing the handles at the library's end of life.
class DeviceReplacement {
 public:
  DeviceReplacement();
  ~DeviceReplacement();
  DeviceReplacement(const DeviceReplacement&) = delete;
  DeviceReplacement& operator=(const DeviceReplacement&) = delete;
};

// Runs `reopen` under the exclusive side when the handles are still those of
// `generation`; one reopen runs at a time, and a caller whose handles another
// thread replaced meanwhile does not wait for the leases of the new ones.
// True when the handles are now a newer set than `generation`.
bool replaceDevices(uint64_t generation, const std::function<bool()>& reopen);

}  // namespace kldsp
