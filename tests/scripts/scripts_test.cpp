// The scripts as a newcomer runs them, each on a copy of scripts/ in a tree
// of its own: every script answers --help with its usage and refuses an
// unknown option before it does any work; scripts/run and scripts/test
// configure the one build with the same flags, and scripts/run --world
// installs once. And the demo on this build says only what is true.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <kl/root.h>
#include <tool_runner.h>
#include "kl/test_env.h"

namespace {

namespace fs = std::filesystem;
using kl::test::runTool;

const char* const kScripts[] = {"run",     "test", "lint", "include-cycles", "with-root", "setup",
                                "install", "demo", "fuzz"};

class Scripts : public ::testing::Test {
 protected:
  void SetUp() override {
    tree_ = fs::path(kl::root::dir()) / ("tree-" + std::to_string(++trees_));
    fs::create_directories(tree_);
    fs::copy(fs::path(kl::testing::sourceDir()) / "scripts", tree_ / "scripts", fs::copy_options::recursive);
  }
  kl::test::ToolResult Run(const char* script, const std::vector<std::string>& args) {
    std::vector<std::string> all = {(tree_ / "scripts" / script).string()};
    all.insert(all.end(), args.begin(), args.end());
    return runTool("/bin/bash", all);
  }
  // What the tree holds besides scripts/.
  std::vector<std::string> Made() const {
    std::vector<std::string> made;
    for (const auto& e : fs::directory_iterator(tree_))
      if (e.path().filename() != "scripts") made.push_back(e.path().filename().string());
    return made;
  }
  // Replaces a program by one that appends its name and arguments to calls.log.
  void Record(const fs::path& program) {
    fs::create_directories(program.parent_path());
    std::ofstream(program) << "#!/bin/bash\necho \"$(basename \"$0\") $*\" >> '" << (tree_ / "calls.log").string()
                           << "'\n";
    fs::permissions(program, fs::perms::owner_all);
  }
  std::vector<std::string> Calls() const {
    std::ifstream in(tree_ / "calls.log");
    std::vector<std::string> calls;
    for (std::string line; std::getline(in, line);) calls.push_back(line);
    return calls;
  }
  fs::path tree_;
  static inline int trees_ = 0;
};

TEST_F(Scripts, EachAnswersHelpAndRefusesAnUnknownOptionBeforeAnyWork) {
  for (const char* script : kScripts) {
    SCOPED_TRACE(script);
    auto help = Run(script, {"--help"});
    EXPECT_EQ(help.exitCode, 0) << help.err;
    EXPECT_NE(help.out.find(std::string("scripts/") + script), std::string::npos) << "its usage line\n" << help.out;
    auto refused = Run(script, {"--no-such-option"});
    EXPECT_EQ(refused.exitCode, 2) << refused.out << refused.err;
    EXPECT_NE(refused.err.find("--no-such-option"), std::string::npos) << refused.err;
    EXPECT_NE(refused.err.find(std::string("scripts/") + script), std::string::npos) << "and its usage";
    EXPECT_EQ(Made(), std::vector<std::string>{}) << "nothing was built or installed";
  }
}

// The main job and the test suite share build/: scripts/run configures it
// with the flags scripts/test does (the installation is no build flag), so
// neither rebuilds what the other built; a world given is installed once.
TEST_F(Scripts, RunAndTestConfigureTheOneBuildAlikeAndRunInstallsAWorldOnce) {
  for (const char* stage : {"setup", "install", "demo"}) Record(tree_ / "scripts" / stage);
  Record(tree_ / "stubs" / "ctest");
  Record(tree_ / "build" / "bin" / "klsc");
  std::ofstream(tree_ / "isa.conf") << "[isa-board a]\n";
  const std::string path = std::getenv("PATH");
  setenv("PATH", ((tree_ / "stubs").string() + ":" + path).c_str(), 1);
  const std::string& root = kl::root::dir();
  setenv("KL_ROOT", (tree_ / "root").c_str(), 1);
  setenv("KL_TEST_JOBS", "4", 1);
  auto run = Run("run", {"--world", (tree_ / "isa.conf").string(), "--stop"});
  auto test = Run("test", {"--quick"});
  setenv("PATH", path.c_str(), 1);
  setenv("KL_ROOT", root.c_str(), 1);
  unsetenv("KL_TEST_JOBS");
  ASSERT_EQ(run.exitCode, 0) << run.err;
  ASSERT_EQ(test.exitCode, 0) << test.err;
  const std::string build = "--build-dir " + (tree_ / "build").string();
  EXPECT_EQ(Calls(),
            (std::vector<std::string>{"setup --werror --no-install", "klsc query ZRPCI", "klsc query KLDSP",
                                      "install " + build, "demo --stop", "setup --werror",
                                      "ctest --test-dir " + (tree_ / "build").string() + " --output-on-failure -j4"}))
      << "one install, after the world is in place";
  EXPECT_TRUE(fs::exists(tree_ / "root" / "world.conf"));
}

// The demo says only what is true: a driver that failed to start is not
// said to keep running.
TEST(Demo, ADriverThatFailedToStartIsNotSaidToKeepRunning) {
  std::ofstream(kl::root::worldFile()) << "[pci-board a]\nslot = 99\n";  // no host can set it up
  ASSERT_EQ(kl::test::runInstall(), 0);
  auto demo = runTool("/bin/bash", {kl::testing::sourceDir() + "/scripts/demo"});
  EXPECT_EQ(demo.exitCode, 1);
  EXPECT_NE(demo.out.find("No driver runs: the start failed"), std::string::npos) << demo.out;
  EXPECT_EQ(demo.out.find("keeps running"), std::string::npos) << demo.out;
}

}  // namespace
