/*
 * Fetches the system's message through FormatMessageA and cuts it to the caller's limit; a failed
 * lookup reports length 0, which gives an empty string.
 */
#include "system_text.h"

#include "win32/winbase.h"

namespace kldsp {

std::string systemMessageText(uint32_t code, size_t maxChars) {
  char text[257] = {};
  const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                                      text, sizeof text - 1, nullptr);
  std::string result(text, length);
  if (result.size() > maxChars) result.resize(maxChars);
  return result;
}

}  // namespace kldsp
