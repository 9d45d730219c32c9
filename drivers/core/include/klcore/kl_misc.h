// Kernel helpers of the driver core: driver threads, kernel files and
// string routines. Everything here runs at passive level.
#pragma once

#include "klcore/kl_records.h"

// Starts a system thread running routine with the thread record as its
// context.
NTSTATUS KlCreateThread(PKL_CONFIG_INFO ctx, PKL_THREAD thread, PKSTART_ROUTINE routine);
// One unit of work for the thread.
VOID KlWakeupThread(PKL_THREAD thread);
// Asks the thread to end and waits until it has (not from the thread itself).
VOID KlCloseThread(PKL_THREAD thread);
BOOLEAN KlThreadCreated(const KL_THREAD* thread);

#define KL_FILE_READ 1   // open an existing file for reading
#define KL_FILE_WRITE 2  // open or create a file for writing, never truncated

// Opens "\??\" + path; NULL on failure with the kernel status in *status.
HANDLE KlOpenFile(PCWSTR path, ULONG mode, NTSTATUS* status);
// The same with the credentials of the client that sent the request, so that
// a file named by a request is opened only when its sender may open it.
HANDLE KlOpenFileForRequest(PIRP irp, PCWSTR path, ULONG mode, NTSTATUS* status);
VOID KlCloseFile(HANDLE handle);
// Closes the channel's record or play file, and drops a caller file's
// reference, exactly once whoever calls.
VOID KlCloseChannelFile(PKL_CHANNEL_RECORD rec);
// The channel's file as last set; read where another thread may close it.
inline HANDLE KlChannelFile(PKL_CHANNEL_RECORD rec) { return __atomic_load_n(&rec->fileHandle, __ATOMIC_ACQUIRE); }
// Publishes the channel's file to the threads that read it (the scheduler).
inline VOID KlSetChannelFile(PKL_CHANNEL_RECORD rec, HANDLE file) {
  __atomic_store_n(&rec->fileHandle, file, __ATOMIC_RELEASE);
}

USHORT cstrlen(const CHAR* string);
USHORT wstrlen(const WCHAR* string);
SHORT cstrcmp(const CHAR* a, const CHAR* b);
const CHAR* cstrnchr(const CHAR* bytes, CHAR character, ULONG length);
