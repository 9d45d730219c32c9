/*
 * Drives the registry store through Key handles and checks what comes back: spelling of names,
 * bytes of each type, refused input, deletion, access rights, the user hive and use after fork.
 * Tests write through one handle and often read through another opened by a different path, so
 * that the stored state is tested and not just the handle. Each test works on keys of its own,
 * because several of them compare complete listings.
 */
#include "kl/registry.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <cstring>
#include <string>

using namespace kl::reg;

namespace {

Key machineKey(const char* path) {
  Key root, k;
  // EXPECT and not ASSERT, because a fatal assertion returns without a value and this function
  // returns a Key.
  EXPECT_EQ(Key::root(Hive::LocalMachine, true, root), Status::Ok);
  EXPECT_EQ(root.create(path, k), Status::Ok);
  return k;
}

}  // namespace

TEST(RegistryStore, NamesMatchWithoutRegardToCaseAndKeepTheirCase) {
  Key made = machineKey("SYSTEM\\CurrentControlSet\\Services\\ZRPCI\\Zrpci0");
  uint32_t one = 1;
  ASSERT_EQ(made.set("LogLevel", kDword, &one, 4), Status::Ok);
  for (const char* spelling :
       {"system\\currentcontrolset\\services\\zrpci\\ZRPCI0", "SYSTEM\\CURRENTCONTROLSET\\SERVICES\\ZrPcI\\zRpCi0"}) {
    Key k;
    ASSERT_EQ(Key::openPath(std::string("HKLM\\") + spelling, false, k), Status::Ok) << spelling;
    Value v;
    ASSERT_EQ(k.query("LOGLEVEL", v), Status::Ok);
    EXPECT_EQ(v.name, "LogLevel");
  }
  Key services;
  ASSERT_EQ(Key::openPath("HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services", false, services), Status::Ok);
  std::vector<std::string> names;
  ASSERT_EQ(services.subKeyNames(names), Status::Ok);
  // The opens above used other spellings; the listing still shows the one given to create.
  EXPECT_EQ(names, std::vector<std::string>{"ZRPCI"});
  Key zrpci;
  ASSERT_EQ(services.open("zrpci", false, zrpci), Status::Ok);
  ASSERT_EQ(zrpci.subKeyNames(names), Status::Ok);
  EXPECT_EQ(names, std::vector<std::string>{"Zrpci0"});
  // Letters beyond ASCII fold too.
  Key a, b;
  // Takes in three ranges of the fold: 0xE4 meets 0xC4, 0x3C3 meets 0x3A3 and 0x436 meets 0x416.
  ASSERT_EQ(machineKey("SOFTWARE").create("Ärger Σ Ж", a), Status::Ok);
  EXPECT_EQ(Key::openPath("HKLM\\software\\ärger σ ж", false, b), Status::Ok);
}

TEST(RegistryStore, EveryTypeKeepsItsBytes) {
  Key k = machineKey("SOFTWARE\\Types");
  // The zero inside and the 0xFF at the end show that binary data is neither cut short nor
  // converted as text.
  const uint8_t odd[] = {1, 2, 3, 0, 0xFF};
  // The store must not tidy the data: the kExpandSz case is a '%' with no terminator and has to
  // come back without one.
  struct Case {
    uint32_t type;
    std::vector<uint8_t> data;
  } cases[] = {{kNone, {}},
               {kNone, {9, 8}},
               {kSz, {'a', 0, 0, 0}},
               {kExpandSz, {'%', 0}},
               {kBinary, {odd, odd + 5}},
               {kDword, {1, 2, 3, 4}},
               {kDwordBigEndian, {0, 0, 0, 7}},
               {kMultiSz, {'a', 0, 0, 0, 0, 0}},
               {kQword, {1, 2, 3, 4, 5, 6, 7, 8}}};
  int i = 0;
  for (const Case& c : cases) {
    std::string name = "v" + std::to_string(i++);
    // The first case has no bytes, and data() of an empty vector may be null, so this also covers
    // a set of size 0.
    ASSERT_EQ(k.set(name, c.type, c.data.data(), c.data.size()), Status::Ok) << name;
    Value v;
    ASSERT_EQ(k.query(name, v), Status::Ok);
    EXPECT_EQ(v.type, c.type);
    EXPECT_EQ(v.data, c.data) << name;
  }
  std::vector<Value> all;
  ASSERT_EQ(k.values(all), Status::Ok);
  // The names v0 to v8 sort in the order they were stored, so the checks on first and last hold
  // for either order.
  ASSERT_EQ(all.size(), std::size(cases));
  EXPECT_EQ(all.front().name, "v0");
  EXPECT_EQ(all.back().name, "v8");
}

