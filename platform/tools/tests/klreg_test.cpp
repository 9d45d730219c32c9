/*
 * Runs the klreg program as a child process and checks its exit code, output and error text, then
 * often opens the same registry in the test process through Key to see what was really stored.
 * Import text goes in on standard input. Each command is a process of its own, so a later step
 * sees an earlier one only through the stored registry, and the steps inside a test must keep
 * their order. One test needs root, because it starts klreg under another user id through runAs
 * and checks who may write which hive.
 */
#include "kl/registry.h"
#include "tool_runner.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include "kl/test_env.h"

using kl::test::runTool;
using namespace kl::reg;

namespace {

// A file that cannot be opened gives an empty string, not an error, so a caller must check for
// that before using the text.
std::string fixture(const std::string& name) {
  std::ifstream f(kl::testing::sourceDir() + "/platform/tools/tests/fixtures/" + name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

const char* kZrpci = "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\ZRPCI";

// Writes each UTF-16 unit low byte first, so U+00E9 becomes E9 00. The count decides whether the
// terminator is included: "ab" with 2 units gives four bytes and no NUL.
std::vector<uint8_t> bytesOf(const char16_t* s, size_t units) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i < units; ++i) {
    out.push_back(uint8_t(s[i] & 0xFF));
    out.push_back(uint8_t(s[i] >> 8));
  }
  return out;
}

}  // namespace

TEST(Klreg, ImportThenExportReproducesEveryValueType) {
  std::string text = fixture("every_type.reg");
  ASSERT_FALSE(text.empty());
  auto imp = runTool("klreg", {"import", "-"}, text);
  ASSERT_EQ(imp.exitCode, 0) << imp.err;
  auto exp = runTool("klreg", {"export", kZrpci});
  ASSERT_EQ(exp.exitCode, 0) << exp.err;
  // This compares byte for byte, so the fixture must keep the exact layout and order that export
  // writes.
  EXPECT_EQ(exp.out, text);

  // The stored bytes are those of each type, strings as UTF-16.
  Key k;
  ASSERT_EQ(Key::openPath(std::string(kZrpci) + "\\zrpci0\\parameters", false, k), Status::Ok);
  // Unit counts include the terminators: "default" is 7 characters and a NUL, so 8; the
  // multi-string is 12 written units plus the literal's own NUL, so 13, which forms the closing
  // double NUL. NoNul must come back without a terminator added.
  struct Case {
    const char* name;
    uint32_t type;
    std::vector<uint8_t> data;
  } cases[] = {
      {"HARDW_PARAMS", kBinary, {0, 1, 2, 3, 4, 5, 0, 0x10, 0, 0, 0x40, 0, 0, 0, 0x30, 0xFF}},
      {"DOWNLOADFILE_PARAMS", kSz, bytesOf(u"C:\\fw\\\"main\".out", 17)},
      {"", kSz, bytesOf(u"default", 8)},
      {"Files", kMultiSz, bytesOf(u"a.out\0b.out\0", 13)},
      {"Nothing", kNone, {}},
      {"Tag", kNone, {1, 2}},
      {"Big", kDwordBigEndian, {0, 0, 1, 0}},
      {"Wide", kQword, {1, 2, 3, 4, 5, 6, 7, 8}},
      {"NoNul", kSz, bytesOf(u"ab", 2)},
      {"Accent", kSz, bytesOf(u"caf\u00E9", 5)},
  };
  for (const Case& c : cases) {
    Value v;
    ASSERT_EQ(k.query(c.name, v), Status::Ok) << c.name;
    EXPECT_EQ(v.type, c.type) << c.name;
    EXPECT_EQ(v.data, c.data) << c.name;
  }
  // Exported text imports back to the same bytes after the keys are gone.
  ASSERT_EQ(runTool("klreg", {"delete", kZrpci}).exitCode, 0);
  // The delete has to come first: over the old keys an import that did nothing would still pass
  // the comparison below.
  ASSERT_EQ(runTool("klreg", {"import", "-"}, exp.out).exitCode, 0);
  auto again = runTool("klreg", {"export", kZrpci});
  EXPECT_EQ(again.out, text);
}

