// Internal: runs file-system calls of the calling thread with a client's
// credentials.
#pragma once

#include <sys/types.h>

#include <vector>

#include "nt/se.h"

namespace kl::nt::detail {

// While alive, the calling thread's file-system identity is the token's.
// When the host runs as root it switches the thread's fsuid, fsgid and
// supplementary groups with the raw system calls (which act on the calling
// thread only) and restores them at the end. Without root it can act only
// for a client of its own uid: ok() is false for any other.
class FsIdentityScope {
 public:
  explicit FsIdentityScope(const KL_CLIENT_TOKEN* token);
  ~FsIdentityScope();
  FsIdentityScope(const FsIdentityScope&) = delete;
  FsIdentityScope& operator=(const FsIdentityScope&) = delete;

  bool ok() const { return ok_; }

 private:
  bool ok_ = true;
  bool switched_ = false;
  uid_t savedFsuid_ = 0;
  gid_t savedFsgid_ = 0;
  std::vector<gid_t> savedGroups_;
};

}  // namespace kl::nt::detail
