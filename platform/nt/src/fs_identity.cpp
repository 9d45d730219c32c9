// Thread-local file-system identity switching.
#include "fs_identity.h"

#include <sys/syscall.h>
#include <unistd.h>

namespace kl::nt::detail {
namespace {

// The raw calls change the calling thread only (the C library's wrappers
// of setgroups would change every thread of the process).
long rawSetfsuid(uid_t uid) { return ::syscall(SYS_setfsuid, uid); }
long rawSetfsgid(gid_t gid) { return ::syscall(SYS_setfsgid, gid); }
long rawSetgroups(const std::vector<gid_t>& groups) {
  return ::syscall(SYS_setgroups, groups.size(), groups.empty() ? nullptr : groups.data());
}
uid_t currentFsuid() { return static_cast<uid_t>(rawSetfsuid(static_cast<uid_t>(-1))); }
gid_t currentFsgid() { return static_cast<gid_t>(rawSetfsgid(static_cast<gid_t>(-1))); }

}  // namespace

FsIdentityScope::FsIdentityScope(const KL_CLIENT_TOKEN* token) {
  if (!token) return;
  if (::geteuid() != 0) {
    ok_ = token->UserId == static_cast<ULONG>(::geteuid());
    return;
  }
  int n = ::getgroups(0, nullptr);
  if (n > 0) {
    savedGroups_.resize(static_cast<size_t>(n));
    n = ::getgroups(n, savedGroups_.data());
    savedGroups_.resize(n > 0 ? static_cast<size_t>(n) : 0);
  }
  savedFsuid_ = currentFsuid();
  savedFsgid_ = currentFsgid();
  std::vector<gid_t> groups(token->Groups, token->Groups + token->GroupCount);
  // Groups and group first: once the fsuid is not 0 the thread keeps the
  // right to switch back (CAP_SETUID/CAP_SETGID stay in effect).
  if (rawSetgroups(groups) != 0) {
    ok_ = false;
    return;
  }
  switched_ = true;
  rawSetfsgid(static_cast<gid_t>(token->GroupId));
  rawSetfsuid(static_cast<uid_t>(token->UserId));
  ok_ = currentFsuid() == static_cast<uid_t>(token->UserId) && currentFsgid() == static_cast<gid_t>(token->GroupId);
}

FsIdentityScope::~FsIdentityScope() {
  if (!switched_) return;
  rawSetfsuid(savedFsuid_);
  rawSetfsgid(savedFsgid_);
  rawSetgroups(savedGroups_);
}

}  // namespace kl::nt::detail
