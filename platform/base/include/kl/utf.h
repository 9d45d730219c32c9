// UTF-8 <-> UTF-16 conversion, shared by the registry, the event log and the
// code-page calls (the active code page is UTF-8). Ill-formed input becomes
// U+FFFD, so a conversion never fails.
#pragma once

#include <string>
#include <string_view>

namespace kl::utf {

std::u16string toUtf16(std::string_view utf8);
std::string toUtf8(std::u16string_view utf16);

// True when the text is well-formed (converting it loses nothing).
bool validUtf8(std::string_view utf8);
bool validUtf16(std::u16string_view utf16);

// Number of UTF-16 code units the UTF-8 text converts to.
size_t utf16Length(std::string_view utf8);

}  // namespace kl::utf
