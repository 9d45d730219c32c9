// Internal: kernel key paths and handles over the registry store.
#pragma once

#include "kl/registry.h"
#include "nt/ntddk.h"

#include <string>
#include <string_view>

#ifndef STATUS_KEY_DELETED
#define STATUS_KEY_DELETED ((NTSTATUS)0xC000017CL)
#endif
#ifndef STATUS_REGISTRY_IO_FAILED
#define STATUS_REGISTRY_IO_FAILED ((NTSTATUS)0xC000014DL)
#endif
#ifndef STATUS_CANNOT_DELETE
#define STATUS_CANNOT_DELETE ((NTSTATUS)0xC0000121L)
#endif

namespace kl::nt::detail {

// Status of a store result for a key path, and for a value name.
NTSTATUS keyStatus(kl::reg::Status s);
NTSTATUS valueStatus(kl::reg::Status s);

std::u16string_view view(PCUNICODE_STRING s);
std::string utf8(std::u16string_view s);

// Opens (or with `create`, creates) the key a kernel path names:
// "\Registry\Machine\..." or "\Registry\User\<uid>\...", or a path relative
// to `root` (a key handle) when root is not NULL.
NTSTATUS openKernelKey(HANDLE root, std::u16string_view path, bool write, bool create, kl::reg::Key& out,
                       bool* created = nullptr);
// The key behind a key handle with the access it was opened with.
NTSTATUS keyOfHandle(HANDLE h, kl::reg::Key& out, ACCESS_MASK* granted);

// The registry writes a key access asks for.
bool accessWrites(ACCESS_MASK access);

}  // namespace kl::nt::detail
