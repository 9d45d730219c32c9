// Open registry keys of the process behind HKEY values, and the mapping of
// store statuses to Win32 error codes.
#pragma once

#include "kl/registry.h"
#include "win32/winreg.h"

#include <memory>

namespace kl::win32 {

struct RegKeyHandle {
  kl::reg::Key key;
  REGSAM access = 0;  // generic rights mapped to specific ones
};

// Specific rights of a requested access (GENERIC_* mapped).
REGSAM mapRegAccess(REGSAM sam);
bool regAccessWrites(REGSAM sam);

// The key behind an HKEY (predefined or opened), or nullptr.
std::shared_ptr<RegKeyHandle> lookupRegKey(HKEY h);
HKEY insertRegKey(std::shared_ptr<RegKeyHandle> key);
bool removeRegKey(HKEY h);

LONG regError(kl::reg::Status s);

}  // namespace kl::win32
