/*
 * Converts between UTF-8 and UTF-16 one code point at a time. A decoder for each encoding advances
 * the caller's index and substitutes U+FFFD for ill-formed input; the converters, validators and
 * length count all loop over these decoders and so agree on what is well-formed.
 */
#include "kl/utf.h"

namespace kl::utf {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one code point at s[i], advancing i; ill-formed sequences give U+FFFD
// and consume one byte.
char32_t decode(std::string_view s, size_t& i, bool* ok) {
  auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) {
    ++i;
    return b;
  }
  int len = 0;
  char32_t cp = 0;
  // The smallest code point that needs this length. It catches overlong forms: C0 80 decodes to 0,
  // below 0x80, and is refused.
  char32_t min = 0;
  if ((b & 0xE0) == 0xC0) {
    len = 2, cp = b & 0x1F, min = 0x80;
  } else if ((b & 0xF0) == 0xE0) {
    len = 3, cp = b & 0x0F, min = 0x800;
  } else if ((b & 0xF8) == 0xF0) {
    len = 4, cp = b & 0x07, min = 0x10000;
  } else {
    ++i;
    if (ok) *ok = false;
    return kReplacement;
  }
  if (i + len > s.size()) {
    // Only the lead byte is consumed, so a cut-off E2 82 gives two replacements, one for each
    // byte.
    ++i;
    if (ok) *ok = false;
    return kReplacement;
  }
  for (int k = 1; k < len; ++k) {
    auto c = static_cast<unsigned char>(s[i + k]);
    if ((c & 0xC0) != 0x80) {
      ++i;
      if (ok) *ok = false;
      return kReplacement;
    }
    cp = (cp << 6) | (c & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    if (ok) *ok = false;
    return kReplacement;
  }
  i += len;
  return cp;
}

// An unpaired surrogate consumes just itself, and the unit after it is decoded on its own.
char32_t decode16(std::u16string_view s, size_t& i, bool* ok) {
  char16_t c = s[i++];
  if (c < 0xD800 || c > 0xDFFF) return c;
  if (c <= 0xDBFF && i < s.size() && s[i] >= 0xDC00 && s[i] <= 0xDFFF) {
    // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
    char32_t cp = 0x10000 + ((char32_t(c) - 0xD800) << 10) + (char32_t(s[i]) - 0xDC00);
    ++i;
    return cp;
  }
  if (ok) *ok = false;
  return kReplacement;
}

}  // namespace

std::u16string toUtf16(std::string_view utf8) {
  std::u16string out;
  // Enough for any input, since no sequence yields more UTF-16 units than it has bytes.
  out.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size();) {
    char32_t cp = decode(utf8, i, nullptr);
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(char16_t(0xD800 + (cp >> 10)));
      out.push_back(char16_t(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(char16_t(cp));
    }
  }
  return out;
}

std::string toUtf8(std::u16string_view utf16) {
  std::string out;
  out.reserve(utf16.size());
  for (size_t i = 0; i < utf16.size();) {
    char32_t cp = decode16(utf16, i, nullptr);
    if (cp < 0x80) {
      out.push_back(char(cp));
    } else if (cp < 0x800) {
      out.push_back(char(0xC0 | (cp >> 6)));
      out.push_back(char(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      // U+20AC takes this branch and becomes E2 82 AC.
      out.push_back(char(0xE0 | (cp >> 12)));
      out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(char(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(char(0xF0 | (cp >> 18)));
      out.push_back(char(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(char(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

// Validity comes from the flag and not from the decoded value, so a genuine U+FFFD in the text is
// accepted. Stops at the first error; empty text is valid.
bool validUtf8(std::string_view utf8) {
  bool ok = true;
  for (size_t i = 0; i < utf8.size() && ok;) decode(utf8, i, &ok);
  return ok;
}

bool validUtf16(std::u16string_view utf16) {
  bool ok = true;
  for (size_t i = 0; i < utf16.size() && ok;) decode16(utf16, i, &ok);
  return ok;
}

size_t utf16Length(std::string_view utf8) {
  size_t n = 0;
  // Code points from 0x10000 up need a surrogate pair. Replacements count as one unit, matching
  // toUtf16.
  for (size_t i = 0; i < utf8.size();) n += decode(utf8, i, nullptr) >= 0x10000 ? 2 : 1;
  return n;
}

}  // namespace kl::utf
