// Runs scripts/install and klreg of the build on the test's root.
#pragma once

#include <cstdlib>
#include <string>
#include "kl/test_env.h"

namespace zrpci_testing {

inline int RunInstall(const std::string& options = "") {
  const std::string command = kl::testing::sourceDir() + "/scripts/install --build-dir " + kl::testing::binDir() +
                              "/.. " + options + " >/dev/null";
  return std::system(command.c_str());
}

inline int RunKlreg(const std::string& args) {
  const std::string command = kl::testing::binDir() + "/klreg " + args + " >/dev/null 2>&1";
  return std::system(command.c_str());
}

}  // namespace zrpci_testing
