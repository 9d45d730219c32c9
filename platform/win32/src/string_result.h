// The platform's rule for returning a string into a caller's buffer.
#pragma once

#include <cstring>
#include <string_view>

#include "win32/wintypes.h"

namespace kl::win32 {

// Copies text with its terminator when it fits and returns its length;
// otherwise leaves the buffer alone and returns the size needed (length + 1).
inline DWORD returnString(std::string_view text, LPSTR buffer, DWORD size) {
  if (!buffer || text.size() + 1 > size) return DWORD(text.size() + 1);
  std::memcpy(buffer, text.data(), text.size());
  buffer[text.size()] = '\0';
  return DWORD(text.size());
}

}  // namespace kl::win32
