// Library attach routines and ordinal tables.
//
// A library that can refuse to load declares its attach routine once, at
// namespace scope in one of its sources:
//
//   static BOOL attach(HINSTANCE self, DWORD reason) { ... }
//   KL_DECLARE_DLL_ATTACH(attach)
//
// The routine is exported as `kl_dll_attach`. LoadLibrary calls it with
// DLL_PROCESS_ATTACH after mapping the library (and the attach routines of
// the libraries it brought in, dependencies first); FALSE fails the load with
// ERROR_DLL_INIT_FAILED and unmaps it. For a library linked at load time, its
// constructor calls the routine instead, and a refusal ends the program with
// the loader's message. DLL_PROCESS_DETACH comes once, when the last
// FreeLibrary releases it or the process ends.
//
// A library that exports by ordinal provides its table:
//
//   KL_DECLARE_ORDINAL_TABLE(entries, count)
//
// exported as `kl_ordinal_table`; GetProcAddress(module, MAKEINTRESOURCE(n))
// looks ordinal n up there (an entry without an address resolves by name).
#pragma once

#include "win32/wintypes.h"

#define DLL_PROCESS_DETACH 0
#define DLL_PROCESS_ATTACH 1
#define DLL_THREAD_ATTACH 2
#define DLL_THREAD_DETACH 3

typedef BOOL (*KL_DLL_ATTACH_ROUTINE)(HINSTANCE instance, DWORD reason);

typedef struct KL_ORDINAL_ENTRY {
  WORD ordinal;
  const char* name;
  FARPROC proc;  // may be NULL: the export of that name
} KL_ORDINAL_ENTRY;

typedef const KL_ORDINAL_ENTRY* (*KL_ORDINAL_TABLE_ROUTINE)(unsigned* count);

#define KL_DLL_ATTACH_EXPORT "kl_dll_attach"
#define KL_ORDINAL_TABLE_EXPORT "kl_ordinal_table"

#ifdef __cplusplus
extern "C" {
#endif

// Loader entry points for the constructor and destructor the macro defines;
// `anchor` is any address inside the library.
void klLoaderModuleConstructed(const void* anchor, KL_DLL_ATTACH_ROUTINE attach);
void klLoaderModuleDestructed(const void* anchor, KL_DLL_ATTACH_ROUTINE attach);

#ifdef __cplusplus
}
#endif

#define KL_DECLARE_DLL_ATTACH(routine)                                                                                 \
  namespace {                                                                                                          \
  bool klDllAttached = false;                                                                                          \
  BOOL klDllAttachOnce(HINSTANCE instance, DWORD reason) {                                                             \
    if (reason == DLL_PROCESS_ATTACH) {                                                                                \
      if (klDllAttached) return TRUE;                                                                                  \
      if (!(routine)(instance, reason)) return FALSE;                                                                  \
      klDllAttached = true;                                                                                            \
      return TRUE;                                                                                                     \
    }                                                                                                                  \
    if (reason == DLL_PROCESS_DETACH) {                                                                                \
      if (!klDllAttached) return TRUE;                                                                                 \
      klDllAttached = false;                                                                                           \
    }                                                                                                                  \
    return (routine)(instance, reason);                                                                                \
  }                                                                                                                    \
  __attribute__((constructor)) void klDllConstructed() { klLoaderModuleConstructed(&klDllAttached, klDllAttachOnce); } \
  __attribute__((destructor)) void klDllDestructed() { klLoaderModuleDestructed(&klDllAttached, klDllAttachOnce); }    \
  }                                                                                                                    \
  extern "C" __attribute__((visibility("default"))) BOOL kl_dll_attach(HINSTANCE instance, DWORD reason) {             \
    return klDllAttachOnce(instance, reason);                                                                          \
  }

#define KL_DECLARE_ORDINAL_TABLE(entries, count)                                                            \
  extern "C" __attribute__((visibility("default"))) const KL_ORDINAL_ENTRY* kl_ordinal_table(unsigned* n) { \
    if (n) *n = (count);                                                                                    \
    return (entries);                                                                                       \
  }
