// Security: the identity of the client a request comes from, impersonation
// and subject contexts.
//
// A client token is the Linux identity of the process that sent a request
// (set by the device transport from the peer's credentials). Every request
// packet carries its client's token (IRP::ClientToken, an addition of this
// platform). A host thread dispatching a request runs impersonating that
// token; a driver thread that later acts for the request impersonates it
// with PsImpersonateClient and reverts with PsRevertToSelf. Files opened
// with ZwCreateFile are opened with the credentials of the token the calling
// thread impersonates, else with the host's own.
//
// Tokens are reference-counted objects: ObReferenceObject and
// ObDereferenceObject apply. A token is never changed after creation.
#pragma once

#include "nt/ke.h"

#ifdef __cplusplus
extern "C" {
#endif

#define KL_MAX_CLIENT_GROUPS 64

typedef struct _KL_CLIENT_TOKEN {
  ULONG ProcessId;
  ULONG UserId;
  ULONG GroupId;
  ULONG GroupCount;  // supplementary groups in Groups (at most KL_MAX_CLIENT_GROUPS)
  ULONG Groups[KL_MAX_CLIENT_GROUPS];
} KL_CLIENT_TOKEN, *PKL_CLIENT_TOKEN;

typedef PKL_CLIENT_TOKEN PACCESS_TOKEN;

typedef enum _SECURITY_IMPERSONATION_LEVEL {
  SecurityAnonymous,
  SecurityIdentification,
  SecurityImpersonation,
  SecurityDelegation
} SECURITY_IMPERSONATION_LEVEL;

typedef struct _SECURITY_SUBJECT_CONTEXT {
  PACCESS_TOKEN ClientToken;  // the token impersonated at capture, or NULL
  SECURITY_IMPERSONATION_LEVEL ImpersonationLevel;
  PACCESS_TOKEN PrimaryToken;  // the host's own token
  PVOID ProcessAuditId;
} SECURITY_SUBJECT_CONTEXT, *PSECURITY_SUBJECT_CONTEXT;

// Captures (and references) the calling thread's tokens.
VOID SeCaptureSubjectContext(PSECURITY_SUBJECT_CONTEXT SubjectContext);
VOID SeReleaseSubjectContext(PSECURITY_SUBJECT_CONTEXT SubjectContext);
// The effective token of a captured context: the client's, else the primary.
inline PACCESS_TOKEN SeQuerySubjectContextToken(PSECURITY_SUBJECT_CONTEXT SubjectContext) {
  return SubjectContext->ClientToken ? SubjectContext->ClientToken : SubjectContext->PrimaryToken;
}

// Makes Thread run as Token (referenced until reverted or replaced); a NULL
// Token reverts. Thread must be the calling thread or a thread that is not
// using its token at the same moment.
NTSTATUS PsImpersonateClient(PETHREAD Thread, PACCESS_TOKEN Token, BOOLEAN CopyOnOpen, BOOLEAN EffectiveOnly,
                             SECURITY_IMPERSONATION_LEVEL ImpersonationLevel);
// Ends the calling thread's impersonation.
VOID PsRevertToSelf(void);
// The token the thread impersonates (referenced; release with
// ObDereferenceObject), or NULL.
PACCESS_TOKEN PsReferenceImpersonationToken(PETHREAD Thread, PBOOLEAN CopyOnOpen, PBOOLEAN EffectiveOnly,
                                            SECURITY_IMPERSONATION_LEVEL* ImpersonationLevel);
// The host process's own token (referenced).
PACCESS_TOKEN PsReferencePrimaryToken(PVOID Process);

#ifdef __cplusplus
}
#endif
