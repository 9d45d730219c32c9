// Name and data rules of the registry store.
#pragma once

#include "kl/registry.h"

#include <string_view>
#include <vector>

namespace kl::reg {

// One key name: not empty, at most 255 characters, valid text.
Status checkKeyName(std::string_view name);
// A value name: at most 16383 characters, valid text ("" is the default value).
Status checkValueName(std::string_view name);
// Splits a key path at '\'; an empty component (leading, trailing or doubled
// '\') is BadPath. An empty path has no components.
Status splitKeyPath(std::string_view path, std::vector<std::string_view>& parts);
// Sizes the fixed-size types require.
Status checkData(uint32_t type, size_t size);

}  // namespace kl::reg
