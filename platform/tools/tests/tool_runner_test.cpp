// The runner of the build's programs outside ctest: without the directories
// ctest sets, a test fails saying which variable is missing.
#include "tool_runner.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <string>

namespace {

TEST(ToolRunner, AMissingDirectoryVariableIsNamedInTheFailure) {
  struct Case {
    const char* variable;
    std::function<void()> run;
  };
  const Case cases[] = {
      {"KL_BIN_DIR",
       [] {
         kl::test::runTool("klreg", {"query", "HKLM\\SYSTEM"});
       }},
      {"KL_BIN_DIR", [] { kl::test::runInstall(); }},
      {"KL_SOURCE_DIR", [] { kl::test::runInstall(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.variable);
    const char* value = std::getenv(c.variable);
    ASSERT_NE(value, nullptr) << "ctest sets it";
    const std::string kept = value;
    unsetenv(c.variable);
    std::string failure;
    try {
      c.run();
    } catch (const std::runtime_error& e) {
      failure = e.what();
    }
    setenv(c.variable, kept.c_str(), 1);
    EXPECT_NE(failure.find(std::string(c.variable) + " is not set"), std::string::npos) << failure;
  }
}

}  // namespace
