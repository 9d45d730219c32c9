// Runs a program of the build (found in $KL_BIN_DIR) and collects its output.
#pragma once

#include <string>
#include <vector>

namespace kl::test {

struct ToolResult {
  int exitCode = -1;  // -1 when it did not exit normally
  std::string out;
  std::string err;
};

// Runs $KL_BIN_DIR/<program> with the arguments, feeding `input` on stdin.
ToolResult runTool(const std::string& program, const std::vector<std::string>& args, const std::string& input = "");

// $KL_BIN_DIR/<program>.
std::string toolPath(const std::string& program);

}  // namespace kl::test
