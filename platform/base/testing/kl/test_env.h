// The directories ctest hands a test program through its environment: the
// build's programs (KL_BIN_DIR) and the source tree (KL_SOURCE_DIR). A
// program run without them fails saying which one is missing.
#pragma once

#include <cstdlib>
#include <stdexcept>
#include <string>

namespace kl::testing {

inline std::string requiredDir(const char* name, const char* what) {
  const char* value = std::getenv(name);
  if (!value || !*value) {
    throw std::runtime_error(std::string(name) + " is not set: run the test through ctest, or set " + name + " to " +
                             what);
  }
  return value;
}

// The build's bin directory.
inline std::string binDir() { return requiredDir("KL_BIN_DIR", "the build's bin directory"); }
// The root of the source tree.
inline std::string sourceDir() { return requiredDir("KL_SOURCE_DIR", "the source tree"); }

}  // namespace kl::testing