TEST(Klreg, DeletionsInAFile) {
  ASSERT_EQ(runTool("klreg", {"set", "HKLM\\SOFTWARE\\A\\B", "x", "dword", "7"}).exitCode, 0);
  ASSERT_EQ(runTool("klreg", {"set", "HKLM\\SOFTWARE\\A", "keep", "sz", "k"}).exitCode, 0);
  ASSERT_EQ(runTool("klreg", {"set", "HKLM\\SOFTWARE\\A", "drop", "sz", "d"}).exitCode, 0);
  // Two of these deletions name things that do not exist, and the import must still succeed. The
  // delete command differs: it exits with 1 for an absent value.
  std::string file =
      "REGEDIT4\n\n[-HKEY_LOCAL_MACHINE\\SOFTWARE\\A\\B]\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\A]\n\"drop\"=-\n"
      "\"absent\"=-\n\n[-HKEY_LOCAL_MACHINE\\SOFTWARE\\Never]\n";
  auto r = runTool("klreg", {"import", "-"}, file);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  Key k;
  EXPECT_EQ(Key::openPath("HKLM\\SOFTWARE\\A\\B", false, k), Status::NotFound);
  ASSERT_EQ(Key::openPath("HKLM\\SOFTWARE\\A", false, k), Status::Ok);
  Value v;
  EXPECT_EQ(k.query("drop", v), Status::NotFound);
  // Naming a key in brackets without the minus must leave its other values alone.
  EXPECT_EQ(k.query("keep", v), Status::Ok);
}

TEST(Klreg, MalformedFilesChangeNothingAndNameTheLine) {
  struct Case {
    const char* body;
    int line;
  } cases[] = {
      {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\T]\n\"a\"=dword:1\n\"b\"=dword:123456789\n", 4},
      {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\T]\n\"a\"=\"unterminated\n", 3},
      {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\T]\n\"a\"=hex:01,0g\n", 3},
      {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\T]\n\"a\"=hex:01,\\\n  02,zz\n\"b\"=dword:1\n", 3},
      {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\T]\n\"d\"=hex(4):01,02,03\n", 3},
      {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\T]\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\\\Empty]\n", 3},
      {"REGEDIT4\n[HKEY_NOWHERE\\SOFTWARE\\T]\n", 2},
      {"REGEDIT4\n\"a\"=dword:1\n", 2},
      {"[HKEY_LOCAL_MACHINE\\SOFTWARE\\T]\n", 1},
      {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\T]\n\"a\"=\"x\\n\"\n", 3},
      {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\T]\nnot a value\n", 3},
  };
  for (const Case& c : cases) {
    auto r = runTool("klreg", {"import", "-"}, c.body);
    EXPECT_NE(r.exitCode, 0) << c.body;
    // The "-" before the line number is the import argument that stands for standard input.
    EXPECT_NE(r.err.find("-:" + std::to_string(c.line) + ":"), std::string::npos) << c.body << r.err;
    Key k;
    EXPECT_EQ(Key::openPath("HKLM\\SOFTWARE\\T", false, k), Status::NotFound) << c.body;
  }
  // A long value name line is refused too.
  std::string longName = "REGEDIT4\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\T]\n\"" + std::string(16384, 'n') + "\"=dword:1\n";
  auto r = runTool("klreg", {"import", "-"}, longName);
  EXPECT_NE(r.exitCode, 0);
  EXPECT_NE(r.err.find("-:3:"), std::string::npos) << r.err;
}

TEST(Klreg, SetQueryDeleteAndBadInput) {
  ASSERT_EQ(runTool("klreg", {"set", "HKLM\\SOFTWARE\\S", "Count", "dword", "0x10"}).exitCode, 0);
  // The lower-case name must find "Count", and the output must show the spelling and the number as
  // stored, in hex and decimal.
  auto q = runTool("klreg", {"query", "HKLM\\SOFTWARE\\S", "count"});
  ASSERT_EQ(q.exitCode, 0);
  EXPECT_NE(q.out.find("Count    REG_DWORD    0x10 (16)"), std::string::npos) << q.out;
  ASSERT_EQ(runTool("klreg", {"set", "HKLM\\SOFTWARE\\S", "List", "multi_sz", "a", "b"}).exitCode, 0);
  q = runTool("klreg", {"query", "HKLM\\SOFTWARE\\S"});
  // The separator is printed as two visible characters, a backslash and a zero, not as a NUL byte.
  EXPECT_NE(q.out.find("List    REG_MULTI_SZ    a\\0b"), std::string::npos) << q.out;

  // The message is a fragment looked for anywhere in the error output. The first case,
  // 0x100000000, is one more than the largest 32-bit value.
  struct Bad {
    std::vector<std::string> args;
    const char* message;
  } bad[] = {
      {{"set", "HKLM\\SOFTWARE\\S", "Count", "dword", "0x100000000"}, "fits 32 bits"},
      {{"set", "HKLM\\SOFTWARE\\S", "Count", "binary", "0g"}, "hex bytes"},
      {{"set", "HKLM\\SOFTWARE\\S\\\\X", "v", "sz", "x"}, "empty component"},
      {{"set", "HKLM\\SOFTWARE\\S", std::string(16384, 'v'), "sz", "x"}, "too long"},
      {{"set", "HKLM\\SOFTWARE\\S", "v", "float", "1"}, "unknown type"},
      {{"query", "HKLM\\SOFTWARE\\Missing"}, "does not exist"},
      {{"delete", "HKLM\\SOFTWARE\\S", "absent"}, "does not exist"},
  };
  for (const Bad& b : bad) {
    auto r = runTool("klreg", b.args);
    EXPECT_EQ(r.exitCode, 1) << b.args[0];
    EXPECT_NE(r.err.find(b.message), std::string::npos) << r.err;
  }
  // The refused sets of Count above must have left the first value, 16, in place.
  q = runTool("klreg", {"query", "HKLM\\SOFTWARE\\S", "Count"});
  EXPECT_NE(q.out.find("0x10 (16)"), std::string::npos);
  ASSERT_EQ(runTool("klreg", {"delete", "HKLM\\SOFTWARE\\S", "Count"}).exitCode, 0);
  // List is still stored here, so deleting a key has to work while it holds values.
  ASSERT_EQ(runTool("klreg", {"delete", "HKLM\\SOFTWARE\\S"}).exitCode, 0);
  EXPECT_EQ(runTool("klreg", {"query", "HKLM\\SOFTWARE\\S"}).exitCode, 1);
}

