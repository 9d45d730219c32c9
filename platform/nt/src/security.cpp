// Client tokens, impersonation and subject contexts.
#include <unistd.h>

#include <algorithm>

#include "kernel_objects.h"
#include "nt/io_manager.h"

namespace kl::nt::detail {

// Builds a token from plain ids. Groups beyond KL_MAX_CLIENT_GROUPS are dropped without an error,
// so a client in more groups than that is known by the first ones only.
PKL_CLIENT_TOKEN createToken(ULONG pid, ULONG uid, ULONG gid, const std::vector<uint32_t>& groups) {
  auto* token = createObject<KL_CLIENT_TOKEN>(ObjectKind::Token);
  *token = KL_CLIENT_TOKEN{};
  token->ProcessId = pid;
  token->UserId = uid;
  token->GroupId = gid;
  // The count is capped before the copy below uses it, which keeps copy_n inside the fixed Groups
  // array.
  token->GroupCount = static_cast<ULONG>(std::min<size_t>(groups.size(), KL_MAX_CLIENT_GROUPS));
  std::copy_n(groups.begin(), token->GroupCount, token->Groups);
  return token;
}

// The token is built once, on the first call, and shared from then on; later changes to the
// process's ids don't reach it. The pointer comes without a reference of its own, so
// PsReferencePrimaryToken takes one before handing it out.
PKL_CLIENT_TOKEN hostToken() {
  static PKL_CLIENT_TOKEN token = [] {
    ClientIdentity self = hostIdentity();
    return createToken(self.pid, self.uid, self.gid, self.groups);
  }();
  return token;
}

// Takes no reference, unlike PsReferenceImpersonationToken; null when the thread impersonates
// nobody.
PKL_CLIENT_TOKEN currentImpersonation() { return KeGetCurrentThread()->impersonation.load(); }

}  // namespace kl::nt::detail

namespace kl::nt {

ClientIdentity hostIdentity() {
  ClientIdentity id;
  id.pid = static_cast<uint32_t>(::getpid());
  id.uid = static_cast<uint32_t>(::geteuid());
  id.gid = static_cast<uint32_t>(::getegid());
  // A size of 0 only asks for the number of groups. If the second call fails, n becomes -1, the
  // loop doesn't run and the identity has no supplementary groups.
  int n = ::getgroups(0, nullptr);
  if (n > 0) {
    std::vector<gid_t> groups(static_cast<size_t>(n));
    n = ::getgroups(n, groups.data());
    for (int i = 0; i < n; ++i) id.groups.push_back(static_cast<uint32_t>(groups[static_cast<size_t>(i)]));
  }
  return id;
}

PKL_CLIENT_TOKEN createClientToken(const ClientIdentity& client) {
  return detail::createToken(client.pid, client.uid, client.gid, client.groups);
}

}  // namespace kl::nt

using namespace kl::nt::detail;

extern "C" {

NTSTATUS PsImpersonateClient(PETHREAD Thread, PACCESS_TOKEN Token, BOOLEAN CopyOnOpen, BOOLEAN EffectiveOnly,
                             SECURITY_IMPERSONATION_LEVEL ImpersonationLevel) {
  if (!Thread) return STATUS_INVALID_PARAMETER;
  // The new token is referenced before the old one is released: setting the same token again with
  // one reference left goes 1, 2, 1 and never reaches 0. The exchange gives each previous token to
  // exactly one caller to release.
  if (Token) referenceObject(Token);
  PKL_CLIENT_TOKEN previous = Thread->impersonation.exchange(Token);
  if (previous) dereferenceObject(previous);
  return STATUS_SUCCESS;
}

VOID PsRevertToSelf(void) { PsImpersonateClient(PsGetCurrentThread(), nullptr, FALSE, FALSE, SecurityAnonymous); }

PACCESS_TOKEN PsReferenceImpersonationToken(PETHREAD Thread, PBOOLEAN CopyOnOpen, PBOOLEAN EffectiveOnly,
                                            SECURITY_IMPERSONATION_LEVEL* ImpersonationLevel) {
  PKL_CLIENT_TOKEN token = Thread->impersonation.load();
  if (token) referenceObject(token);
  if (CopyOnOpen) *CopyOnOpen = FALSE;
  if (EffectiveOnly) *EffectiveOnly = FALSE;
  if (ImpersonationLevel) *ImpersonationLevel = SecurityImpersonation;
  return token;
}

// Process is ignored: the host's token is the answer for every process. The caller owes one
// dereference.
PACCESS_TOKEN PsReferencePrimaryToken(PVOID Process) {
  PKL_CLIENT_TOKEN token = hostToken();
  referenceObject(token);
  return token;
}

// Holds a reference on the primary token and, when the thread impersonates, on the client token,
// until SeReleaseSubjectContext drops them.
VOID SeCaptureSubjectContext(PSECURITY_SUBJECT_CONTEXT SubjectContext) {
  SubjectContext->ClientToken = PsReferenceImpersonationToken(PsGetCurrentThread(), nullptr, nullptr, nullptr);
  SubjectContext->ImpersonationLevel = SecurityImpersonation;
  SubjectContext->PrimaryToken = PsReferencePrimaryToken(nullptr);
  SubjectContext->ProcessAuditId = nullptr;
}

VOID SeReleaseSubjectContext(PSECURITY_SUBJECT_CONTEXT SubjectContext) {
  if (SubjectContext->ClientToken) dereferenceObject(SubjectContext->ClientToken);
  if (SubjectContext->PrimaryToken) dereferenceObject(SubjectContext->PrimaryToken);
  // A second release finds both null and drops nothing.
  SubjectContext->ClientToken = SubjectContext->PrimaryToken = nullptr;
}

}  // extern "C"
