/*
 * Makes a path absolute and folds it purely as text, without checking that it exists or resolving
 * symbolic links.
 */
#include <string>
#include <vector>

#include "string_result.h"
#include "win32/winbase.h"

// Linux paths: an absolute name stays, a relative one joins the current
// directory; "." and ".." parts and repeated separators are folded.
extern "C" DWORD GetFullPathNameA(LPCSTR fileName, DWORD size, LPSTR buffer, LPSTR* filePart) {
  if (!fileName || !*fileName) {
    SetLastError(ERROR_INVALID_NAME);
    return 0;
  }
  std::string input = fileName;
  if (input[0] != '/') {
    char cwd[4096];
    DWORD n = GetCurrentDirectoryA(sizeof cwd, cwd);
    // Zero is a failure whose last error is already set; a value of at least the buffer size means
    // the directory did not fit.
    if (n == 0 || n >= sizeof cwd) return 0;
    input = std::string(cwd) + "/" + input;
  }
  const bool trailingSlash = input.back() == '/';
  std::vector<std::string> parts;
  size_t pos = 0;
  while (pos < input.size()) {
    size_t next = input.find('/', pos);
    if (next == std::string::npos) next = input.size();
    std::string part = input.substr(pos, next - pos);
    pos = next + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // At the root there is nothing to remove, so "/../a" becomes "/a".
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(std::move(part));
  }
  std::string full;
  for (auto& part : parts) full += "/" + part;
  // Restores the slash lost in splitting: "/a/./b//../c/" gives "/a/c/", and an empty result
  // becomes "/".
  if (full.empty() || trailingSlash) full += "/";

  DWORD result = kl::win32::returnString(full, buffer, size);
  // filePart is written only when the result equals the path length, and becomes null when the
  // path ends in a slash.
  if (result == full.size() && filePart) {
    size_t slash = full.rfind('/');
    *filePart = (slash + 1 < full.size()) ? buffer + slash + 1 : nullptr;
  }
  return result;
}