namespace {

// Runs klreg as another user and returns its exit code and error output.
kl::test::ToolResult runAs(uid_t uid, const std::vector<std::string>& args) {
  kl::test::ToolResult r;
  int err[2];
  if (pipe(err) != 0) return r;
  std::string path = kl::test::toolPath("klreg");
  // execv takes pointers to writable characters, so this copy owns the strings argv points into.
  // All of it is built before the fork, leaving the child only system calls to make.
  std::vector<std::string> copy = args;
  std::vector<char*> argv{path.data()};
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(err[1], 2);
    int nul = open("/dev/null", O_WRONLY);
    if (nul >= 0) dup2(nul, 1);
    // Groups go first and the user id last, because a process that has given up root may no longer
    // change its groups. Setting the real, effective and saved ids together leaves no way back.
    if (setgroups(0, nullptr) != 0 || setresgid(uid, uid, uid) != 0 || setresuid(uid, uid, uid) != 0) _exit(126);
    execv(path.c_str(), argv.data());
    _exit(127);
  }
  // The parent's copy of the write end must be closed, or the read loop would never see the end of
  // the output.
  close(err[1]);
  char buf[512];
  ssize_t n;
  while ((n = read(err[0], buf, sizeof buf)) > 0) r.err.append(buf, size_t(n));
  close(err[0]);
  int st = 0;
  waitpid(pid, &st, 0);
  r.exitCode = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

}  // namespace

TEST(Klreg, OtherUsersReadTheMachineHiveAndWriteOnlyTheirOwn) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run a program as another user";
  ASSERT_EQ(runTool("klreg", {"set", "HKLM\\SOFTWARE\\Shared", "v", "dword", "5"}).exitCode, 0);
  // Mode 0755 lets the other user enter and read the root directory, but not create entries in it.
  ASSERT_EQ(chmod(std::getenv("KL_ROOT"), 0755), 0);
  const uid_t nobody = 65534;
  EXPECT_EQ(runAs(nobody, {"query", "HKLM\\SOFTWARE\\Shared", "v"}).exitCode, 0);
  auto w = runAs(nobody, {"set", "HKLM\\SOFTWARE\\Shared", "v", "dword", "6"});
  // An exit code of 1 is klreg's own refusal; 126 and 127 would mean that it never started.
  EXPECT_EQ(w.exitCode, 1);
  EXPECT_NE(w.err.find("access is denied"), std::string::npos) << w.err;
  // Another user's hive is made by root, as the system makes a user's
  // profile; the user then writes its own.
  EXPECT_NE(runAs(nobody, {"set", "HKCU\\SOFTWARE\\Mine", "v", "dword", "6"}).exitCode, 0)
      << "no user makes entries in the folder of the hives";
  // The key under HKU is named by the numeric user id, so it is the hive that user 65534 reaches
  // as HKCU.
  ASSERT_EQ(runTool("klreg", {"set", "HKU\\65534\\SOFTWARE\\Mine", "v", "dword", "1"}).exitCode, 0);
  auto own = runAs(nobody, {"set", "HKCU\\SOFTWARE\\Mine", "v", "dword", "6"});
  EXPECT_EQ(own.exitCode, 0) << own.err;
  Key k;
  ASSERT_EQ(Key::openPath("HKLM\\SOFTWARE\\Shared", false, k), Status::Ok);
  Value v;
  ASSERT_EQ(k.query("v", v), Status::Ok);
  // The first byte holds the low part of the number, so 5 shows that the refused write of 6 left
  // no trace.
  EXPECT_EQ(v.data[0], 5);
}
