// Process structure: system threads.
#pragma once

#include "nt/ob.h"
#include "nt/se.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef VOID (*PKSTART_ROUTINE)(PVOID StartContext);

typedef struct _CLIENT_ID {
  HANDLE UniqueProcess;
  HANDLE UniqueThread;
} CLIENT_ID, *PCLIENT_ID;

// Starts a thread of the host running StartRoutine(StartContext) at
// PASSIVE_LEVEL and returns a kernel handle to its thread object (close it
// with ZwClose). ProcessHandle must be NULL (the system process). The thread
// object is signalled when the routine returns or the thread calls
// PsTerminateSystemThread.
NTSTATUS PsCreateSystemThread(PHANDLE ThreadHandle, ULONG DesiredAccess, POBJECT_ATTRIBUTES ObjectAttributes,
                              HANDLE ProcessHandle, PCLIENT_ID ClientId, PKSTART_ROUTINE StartRoutine,
                              PVOID StartContext);
// Ends the calling system thread (unwinds its stack; never returns).
[[noreturn]] NTSTATUS PsTerminateSystemThread(NTSTATUS ExitStatus);
PETHREAD PsGetCurrentThread(void);
HANDLE PsGetCurrentProcessId(void);

#ifdef __cplusplus
}
#endif
