// Internal: the handle tables of client processes. A descriptor a client
// passed with a request is entered under the client's handle value for as
// long as the request is outstanding.
#pragma once

#include <memory>
#include <vector>

#include "nt/passed_handle.h"

namespace kl::nt::detail {

struct PassedDescriptor {
  uint32_t value = 0;
  int fd = -1;
  ~PassedDescriptor();
};

using PassedLease = std::vector<std::shared_ptr<PassedDescriptor>>;

// Takes ownership of the descriptors and enters them in the table of `pid`.
PassedLease enterPassedHandles(uint32_t pid, std::vector<PassedHandle>&& handles);
// Removes a request's entries (closing their descriptors when unused).
void releasePassedHandles(uint32_t pid, PassedLease&& lease);
// The descriptor entered under `value` for `pid`, or nullptr.
std::shared_ptr<PassedDescriptor> findPassedHandle(uint32_t pid, uint32_t value);

}  // namespace kl::nt::detail