TEST(RegistryStore, BadInputIsRefusedAndChangesNothing) {
  Key k = machineKey("SOFTWARE\\Bad");
  uint32_t good = 5;
  ASSERT_EQ(k.set("Count", kDword, &good, 4), Status::Ok);
  // Both refused calls aim at a name that already holds a value, so the query below can show that
  // neither type nor bytes changed.
  EXPECT_EQ(k.set("Count", kDword, "abc", 3), Status::BadData);
  EXPECT_EQ(k.set("Count", kQword, &good, 4), Status::BadData);
  Value v;
  ASSERT_EQ(k.query("Count", v), Status::Ok);
  EXPECT_EQ(v.type, kDword);
  EXPECT_EQ(v.data, (std::vector<uint8_t>{5, 0, 0, 0}));

  std::string longName(kMaxValueNameLength + 1, 'n');
  EXPECT_EQ(k.set(longName, kDword, &good, 4), Status::BadName);
  EXPECT_EQ(k.query(longName, v), Status::BadName);
  std::string maxName(kMaxValueNameLength, 'n');
  EXPECT_EQ(k.set(maxName, kDword, &good, 4), Status::Ok);

  Key sub;
  // An empty component in the middle, in front, at the end, and on both sides of a lone '\'.
  for (const char* path : {"a\\\\b", "\\a", "a\\", "\\"}) {
    EXPECT_EQ(k.create(path, sub), Status::BadPath) << path;
    EXPECT_EQ(k.open(path, false, sub), Status::BadPath) << path;
  }
  EXPECT_EQ(k.create(std::string(256, 'k'), sub), Status::BadName);
  // The first component is fine and the second is one character too long, so the whole path has to
  // be checked before a key is made.
  EXPECT_EQ(k.create("x\\" + std::string(256, 'k'), sub), Status::BadName);
  // Neither the refused key nor any key before it on the path was made.
  EXPECT_EQ(k.open("x", false, sub), Status::NotFound);
  EXPECT_EQ(k.create(std::string(255, 'k'), sub), Status::Ok);
  std::vector<std::string> names;
  ASSERT_EQ(k.subKeyNames(names), Status::Ok);
  EXPECT_EQ(names.size(), 1u);
}

TEST(RegistryStore, OnlyCreateMakesKeysAndDeletionRules) {
  Key root;
  ASSERT_EQ(Key::root(Hive::LocalMachine, true, root), Status::Ok);
  Key k;
  EXPECT_EQ(root.open("SOFTWARE\\Missing", false, k), Status::NotFound);
  bool created = false;
  ASSERT_EQ(root.create("SOFTWARE\\Tree\\Leaf", k, &created), Status::Ok);
  EXPECT_TRUE(created);
  ASSERT_EQ(root.create("software\\tree\\leaf", k, &created), Status::Ok);
  EXPECT_FALSE(created);
  EXPECT_EQ(root.removeKey("SOFTWARE\\Tree"), Status::HasSubkeys);
  Key tree;
  // tree and k are both open while the tree is removed, k on the leaf below.
  ASSERT_EQ(root.open("SOFTWARE\\Tree", true, tree), Status::Ok);
  ASSERT_EQ(root.removeTree("SOFTWARE\\Tree"), Status::Ok);
  Value v;
  // A handle to a removed key answers KeyDeleted, while a fresh open of the path answers NotFound.
  EXPECT_EQ(k.query("x", v), Status::KeyDeleted);
  EXPECT_EQ(k.set("x", kSz, "", 0), Status::KeyDeleted);
  EXPECT_EQ(root.open("SOFTWARE\\Tree", false, k), Status::NotFound);
  // A key opened for reading refuses writes.
  Key ro;
  ASSERT_EQ(root.open("SOFTWARE", false, ro), Status::Ok);
  EXPECT_EQ(ro.set("x", kSz, "", 0), Status::AccessDenied);
  // This test stores no x, yet the answer is AccessDenied and not NotFound: the missing write
  // access decides first.
  EXPECT_EQ(ro.removeValue("x"), Status::AccessDenied);
  Key rw;
  ASSERT_EQ(root.open("SOFTWARE", true, rw), Status::Ok);
  EXPECT_EQ(rw.removeValue("absent"), Status::NotFound);
}

TEST(RegistryStore, UserHiveIsPrivateAndListedUnderUsers) {
  Key cu, k;
  ASSERT_EQ(Key::root(Hive::CurrentUser, true, cu), Status::Ok);
  ASSERT_EQ(cu.create("Software\\Prefs", k), Status::Ok);
  // The literal's own closing zero is the fourth byte, which makes 'x' and a terminator in UTF-16.
  ASSERT_EQ(k.set("Mode", kSz, "x\0\0", 4), Status::Ok);
  Key users;
  ASSERT_EQ(Key::root(Hive::Users, false, users), Status::Ok);
  std::vector<std::string> names;
  ASSERT_EQ(users.subKeyNames(names), Status::Ok);
  std::string me = std::to_string(geteuid());
  // Other users may be listed too, so the test looks only for its own id.
  EXPECT_NE(std::find(names.begin(), names.end(), me), names.end());
  Key same;
  ASSERT_EQ(users.open(me + "\\software\\prefs", false, same), Status::Ok);
  Value v;
  EXPECT_EQ(same.query("mode", v), Status::Ok);
  // The machine hive does not see it.
  EXPECT_EQ(Key::openPath("HKLM\\Software\\Prefs", false, same), Status::NotFound);
}

TEST(RegistryStore, AForkedChildUsesItsOwnConnection) {
  Key k = machineKey("SOFTWARE\\Fork");
  uint32_t one = 1;
  ASSERT_EQ(k.set("Parent", kDword, &one, 4), Status::Ok);
  pid_t pid = fork();
  if (pid == 0) {
    uint32_t two = 2;
    Value v;
    bool ok = k.set("Child", kDword, &two, 4) == Status::Ok && k.query("Parent", v) == Status::Ok;
    // The child reports through its exit code, and _exit keeps it from going on with the remaining
    // tests or running the exit handlers it inherited.
    _exit(ok ? 0 : 1);
  }
  int st = 0;
  ASSERT_EQ(waitpid(pid, &st, 0), pid);
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
  Value v;
  ASSERT_EQ(k.query("Child", v), Status::Ok);
  EXPECT_EQ(v.data[0], 2);
  // The parent's handle must still take writes after the child has used its copy.
  ASSERT_EQ(k.set("Parent", kDword, &one, 4), Status::Ok);
}
