// The source gates fail when they cannot look: scripts/lint without one of
// its tools, scripts/include-cycles on a planted circle or a missing folder.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "kl/test_env.h"
#include "tool_runner.h"

namespace fs = std::filesystem;

namespace {

// A folder of its own under the test's temporary directory, gone after.
class TempTree {
 public:
  // The process id in the name keeps apart runs that share a temporary directory. Two trees alive
  // at once in one run need different names, as the second would empty the first's folder.
  explicit TempTree(const std::string& name)
      : root_(fs::path(::testing::TempDir()) / ("gates_" + std::to_string(getpid()) + "_" + name)) {
    // Process ids come round again, so a killed run may have left a folder of this name, and its
    // old files would mix with the new ones.
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  ~TempTree() {
    // With an error code given, a failed removal is dropped instead of thrown; an exception
    // leaving a destructor would end the whole test program.
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;

  // The path must be relative: an absolute one would replace the root when joined to it. The
  // stream is a temporary, closed at the end of its statement, so a script run afterwards reads
  // the full text.
  void write(const std::string& relative, const std::string& text) const {
    fs::path file = root_ / relative;
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text;
  }
  const fs::path& root() const { return root_; }

 private:
  fs::path root_;
};

std::string script(const std::string& name) { return kl::testing::sourceDir() + "/scripts/" + name; }

// A PATH of every program of /usr/bin and /bin but `missing`.
std::string pathWithout(const TempTree& tree, const std::string& missing) {
  fs::path bin = tree.root() / "bin";
  fs::create_directories(bin);
  // A program in both folders keeps its /usr/bin link, made first. Where /bin is itself a link to
  // /usr/bin, the second round adds nothing.
  for (const char* dir : {"/usr/bin", "/bin"}) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
      std::string name = entry.path().filename();
      // The whole name must match, so a program whose name only begins with the missing one is
      // still linked. The exists check is needed because create_symlink throws on a taken name.
      if (name == missing || fs::exists(bin / name)) continue;
      fs::create_symlink(entry.path(), bin / name);
    }
  }
  return bin.string();
}

TEST(Lint, FailsNamingTheToolItCannotFind) {
  struct Case {
    std::string missing;
    std::vector<std::string> options;
  };
  const std::vector<Case> cases = {{"clang-format", {}}, {"clang-tidy", {}}, {"clang-format", {"--format-only"}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.missing);
    TempTree tree("lint_" + c.missing);
    // env sets PATH first and then looks for bash in it, so the shell too comes from the linked
    // folder.
    std::vector<std::string> args = {"PATH=" + pathWithout(tree, c.missing), "bash", script("lint")};
    args.insert(args.end(), c.options.begin(), c.options.end());
    kl::test::ToolResult r = kl::test::runTool("/usr/bin/env", args);
    EXPECT_EQ(r.exitCode, 2) << r.out << r.err;
    EXPECT_NE(r.err.find(c.missing + " not found"), std::string::npos) << r.err;
  }
}

// A planted source tree and the answer expected for it: exit code 1 for a circle, 0 for none. The
// paths start with lib/ because that is the folder the script is given.
struct CycleCase {
  // Serves as folder name and as test name, so it must be unique in the list and hold only
  // letters, digits and underscores.
  const char* name;
  std::vector<std::pair<std::string, std::string>> files;
  int exitCode;
  std::vector<std::string> said;  // each in the output
};

// googletest finds this through the argument's namespace, so it must stay beside CycleCase;
// without it a failing case would be shown as raw bytes.
void PrintTo(const CycleCase& c, std::ostream* os) { *os << c.name; }

class IncludeCycles : public ::testing::TestWithParam<CycleCase> {};

TEST_P(IncludeCycles, FindsTheCirclesOfModules) {
  const CycleCase& c = GetParam();
  TempTree tree(c.name);
  for (const auto& [file, text] : c.files) tree.write(file, text);
  kl::test::ToolResult r = kl::test::runTool(script("include-cycles"), {(tree.root() / "lib").string()});
  EXPECT_EQ(r.exitCode, c.exitCode) << r.out << r.err;
  for (const auto& text : c.said) EXPECT_NE(r.out.find(text), std::string::npos) << text << " in:\n" << r.out;
}

INSTANTIATE_TEST_SUITE_P(
    Planted, IncludeCycles,
    ::testing::Values(
        // Headers that include each other with angle brackets.
        CycleCase{
            "angle",
            {{"lib/include/m/a.h", "#include <m/b.h>\n"}, {"lib/include/m/b.h", "#pragma once\n#include <m/a.h>\n"}},
            1,
            {"circle among 2 modules", "a.h:1 includes m/b.h", "b.h:2 includes m/a.h"}},
        // A library's kl_X.h is its src/X.cpp's: one.cpp uses two, two.cpp uses one.
        CycleCase{"prefixed",
                  {{"lib/include/klcore/kl_one.h", "#pragma once\n"},
                   {"lib/include/klcore/kl_two.h", "#pragma once\n"},
                   {"lib/src/one.cpp", "#include \"klcore/kl_one.h\"\n#include \"klcore/kl_two.h\"\n"},
                   {"lib/src/two.cpp", "#include \"klcore/kl_two.h\"\n#include \"klcore/kl_one.h\"\n"}},
                  1,
                  {"lib/src/one, ", "lib/src/two", "one.cpp:2 includes klcore/kl_two.h",
                   "two.cpp:2 includes klcore/kl_one.h"}},
        // Round three modules, each header's source using the next.
        CycleCase{"round",
                  {{"lib/include/klcore/kl_a.h", "#pragma once\n"},
                   {"lib/include/klcore/kl_b.h", "#pragma once\n"},
                   {"lib/include/klcore/kl_c.h", "#pragma once\n#include <klcore/kl_a.h>\n"},
                   {"lib/src/a.cpp", "#include \"klcore/kl_b.h\"\n"},
                   {"lib/src/b.cpp", "#include \"klcore/kl_c.h\"\n"},
                   {"lib/src/c.cpp", "#include \"klcore/kl_c.h\"\n"}},
                  1,
                  {"circle among 3 modules"}},
        // Downward only: two.cpp no longer uses one.
        CycleCase{"downward",
                  {{"lib/include/klcore/kl_one.h", "#pragma once\n"},
                   {"lib/include/klcore/kl_two.h", "#pragma once\n"},
                   {"lib/src/one.cpp", "#include \"klcore/kl_one.h\"\n#include \"klcore/kl_two.h\"\n"},
                   {"lib/src/two.cpp", "#include \"klcore/kl_two.h\"\n"}},
                  0,
                  {"no include circle"}},
        // The prefixed header is the source's, not a plain one of the same
        // name: the interface header kldsp/kldsp.h belongs to no source.
        CycleCase{"interface",
                  {{"lib/include/kldsp/kldsp.h", "#pragma once\n"},
                   {"lib/include/klcore/kl_kldsp.h", "#pragma once\n"},
                   {"lib/include/klcore/kl_records.h", "#pragma once\n#include \"kldsp/kldsp.h\"\n"},
                   {"lib/src/kldsp.cpp", "#include \"klcore/kl_kldsp.h\"\n#include \"klcore/kl_records.h\"\n"}},
                  0,
                  {"no include circle"}},
        // A class's records in foo_parts.h are foo.cpp's; another header of
        // the folder that includes the class and is included back is not.
        CycleCase{"parts",
                  {{"lib/include/sim/exchange.h", "#pragma once\n"},
                   {"lib/src/exchange_parts.h", "#pragma once\n#include \"sim/exchange.h\"\n"},
                   {"lib/src/exchange.cpp", "#include \"sim/exchange.h\"\n#include \"exchange_parts.h\"\n"},
                   {"lib/src/exchange_calls.cpp", "#include \"exchange_parts.h\"\n"},
                   {"lib/src/exchange_rules.h", "#pragma once\n#include \"sim/exchange.h\"\n"},
                   {"lib/src/lines.cpp", "#include \"exchange_rules.h\"\n"}},
                  0,
                  {"no include circle"}},
        CycleCase{"notparts",
                  {{"lib/include/sim/exchange.h", "#pragma once\n"},
                   {"lib/src/exchange_rules.h", "#pragma once\n#include \"sim/exchange.h\"\n"},
                   {"lib/src/exchange.cpp", "#include \"sim/exchange.h\"\n#include \"exchange_rules.h\"\n"}},
                  1,
                  {"exchange.cpp:2 includes exchange_rules.h", "exchange_rules.h:2 includes sim/exchange.h"}}),
    [](const ::testing::TestParamInfo<CycleCase>& planted) { return std::string(planted.param.name); });

// Without an argument the script chooses its folders itself. This test fails when a change to the
// sources closes a circle, even with the script untouched.
TEST(IncludeCyclesFolders, FindsNoCircleInTheSourceTree) {
  kl::test::ToolResult r = kl::test::runTool(script("include-cycles"), {});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
}

TEST(IncludeCyclesFolders, RefusesAFolderThatIsNotThere) {
  TempTree tree("missing");
  kl::test::ToolResult r = kl::test::runTool(script("include-cycles"), {(tree.root() / "nosuchdir").string()});
  // 2 is neither the 0 of no circle nor the 1 of one found, so a mistyped folder cannot pass for a
  // tree that was searched.
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_NE(r.err.find("no folder"), std::string::npos) << r.err;
}

}  // namespace
