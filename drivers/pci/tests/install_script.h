// Runs scripts/install and klreg of the build on the test's root.
#pragma once

#include <cstdlib>
#include <string>

namespace zrpci_testing {

inline int RunInstall(const std::string& options = "") {
  const char* source = std::getenv("KL_SOURCE_DIR");
  const char* bin = std::getenv("KL_BIN_DIR");
  if (!source || !bin) return -1;
  const std::string command =
      std::string(source) + "/scripts/install --build-dir " + bin + "/.. " + options + " >/dev/null";
  return std::system(command.c_str());
}

inline int RunKlreg(const std::string& args) {
  const std::string command = std::string(std::getenv("KL_BIN_DIR")) + "/klreg " + args + " >/dev/null 2>&1";
  return std::system(command.c_str());
}

}  // namespace zrpci_testing
