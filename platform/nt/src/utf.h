// Internal: UTF-8 and UTF-16 conversions of the kernel's strings.
#pragma once

#include <string>
#include <string_view>

namespace kl::nt::detail {

// Unpaired surrogates become U+FFFD.
std::string toUtf8(std::u16string_view s);
// Invalid sequences become U+FFFD.
std::u16string toUtf16(std::string_view s);

}  // namespace kl::nt::detail
