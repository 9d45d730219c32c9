// The analysis library bound at load time: it starts before the program's
// main, and a start-up that cannot make its log ends the program.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

// Runs a separate probe program in a fresh temporary directory and judges the library's start-up
// from outside, by exit code, captured output and the log file left behind. The fixture makes the
// directory, runProbeIn starts the probe there, and the tests check the ProbeRun it returns. One
// test first puts a directory where the log belongs, so the log cannot be created.
struct ProbeRun {
  int exitCode = -1;
  std::string output;
};

ProbeRun runProbeIn(const std::filesystem::path& dir) {
  // popen's pipe carries only stdout, so stderr is folded in for the message checks.
  const std::string command = "cd '" + dir.string() + "' && '" + KL_BOUND_PROBE_PATH + "' 2>&1";
  ProbeRun run;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return run;
  char chunk[256];
  while (size_t n = fread(chunk, 1, sizeof chunk, pipe)) run.output.append(chunk, n);
  const int status = pclose(pipe);
  // A probe killed by a signal has no exit status; exitCode then stays -1.
  if (WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
  return run;
}

class BoundProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the real name over the X's, so the pattern must be a writable string.
    std::string pattern = (std::filesystem::temp_directory_path() / "zranalyzer-bound-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path dir_;
};

TEST_F(BoundProgram, LibraryStartsBeforeMainAndLogsInTheCurrentDirectory) {
  const ProbeRun run = runProbeIn(dir_);
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_NE(run.output.find("main ran"), std::string::npos) << run.output;
  std::ifstream log(dir_ / "ZRAnalyzerlog.txt", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(log), std::istreambuf_iterator<char>()),
            "\nProfile   File does not exist");
}

TEST_F(BoundProgram, StartUpWithoutItsLogEndsTheProgram) {
  std::filesystem::create_directory(dir_ / "ZRAnalyzerlog.txt");
  const ProbeRun run = runProbeIn(dir_);
  EXPECT_NE(run.exitCode, 0);
  EXPECT_EQ(run.output.find("main ran"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("Create Log File Failed.."), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("ZRAnalyzer"), std::string::npos) << run.output;
}

}  // namespace
