// A test program run by hand without KL_ROOT, by a user whose default root
// holds a world file and a running ZRPCI driver: the program makes a root
// of its own, and the user's world file and driver are as they were. The
// "user" is a temporary home and data directory under this test's root, so
// the test never comes near the real user's root.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "kl/root.h"
#include "kl/test_env.h"
#include "sim/world/world_file.h"
#include "tool_runner.h"

namespace {

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The pid of the driver host that holds a service's liveness lock in a
// root's run directory; 0 when none does.
int LiveHost(const std::string& root, const std::string& service) {
  const int fd = open((root + "/run/svc-" + service + ".lock").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  const int pid = fcntl(fd, F_GETLK, &lock) == 0 && lock.l_type != F_UNLCK ? lock.l_pid : 0;
  close(fd);
  return pid;
}

// A program of the build run as the user, with KL_ROOT set (to `root`) or
// unset (empty `root`).
kl::test::ToolResult AsUser(const std::string& home, const std::string& root, const std::string& program,
                            std::vector<std::string> args) {
  std::vector<std::string> env = {"-u", "KL_ROOT", "HOME=" + home, "XDG_DATA_HOME=" + home + "/.local/share"};
  if (!root.empty()) env.push_back("KL_ROOT=" + root);
  env.push_back(program);
  env.insert(env.end(), args.begin(), args.end());
  return kl::test::runTool("/usr/bin/env", env);
}

class UsersRoot : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = kl::root::dir() + "/user";
    root_ = home_ + "/.local/share/klvoice";
    std::filesystem::create_directories(root_);
    world_ = std::string(kl::sim::world::defaultWorldText()) + "\n# the user's own world\n";
    std::ofstream(root_ + "/world.conf") << world_;
    const auto install =
        AsUser(home_, root_, "/bin/bash",
               {kl::testing::sourceDir() + "/scripts/install", "--build-dir", kl::testing::binDir() + "/.."});
    ASSERT_EQ(install.exitCode, 0) << install.err;
    const auto started = AsUser(home_, root_, kl::test::toolPath("klsc"), {"start", "ZRPCI"});
    ASSERT_EQ(started.exitCode, 0) << started.out << started.err;
    host_ = LiveHost(root_, "ZRPCI");
    ASSERT_GT(host_, 0);
  }
  void TearDown() override { AsUser(home_, root_, kl::test::toolPath("klsc"), {"stop", "ZRPCI"}); }

  std::string home_, root_, world_;
  int host_ = 0;
};

TEST_F(UsersRoot, ATestProgramRunByHandLeavesItAsItWas) {
  // One test of a program that writes its world file, installs, and starts
  // and stops ZRPCI in its root.
  const std::string program = kl::test::toolPath("kldspdll_media_world_tests");
  const auto listed = AsUser(home_, "", program, {"--gtest_list_tests"});
  ASSERT_EQ(listed.exitCode, 0) << listed.err;
  // The listing: a suite's line ("Suite."), then its tests' indented lines.
  std::istringstream lines(listed.out);
  std::string line, suite, name;
  while (name.empty() && std::getline(lines, line)) {
    if (!line.empty() && line[0] != ' ' && line.back() == '.') {
      suite = line;
    } else if (!suite.empty() && line.rfind("  ", 0) == 0) {
      std::istringstream words(line);
      words >> name;
      name = suite + name;
    }
  }
  ASSERT_FALSE(name.empty()) << listed.out;

  const auto run = AsUser(home_, "", program, {"--gtest_filter=" + name});
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("[  PASSED  ] 1 test."), std::string::npos) << run.out;
  EXPECT_NE(run.err.find("KL_ROOT is not set: this run uses a root of its own"), std::string::npos) << run.err;
  EXPECT_EQ(ReadAll(root_ + "/world.conf"), world_) << "the user's world file is untouched";
  EXPECT_EQ(LiveHost(root_, "ZRPCI"), host_) << "the user's driver still runs";
  // The program's own root went when it ended.
  const size_t at = run.err.find("/klroot.");
  ASSERT_NE(at, std::string::npos) << run.err;
  const size_t from = run.err.rfind(' ', at) + 1;
  const std::string own = run.err.substr(from, run.err.find(',', at) - from);
  EXPECT_FALSE(std::filesystem::exists(own)) << own;
}

}  // namespace
