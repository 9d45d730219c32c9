// File version resources.
//
// A library or program gives its file a version resource by declaring it
// once, at namespace scope in one of its sources:
//
//   KL_DECLARE_VERSION_RESOURCE(1, 0, 0, 0)
//
// The record is kept in the file (an ELF section of its own), so the calls
// below read it from any file, loaded or not, as the original platform reads
// a file's resources.
#pragma once

#include "win32/wintypes.h"

#define VS_FFI_SIGNATURE 0xFEEF04BDu
#define VS_FFI_STRUCVERSION 0x00010000u
#define VS_FFI_FILEFLAGSMASK 0x0000003Fu
#define VOS_NT_WINDOWS32 0x00040004u
#define VFT_APP 0x00000001u
#define VFT_DLL 0x00000002u

typedef struct tagVS_FIXEDFILEINFO {
  DWORD dwSignature;  // VS_FFI_SIGNATURE
  DWORD dwStrucVersion;
  DWORD dwFileVersionMS;  // major in the high word, minor in the low word
  DWORD dwFileVersionLS;  // build, revision
  DWORD dwProductVersionMS;
  DWORD dwProductVersionLS;
  DWORD dwFileFlagsMask;
  DWORD dwFileFlags;
  DWORD dwFileOS;
  DWORD dwFileType;
  DWORD dwFileSubtype;
  DWORD dwFileDateMS;
  DWORD dwFileDateLS;
} VS_FIXEDFILEINFO;

// The section of a file that holds its version resource.
#define KL_VERSION_RESOURCE_SECTION ".kl_version"

#ifdef __cplusplus
extern "C" {
#endif

// Bytes of the file's version information block (0 with the last error when
// the file cannot be read or has none); `handle` is set to 0.
DWORD GetFileVersionInfoSizeA(LPCSTR fileName, LPDWORD handle);
// Copies the block, or as much of it as `length` holds.
BOOL GetFileVersionInfoA(LPCSTR fileName, DWORD handle, DWORD length, LPVOID data);
// "\\" names the block's VS_FIXEDFILEINFO; other sub-blocks are not kept.
BOOL VerQueryValueA(LPCVOID block, LPCSTR subBlock, LPVOID* buffer, UINT* length);

#ifdef __cplusplus
}
#endif

#define GetFileVersionInfoSize GetFileVersionInfoSizeA
#define GetFileVersionInfo GetFileVersionInfoA
#define VerQueryValue VerQueryValueA

#define KL_DECLARE_VERSION_RESOURCE(major, minor, build, revision)                    \
  namespace {                                                                         \
  __attribute__((used, section(KL_VERSION_RESOURCE_SECTION)))                         \
  const VS_FIXEDFILEINFO klVersionResource = {VS_FFI_SIGNATURE,                       \
                                              VS_FFI_STRUCVERSION,                    \
                                              (DWORD(major) << 16) | DWORD(minor),    \
                                              (DWORD(build) << 16) | DWORD(revision), \
                                              (DWORD(major) << 16) | DWORD(minor),    \
                                              (DWORD(build) << 16) | DWORD(revision), \
                                              VS_FFI_FILEFLAGSMASK,                   \
                                              0,                                      \
                                              VOS_NT_WINDOWS32,                       \
                                              VFT_DLL,                                \
                                              0,                                      \
                                              0,                                      \
                                              0};                                     \
  }
