// Runs a program of the build (found in $KL_BIN_DIR) and collects its output.
#pragma once

#include <chrono>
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

// $KL_BIN_DIR/<program>; an absolute path stays as it is.
std::string toolPath(const std::string& program);

// Runs scripts/install of the source tree ($KL_SOURCE_DIR) for the build
// around $KL_BIN_DIR on the test's root; returns its exit code.
int runInstall(const std::vector<std::string>& options = {});

// The state the running simulated world gives a line, phone or party
// (klsim state: "idle", "ringing", "answered", "connected", ...); empty
// when it cannot tell.
std::string worldState(const std::string& name);
// Until worldState(name) is `state`, for at most `deadline`.
bool waitForWorldState(const std::string& name, const std::string& state,
                       std::chrono::milliseconds deadline = std::chrono::seconds(20));

}  // namespace kl::test
