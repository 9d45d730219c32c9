// REGEDIT4 registry files: export of a key with everything below it, and
// import as one all-or-nothing change.
//
// Format: the first line "REGEDIT4"; "[HKEY_...\path]" starts a key (created
// when missing), "[-HKEY_...\path]" deletes a key and everything below it;
// value lines are "name"=data or @=data (the default value), where data is
// "text" (REG_SZ; \\ and \" are the only escapes), dword:XXXXXXXX,
// hex:bytes (REG_BINARY), hex(N):bytes (type N in hex, hex(0) REG_NONE,
// hex(2) REG_EXPAND_SZ, hex(7) REG_MULTI_SZ, hex(b) REG_QWORD) or - (delete
// the value). Bytes are two hex digits separated by commas; a line ending in
// a backslash continues on the next. Lines starting with ';' are comments.
// The bytes of hex(1), hex(2) and hex(7) are in the code page (UTF-8), as
// the string types are written by the A calls; they are stored as UTF-16.
#pragma once

#include "kl/registry.h"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kl::reg {

struct RegFileError {
  size_t line = 0;  // 1-based; 0 when the error has no line
  std::string message;
};

using RegFileChanges = std::vector<std::pair<Hive, Change>>;

// Parses a whole file; on the first malformed line returns false with its number.
bool parseRegFile(std::string_view text, RegFileChanges& out, RegFileError& err);

// Parses, checks that every hive named is writable, then applies the changes
// of each hive in one transaction. A malformed file changes nothing.
bool importRegFile(std::string_view text, RegFileError& err);

// REGEDIT4 text of the key at fullPath ("HKEY_LOCAL_MACHINE\...") and every
// key below it, values in creation order, sub-keys sorted.
Status exportRegFile(std::string_view fullPath, std::string& out);

}  // namespace kl::reg
