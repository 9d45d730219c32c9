/*
 * Checks the world-file layer from text to typed values: parse builds a Document of sections and
 * entries with their line numbers, SectionReader converts the entries, and requireKnownTypes vets
 * the section types. Errors are WorldError carrying file and line, which the tests compare
 * exactly. The last test writes and removes the world file under the kl root, so it must not run
 * beside anything else using that root.
 */
#include "sim/world/world_file.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "kl/root.h"
#include "kl/test_env.h"

namespace kl::sim::world {
namespace {

TEST(WorldFile, ParsesSectionsKeysQuotesAndComments) {
  Document d = parse(
      "# world\n"
      "\n"
      "[pci-board b0]   # first\n"
      "slot = 5\n"
      "oem-text = \"a # not a comment \\\"q\\\" \\\\\"  # comment\n"
      "[line t1]\n"
      "  number=  0x20  \r\n",
      "w.conf");
  ASSERT_EQ(d.sections.size(), 2u);
  EXPECT_EQ(d.sections[0].type, "pci-board");
  EXPECT_EQ(d.sections[0].name, "b0");
  EXPECT_EQ(d.sections[0].line, 3u);
  ASSERT_EQ(d.sections[0].entries.size(), 2u);
  EXPECT_EQ(d.sections[0].find("slot")->value, "5");
  // Inside quotes # is plain text and a backslash escapes a quote or another backslash; the
  // comment after the closing quote is dropped.
  EXPECT_EQ(d.sections[0].find("oem-text")->value, "a # not a comment \"q\" \\");
  EXPECT_EQ(d.sections[1].find("number")->value, "0x20");
  EXPECT_EQ(d.sections[1].find("number")->line, 7u);
  EXPECT_EQ(d.ofType("line").size(), 1u);
}

TEST(WorldFile, SyntaxErrorsNameFileAndLine) {
  struct Case {
    const char* text;
    unsigned line;
    const char* fragment;
  } cases[] = {
      {"[pci-board b0\n", 1, "without ']'"},  {"[pci-board]\n", 1, "[type name]"},
      {"[pci board b0]\n", 1, "[type name]"}, {"slot = 1\n", 1, "outside a section"},
      {"[a b]\nslot\n", 2, "key = value"},    {"[a b]\nslot = 1\nslot = 2\n", 3, "given twice"},
      {"[a b]\n[a b]\n", 2, "defined twice"}, {"[a b]\nx = \"open\n", 2, "quoted"},
      {"[a b]\nx = \"a\" b\n", 2, "quoted"},  {"[a b]\nba$d = 1\n", 2, "bad key"},
  };
  for (const Case& c : cases) {
    try {
      parse(c.text, "t.conf");
      // Without this, a text that parse accepts would pass unnoticed.
      ADD_FAILURE() << "accepted: " << c.text;
    } catch (const WorldError& e) {
      EXPECT_EQ(e.file(), "t.conf") << c.text;
      EXPECT_EQ(e.line(), c.line) << c.text;
      EXPECT_NE(std::string(e.what()).find(c.fragment), std::string::npos) << e.what();
      // rfind from position 0 matches only at the start, so the message must begin with a prefix
      // such as "t.conf:3: ".
      EXPECT_EQ(std::string(e.what()).rfind("t.conf:" + std::to_string(c.line) + ": ", 0), 0u) << e.what();
    }
  }
}

TEST(WorldFile, ReaderConvertsAndRejectsUnknownKeys) {
  Document d =
      parse("[s x]\nn = 0x1F\nl = 1, 2 ,3\nf = yes\nc = A\nc2 = 0x40\nw = a, b\nbad = 99\nextra = 1\n", "r.conf");
  SectionReader r(d, d.sections[0]);
  EXPECT_EQ(r.number("n", 0, 0, 100), 31u);
  EXPECT_EQ(r.numbers("l", 3, 0, 9), (std::vector<uint64_t>{1, 2, 3}));
  EXPECT_TRUE(r.flag("f", false));
  EXPECT_EQ(r.character("c", 0), unsigned('A'));
  EXPECT_EQ(r.character("c2", 0), 0x40u);
  EXPECT_EQ(r.words("w"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(r.number("absent", 7, 0, 9), 7u);
  try {
    r.number("bad", 0, 0, 50);
    ADD_FAILURE();
  } catch (const WorldError& e) {
    EXPECT_EQ(e.line(), 8u);
  }
  try {
    r.finish();
    ADD_FAILURE();
  } catch (const WorldError& e) {
    EXPECT_EQ(e.line(), 9u);
    EXPECT_NE(std::string(e.what()).find("unknown key 'extra'"), std::string::npos);
  }
}

TEST(WorldFile, UnknownSectionTypeIsAnError) {
  Document d = parse("[pci-board a]\n[gizmo b]\n", "u.conf");
  // parse itself accepts any section type here; the caller decides which ones are known.
  EXPECT_THROW(requireKnownTypes(d, {"pci-board"}), WorldError);
  EXPECT_NO_THROW(requireKnownTypes(d, {"pci-board", "gizmo"}));
}

TEST(WorldFile, DefaultWorldIsTheSampleFile) {
  std::ifstream in(kl::testing::sourceDir() + "/sim/world/default-world.conf");
  ASSERT_TRUE(in);
  std::stringstream ss;
  ss << in.rdbuf();
  // The built-in text and the sample file must match exactly, so change both together.
  EXPECT_EQ(ss.str(), defaultWorldText());
}

TEST(WorldFile, LoadUsesTheRootFileOrTheDefault) {
  std::remove(kl::root::worldFile().c_str());
  Document d = load();
  EXPECT_EQ(d.file, kDefaultWorldName);
  EXPECT_FALSE(d.ofType("pci-board").empty());
  {
    // The inner scope closes the stream, which flushes the text before load reads the file.
    std::ofstream out(kl::root::worldFile());
    out << "[pci-board only]\nslot = 9\n";
  }
  d = load();
  EXPECT_EQ(d.file, kl::root::worldFile());
  ASSERT_EQ(d.sections.size(), 1u);
  EXPECT_EQ(d.sections[0].name, "only");
  std::remove(kl::root::worldFile().c_str());
  // With the file gone load would fall back to the default, but loadFile has no fallback and
  // throws.
  EXPECT_THROW(loadFile(kl::root::worldFile()), WorldError);
}

}  // namespace
}  // namespace kl::sim::world
