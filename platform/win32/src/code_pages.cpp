/*
 * Converts text between UTF-8 and UTF-16 behind the platform's code-page calls, and supplies two
 * small byte-string helpers. Both conversions check arguments and flags, settle the input length,
 * validate if asked, and build the whole result in a temporary string before looking at the
 * caller's buffer. A size query therefore does the same work as a real conversion. Failures in
 * them return 0 and leave the reason in the last error, while the string helpers do not touch it.
 */
#include <cstring>
#include <string>

#include "kl/utf.h"
#include "win32/stringapi.h"
#include "win32/winbase.h"

namespace {

// The accepted pages share one UTF-8 conversion; the page number still decides which flags and
// default-character arguments the callers allow.
bool knownCodePage(UINT codePage) {
  return codePage == CP_ACP || codePage == CP_OEMCP || codePage == CP_THREAD_ACP || codePage == CP_UTF8;
}

// Counts 16-bit units before the terminator, so a surrogate pair counts as 2.
size_t wideLength(LPCWSTR text) {
  size_t n = 0;
  while (text[n]) ++n;
  return n;
}

// UTF-16 to UTF-8, with each unpaired surrogate given as `replacement`.
std::string narrow(std::u16string_view wide, const std::string& replacement, bool& replaced) {
  std::string out;
  // Marks the first unit not yet converted, so well-formed stretches go to toUtf8 whole.
  size_t start = 0;
  for (size_t i = 0; i < wide.size(); ++i) {
    char16_t c = wide[i];
    if (c < 0xD800 || c > 0xDFFF) continue;
    // The bounds test comes before the look at the next unit, so a high surrogate ending the input
    // is handled as unpaired.
    if (c <= 0xDBFF && i + 1 < wide.size() && wide[i + 1] >= 0xDC00 && wide[i + 1] <= 0xDFFF) {
      ++i;
      continue;
    }
    // For 'A', 0xD800, 'B' this converts "A" at i = 1, adds the replacement and moves start to 2;
    // the call after the loop converts "B".
    out += kl::utf::toUtf8(wide.substr(start, i - start));
    out += replacement;
    replaced = true;
    start = i + 1;
  }
  out += kl::utf::toUtf8(wide.substr(start));
  return out;
}

}  // namespace

extern "C" int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR multiByte, int multiByteCount, LPWSTR wide,
                                   int wideCount) {
  if (!knownCodePage(codePage) || !multiByte || multiByteCount == 0 || multiByteCount < -1 || wideCount < 0 ||
      (wideCount > 0 && !wide)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const DWORD allowed = codePage == CP_UTF8 ? MB_ERR_INVALID_CHARS
                                            : MB_PRECOMPOSED | MB_COMPOSITE | MB_USEGLYPHCHARS | MB_ERR_INVALID_CHARS;
  if ((flags & ~allowed) || ((flags & MB_PRECOMPOSED) && (flags & MB_COMPOSITE))) {
    SetLastError(ERROR_INVALID_FLAGS);
    return 0;
  }
  // A count of -1 takes the text with its terminator.
  size_t length = multiByteCount < 0 ? std::strlen(multiByte) + 1 : size_t(multiByteCount);
  std::string_view input(multiByte, length);
  if ((flags & MB_ERR_INVALID_CHARS) && !kl::utf::validUtf8(input)) {
    SetLastError(ERROR_NO_UNICODE_TRANSLATION);
    return 0;
  }
  std::u16string converted = kl::utf::toUtf16(input);
  if (wideCount == 0) return int(converted.size());
  // A short buffer is left untouched; no partial text is written.
  if (converted.size() > size_t(wideCount)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  // No terminator is added: the output ends in one only if the counted input did.
  std::memcpy(wide, converted.data(), converted.size() * sizeof(WCHAR));
  return int(converted.size());
}

extern "C" int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR wide, int wideCount, LPSTR multiByte,
                                   int multiByteCount, LPCSTR defaultChar, LPBOOL usedDefaultChar) {
  if (!knownCodePage(codePage) || !wide || wideCount == 0 || wideCount < -1 || multiByteCount < 0 ||
      (multiByteCount > 0 && !multiByte)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (codePage == CP_UTF8) {
    // UTF-8 has no default character.
    if (defaultChar || usedDefaultChar) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
    }
    if (flags & ~DWORD(WC_ERR_INVALID_CHARS)) {
      SetLastError(ERROR_INVALID_FLAGS);
      return 0;
    }
  } else if (flags & ~DWORD(WC_COMPOSITECHECK | WC_DISCARDNS | WC_SEPCHARS | WC_DEFAULTCHAR | WC_NO_BEST_FIT_CHARS |
                            WC_ERR_INVALID_CHARS)) {
    SetLastError(ERROR_INVALID_FLAGS);
    return 0;
  }
  size_t length = wideCount < 0 ? wideLength(wide) + 1 : size_t(wideCount);
  std::u16string_view input(wide, length);
  if ((flags & WC_ERR_INVALID_CHARS) && !kl::utf::validUtf16(input)) {
    SetLastError(ERROR_NO_UNICODE_TRANSLATION);
    return 0;
  }
  bool replaced = false;
  // Only the first byte of defaultChar is used. Otherwise each unpaired surrogate becomes U+FFFD,
  // three bytes instead of one, so a size query must pass the same defaultChar as the conversion.
  std::string replacement = defaultChar && *defaultChar ? std::string(1, *defaultChar) : "\xEF\xBF\xBD";
  std::string converted = narrow(input, replacement, replaced);
  // Set before the size checks, so the caller gets it from a size query and from a failed
  // short-buffer call too.
  if (usedDefaultChar) *usedDefaultChar = replaced ? TRUE : FALSE;
  if (multiByteCount == 0) return int(converted.size());
  if (converted.size() > size_t(multiByteCount)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::memcpy(multiByte, converted.data(), converted.size());
  return int(converted.size());
}

extern "C" int lstrlenA(LPCSTR text) { return text ? int(std::strlen(text)) : 0; }

extern "C" LPSTR lstrcpynA(LPSTR destination, LPCSTR source, int count) {
  if (!destination || !source || count <= 0) return nullptr;
  int i = 0;
  // Stopping at count - 1 keeps room for the terminator; a count of 1 copies nothing and stores an
  // empty string.
  for (; i < count - 1 && source[i]; ++i) destination[i] = source[i];
  destination[i] = '\0';
  return destination;
}
